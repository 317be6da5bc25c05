// Recording adapter and the encoder's sound-card source: the ring of 383
// buffers delivered in order without loss when the reader falls a whole
// ring behind, the 10 ms polls, the open and recording failures with their
// messages, the rate and duration taken from the name, and (through the
// real library and its file plugin) a recording that reads back a known
// file sample for sample.
#include "platform/sound_in.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/fake_alsa.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "zltcoder/audio_source.h"

namespace zlt {

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

fake_alsa::Scope* g_scope = nullptr;
std::vector<int> g_waits;

void release_reads_on_wait(int ms) {
    g_waits.push_back(ms);
    g_scope->hold_reads(false);
    g_scope->wait_for_reads(1);
}

class SoundInFake : public ::testing::Test {
protected:
    void SetUp() override {
        g_scope = &scope_;
        g_waits.clear();
        sound_in_set_wait_for_testing(release_reads_on_wait);
    }
    void TearDown() override {
        scope_.hold_reads(false);
        sound_in_close();
        sound_in_set_wait_for_testing(nullptr);
        g_scope = nullptr;
    }
    fake_alsa::Scope scope_;
};

// The device delivers a counting sequence of samples, as fast as it is
// asked. The reader starts only once the device has filled the whole ring,
// so a device that refilled buffers not yet collected would show as a jump.
TEST_F(SoundInFake, EveryBufferArrivesInOrderWhenTheReaderIsARingBehind) {
    ASSERT_EQ(sound_in_open(44100.0), 0);
    EXPECT_EQ(scope_.device.stream, ALSA_STREAM_CAPTURE);
    EXPECT_EQ(scope_.device.channels, 2u);
    EXPECT_EQ(scope_.device.rate, 44100u);
    scope_.wait_for_reads(SOUND_IN_BUFFERS);

    uint16_t expected = 0;
    std::vector<uint8_t> chunk(SOUND_IN_BUFFER_BYTES);
    const int64_t capacities[] = {SOUND_IN_BUFFER_BYTES, 1000, 3608, 2, SOUND_IN_BUFFER_BYTES};
    int64_t total = 0;
    for (int i = 0; total < int64_t{3} * SOUND_IN_BUFFERS * SOUND_IN_BUFFER_BYTES; ++i) {
        const int64_t want = capacities[i % 5];
        const int64_t got = sound_in_read(chunk.data(), want);
        ASSERT_GT(got, 0);
        ASSERT_LE(got, want);
        ASSERT_EQ(got % 2, 0);
        for (int64_t k = 0; k < got; k += 2, expected = static_cast<uint16_t>(expected + 1)) {
            const uint16_t v = static_cast<uint16_t>(chunk[k] | chunk[k + 1] << 8);
            ASSERT_EQ(v, expected) << "at byte " << total + k;
        }
        total += got;
    }
}

TEST_F(SoundInFake, TheReaderPollsEveryTenMillisecondsUntilABufferIsDone) {
    scope_.hold_reads(true);
    ASSERT_EQ(sound_in_open(48000.0), 0);
    uint8_t buffer[SOUND_IN_BUFFER_BYTES];
    EXPECT_EQ(sound_in_read(buffer, sizeof buffer), SOUND_IN_BUFFER_BYTES);
    ASSERT_FALSE(g_waits.empty());
    for (int ms : g_waits) EXPECT_EQ(ms, SOUND_IN_POLL_MS);
}

// What was recorded before the failure is delivered; then the reading
// fails (never a frame count) with the call and the buffer named.
TEST_F(SoundInFake, ADeviceFailureEndsTheRecordingAfterWhatWasRecorded) {
    scope_.device.fail_read_after = 3;
    ASSERT_EQ(sound_in_open(44100.0), 0);
    uint8_t buffer[SOUND_IN_BUFFER_BYTES];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sound_in_read(buffer, sizeof buffer), SOUND_IN_BUFFER_BYTES);
    CaptureStderr();
    EXPECT_EQ(sound_in_read(buffer, sizeof buffer), -1);
    EXPECT_EQ(GetCapturedStderr(), "snd_pcm_readi        (3) failed: scripted failure\n");
}

struct OpenFailure {
    const char* name;
    bool at_open;
    int code;
    const char* message;
};

TEST_F(SoundInFake, OpenFailuresAreWrittenToStandardError) {
    const OpenFailure cases[] = {
        {"busy", true, -EBUSY, "snd_pcm_open failed: resource already allocated\n"},
        {"no such card", true, -ENXIO, "snd_pcm_open failed: device identifier out of range\n"},
        {"no such PCM", true, -ENOENT, "snd_pcm_open failed: no device driver present\n"},
        {"memory", true, -ENOMEM, "snd_pcm_open failed: unable to allocate or lock memory\n"},
        {"bad arguments", true, -EINVAL, "snd_pcm_open failed: invalid Params\n"},
        {"format", false, -EINVAL,
         "snd_pcm_set_params failed: attempted to open with an unsupported waveform-audio "
         "format\n"},
        {"other", true, -EIO, "snd_pcm_open failed: unknown error code: 0X5\n"},
        {"other at set-up", false, -EPIPE, "snd_pcm_set_params failed: unknown error code: 0X20\n"},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        scope_.device.open_error = c.at_open ? c.code : 0;
        scope_.device.set_params_error = c.at_open ? 0 : c.code;
        scope_.device.closed = false;
        CaptureStderr();
        EXPECT_EQ(sound_in_open(44100.0), -1);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(scope_.device.closed, !c.at_open);
        uint8_t b[4];
        EXPECT_EQ(sound_in_read(b, 4), -1);
    }
}

TEST(SoundIn, WithoutTheLibraryTheOpenFailsAsNoDriver) {
    alsa_set_api_for_testing(nullptr);
    CaptureStderr();
    EXPECT_EQ(sound_in_open(44100.0), -1);
    EXPECT_EQ(GetCapturedStderr(), "snd_pcm_open failed: no device driver present\n");
    alsa_set_api_for_testing(nullptr, true);
}

// ---- the encoder's sound-card source ----------------------------------------

struct NameCase {
    const char* name;
    double rate;
    uint64_t frames;
};

TEST_F(SoundInFake, TheNameGivesRateAndDuration) {
    const NameCase cases[] = {
        {"/dev/audio", 44100.0, 3810240000u},  // 24 hours
        {"/dev/audio:48000:10", 48000.0, 480000u},
        {"/dev/audio:32000", 32000.0, 32000u * 86400u},
        {"/dev/audio:22050:0.5", 22050.0, 11025u},
        {"/dev/audio:44100:1.99999", 44100.0, 88199u},  // truncated
        {"/dev/audio:44100:-3", 44100.0, 0u},
        {"/dev/audio:44100:x", 44100.0, 3810240000u},
    };
    static AudioSource src;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_audio_source(&src, c.name), 0);
        EXPECT_EQ(src.kind, SourceKind::sound_card);
        EXPECT_EQ(src.sample_rate, c.rate);
        EXPECT_EQ(src.total_frames, c.frames);
        EXPECT_EQ(src.channels, 2);
        EXPECT_EQ(src.bits_per_sample, 16);
        EXPECT_EQ(src.data_bytes, AUDIO_UNKNOWN_DATA_BYTES);
        EXPECT_EQ(scope_.device.rate, static_cast<unsigned>(c.rate));
        close_audio_source(&src);
    }
}

TEST_F(SoundInFake, ARecordingThatCannotStartFailsTheSource) {
    scope_.device.open_error = -EBUSY;
    static AudioSource src;
    CaptureStderr();
    EXPECT_EQ(open_audio_source(&src, "/dev/audio:44100:2"), -1);
    EXPECT_EQ(GetCapturedStderr(), "snd_pcm_open failed: resource already allocated\n");
    EXPECT_EQ(src.kind, SourceKind::none);
}

// A failure while recording ends the input: the read delivers no frames and
// marks the end, so the encoder stops there.
TEST_F(SoundInFake, ARecordingFailureEndsTheSource) {
    scope_.device.fail_read_after = 1;
    static AudioSource src;
    ASSERT_EQ(open_audio_source(&src, "/dev/audio:44100:2"), 0);
    static float dst[2 * AUDIO_ROW_STRIDE];
    const float scale[2] = {1.0f, 1.0f};
    int silent = 0;
    EXPECT_EQ(read_audio_source(&src, 1152, dst, scale, &silent), 1152);
    EXPECT_FALSE(src.eof);
    CaptureStderr();
    EXPECT_EQ(read_audio_source(&src, 1152, dst, scale, &silent), 0);
    (void)GetCapturedStderr();
    EXPECT_TRUE(src.eof);
    EXPECT_TRUE(src.read_failed);
    close_audio_source(&src);
}

// Through the real library: its file plugin records from a file, so the
// source must deliver that file's samples, in order and in full.
TEST(SoundInAlsa, RecordingDeliversTheDevicesSamples) {
    ASSERT_NE(alsa_api(), nullptr) << "the ALSA library (libasound.so.2) is needed";
    TempDir dir("zlt_sound");
    ASSERT_TRUE(dir.ok());
    constexpr int FRAMES = 88200;
    std::vector<int16_t> samples(2 * FRAMES);
    uint32_t seed = 5;
    for (int16_t& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(seed >> 16);
    }
    write_file(dir.at("in.raw"), std::string(reinterpret_cast<const char*>(samples.data()),
                                             samples.size() * sizeof(int16_t)));
    write_file(dir.at("asound.conf"), file_plugin_config(dir.at("out.raw"), dir.at("in.raw")));
    ::setenv("ALSA_CONFIG_PATH", dir.at("asound.conf").c_str(), 1);

    static AudioSource src;
    ASSERT_EQ(open_audio_source(&src, "/dev/audio:44100:2"), 0);
    ASSERT_EQ(src.total_frames, uint64_t{FRAMES});
    static float dst[2 * AUDIO_ROW_STRIDE];
    const float scale[2] = {1.0f, 1.0f};
    int done = 0;
    while (done < FRAMES) {
        const int want = FRAMES - done < 1152 ? FRAMES - done : 1152;
        int silent = 1;
        const int got = read_audio_source(&src, want, dst, scale, &silent);
        ASSERT_EQ(got, want);
        EXPECT_EQ(silent, 0);
        for (int k = 0; k < got; ++k) {
            ASSERT_EQ(dst[k], samples[2 * (done + k)]) << "left, frame " << done + k;
            ASSERT_EQ(dst[AUDIO_ROW_STRIDE + k], samples[2 * (done + k) + 1])
                << "right, frame " << done + k;
        }
        done += got;
    }
    EXPECT_FALSE(src.eof);
    close_audio_source(&src);
    ::unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace

}  // namespace zlt
