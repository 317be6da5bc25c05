/*
 * Checks the output side of the player: the bytes of the WAVE and AIFF headers, the byte order of
 * written samples, and what happens when a write fails. Header images are built in memory and read
 * back with small endian helpers, while written data goes through a pipe that the test drains and
 * compares. Failure tests replace the retry wait and the full-disk watch with lambdas and capture
 * the console text. Those hooks, the output-failure mark and the noted interrupt are shared state
 * that outlives a test, so tests reset them before or after use.
 */
#include "zltplay/pcm_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/zltplay/console_capture.h"
#include "zltplay/options.h"
#include "zltplay/playlist.h"

namespace zlt {

namespace {

uint32_t le32(const uint8_t* p) {
    // Each byte is widened to uint32_t before the shift. A bare uint8_t would be promoted to int,
    // where a top byte of 0x80 or more shifted by 24 reaches the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t le16(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t be16(const uint8_t* p) {
    return uint32_t{p[0]} << 8 | uint32_t{p[1]};
}

// Reads an 80-bit extended number back: mantissa * 2^(exponent - 16383 - 63).
double extended_value(const uint8_t* p) {
    // The mask drops the sign bit. For 44100 the first two bytes are 0x400E, or 16398, and 16398 -
    // 16383 - 63 gives a power of -48.
    const int exponent = static_cast<int>(be16(p) & 0x7FFF);
    // The upper half is widened to 64 bits before the shift, since shifting a 32-bit value by 32
    // is undefined.
    const uint64_t mantissa = uint64_t{be32(p + 2)} << 32 | be32(p + 6);
    if (mantissa == 0) return 0.0;
    // The mantissa for 44100 is 0xAC44 followed by zeros, that is 44100 * 2^48, and scaling by
    // 2^-48 gives 44100 back. The conversion to double loses nothing when the encoded rate came
    // from a double, which has at most 53 significant bits.
    return std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

// Drains a pipe's read end into a string (non-blocking).
std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Ends on an empty pipe (-1 with EAGAIN) as well as on end of file (0). On a blocking
        // descriptor the loop would hang once the pipe is empty while a write end is still open.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A frame count with the size fields it must produce for 16-bit samples. With d = frames *
// channels * 2 data bytes, the WAVE fields are 36 + d and d, and the AIFF fields are 46 + d, the
// frame count and 8 + d.
struct SizeCase {
    const char* name;
    uint64_t frames;
    int channels;
    uint32_t wave_riff, wave_data;
    uint32_t aiff_form, aiff_frames, aiff_ssnd;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// One million stereo frames give 4,000,000 data bytes, hence 4,000,036 and 4,000,046. Past 32 bits
// the two formats differ: the WAVE sizes stop at 0xFFFFFFFF, while the AIFF sizes keep the low 32
// bits, so 2^32 data bytes leave just 46 and 8. The AIFF frame count stops at 0xFFFFFFFF too, as
// the placeholder row shows.
const SizeCase SIZE_CASES[] = {
    {"million_stereo", 1'000'000, 2, 4'000'036, 4'000'000, 4'000'046, 1'000'000, 4'000'008},
    {"million_mono", 1'000'000, 1, 2'000'036, 2'000'000, 2'000'046, 1'000'000, 2'000'008},
    {"empty", 0, 2, 36, 0, 46, 0, 8},
    // 2^30 stereo frames are 4 GiB of data: the WAVE fields stay at their limit.
    {"over_4gb", uint64_t{1} << 30, 2, 0xFFFFFFFF, 0xFFFFFFFF, 46, 1u << 30, 8},
    {"placeholder", PLACEHOLDER_SAMPLE_FRAMES, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0x9D90002E, 0xFFFFFFFF,
     0x9D900008},
};

class HeaderSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HeaderSizes, WaveAndAiffSizeFields) {
    const SizeCase& c = GetParam();
    uint8_t w[WAVE_HEADER_BYTES];
    build_wave_header(w, 16, 44100.0, c.channels, c.frames);
    // The RIFF size leaves out the first 8 bytes of the file, so a 44-byte header contributes 36.
    EXPECT_EQ(le32(w + 4), c.wave_riff);
    EXPECT_EQ(le32(w + 40), c.wave_data);

    uint8_t a[AIFF_HEADER_BYTES];
    build_aiff_header(a, 16, 44100.0, c.channels, c.frames);
    EXPECT_EQ(be32(a + 4), c.aiff_form);
    EXPECT_EQ(be32(a + 22), c.aiff_frames);
    // The SSND size includes the chunk's own offset and block-size words, which is where the extra
    // 8 bytes come from.
    EXPECT_EQ(be32(a + 42), c.aiff_ssnd);
}

INSTANTIATE_TEST_SUITE_P(Sinks, HeaderSizes, ::testing::ValuesIn(SIZE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WaveHeader, LayoutOfSixteenBitStereo) {
    uint8_t w[WAVE_HEADER_BYTES];
    build_wave_header(w, 16, 48000.0, 2, 10);
    EXPECT_EQ(std::memcmp(w, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(w + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(w + 16), 16u);
    EXPECT_EQ(le16(w + 20), 1u);
    EXPECT_EQ(le16(w + 22), 2u);
    EXPECT_EQ(le32(w + 24), 48000u);
    // Bytes per second: 48000 frames of 2 channels with 2 bytes each make 192000. The frame size
    // is 4 bytes, and 10 frames make the 40 data bytes checked at the end.
    EXPECT_EQ(le32(w + 28), 192000u);
    EXPECT_EQ(le16(w + 32), 4u);
    EXPECT_EQ(le16(w + 34), 16u);
    EXPECT_EQ(std::memcmp(w + 36, "data", 4), 0);
    EXPECT_EQ(le32(w + 40), 40u);
}

TEST(WaveHeader, RateIsRoundedToNearest) {
    uint8_t w[WAVE_HEADER_BYTES];
    build_wave_header(w, 16, 44099.6, 1, 0);
    EXPECT_EQ(le32(w + 24), 44100u);
    build_wave_header(w, 16, 44100.4, 1, 0);
    EXPECT_EQ(le32(w + 24), 44100u);
    // The byte rate follows from the rounded rate, 44100 * 2. Rounding 44100.4 * 2 = 88200.8
    // instead would give 88201 and disagree with the rate field.
    EXPECT_EQ(le32(w + 28), 88200u);
}

TEST(AiffHeader, LayoutOfSixteenBitStereo) {
    uint8_t a[AIFF_HEADER_BYTES];
    build_aiff_header(a, 16, 44100.0, 2, 1000);
    EXPECT_EQ(std::memcmp(a, "FORM", 4), 0);
    EXPECT_EQ(std::memcmp(a + 8, "AIFFCOMM", 8), 0);
    // The COMM size: 2 bytes of channels, 4 of frame count, 2 of sample bits and 10 of rate.
    EXPECT_EQ(be32(a + 16), 18u);
    EXPECT_EQ(be16(a + 20), 2u);
    EXPECT_EQ(be16(a + 26), 16u);
    const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(a + 28, rate, 10), 0);
    EXPECT_EQ(std::memcmp(a + 38, "SSND", 4), 0);
    EXPECT_EQ(be32(a + 46), 0u);
    EXPECT_EQ(be32(a + 50), 0u);
}

TEST(AiffHeader, ExtendedRateReadsBackExactly) {
    // Besides common rates the list has a fraction (44100.5), a value below one (0.25) and one too
    // large for a signed 32-bit integer (3000000000).
    for (const double rate : {1.0, 8000.0, 11025.0, 22050.0, 32000.0, 37800.0, 44100.0, 48000.0,
                              96000.0, 65535.0, 44100.5, 0.25, 3000000000.0}) {
        uint8_t x[10];
        encode_extended_rate(x, rate);
        EXPECT_EQ(extended_value(x), rate) << rate;
        // The 80-bit format stores the leading one explicitly. A mantissa halved with the exponent
        // raised by one would read back as the same value, so the top bit needs a check of its
        // own.
        EXPECT_NE(x[2] & 0x80, 0) << "mantissa must be normalised for " << rate;
    }
    uint8_t zero[10];
    encode_extended_rate(zero, 0.0);
    // A zero mantissa means zero whatever the exponent says, so reading the value back could not
    // pin these exponent bytes; the image is compared directly.
    const uint8_t expected_zero[10] = {0x40, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(zero, expected_zero, 10), 0);
}

// Gives a test a fresh pipe: data written to fds_[1] is read back from fds_[0] in the same thread.
class PipeOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        // Only the read end becomes non-blocking, as drain needs. The write end stays blocking
        // unless a test changes it.
        ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
        // Brings back the built-in wait, so a lambda installed by one test is not called during
        // another.
        pcm_set_retry_wait(nullptr);
    }
    int fds_[2];
};

TEST_F(PipeOutput, HeaderWritersWriteTheirImage) {
    EXPECT_EQ(write_wave_header(fds_[1], 16, 44100.0, 2, 5), WAVE_HEADER_BYTES);
    uint8_t w[WAVE_HEADER_BYTES];
    build_wave_header(w, 16, 44100.0, 2, 5);
    // The length is passed explicitly because the header contains zero bytes, which would cut a C
    // string short.
    EXPECT_EQ(drain(fds_[0]), std::string(reinterpret_cast<char*>(w), sizeof w));

    EXPECT_EQ(write_aiff_header(fds_[1], 16, 44100.0, 2, 5), AIFF_HEADER_BYTES);
    uint8_t a[AIFF_HEADER_BYTES];
    build_aiff_header(a, 16, 44100.0, 2, 5);
    EXPECT_EQ(drain(fds_[0]), std::string(reinterpret_cast<char*>(a), sizeof a));

    EXPECT_EQ(write_raw_header(fds_[1], 16, 44100.0, 2, 5), 0);
    EXPECT_EQ(drain(fds_[0]), "");
}

// The sample byte order each output-format option selects.
TEST_F(PipeOutput, FormatOptionsChooseSampleByteOrder) {
    struct Case {
        const char* option;
        bool big_endian;
        const char* extension;
    };
    const Case cases[] = {
        {"--wav", false, "wav"},       {"--aiff", true, "aiff"},     {"--raw", false, "pcm"},
        {"--raw-le", false, "pcm.le"}, {"--raw-be", true, "pcm.be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        DecoderSettings settings;
        decoder_settings_reset(&settings);
        LoopSettings loop;
        loop_settings_reset(&loop);
        ArgumentList args{{"zltplay", c.option}};
        size_t index = 1;
        ASSERT_EQ(apply_option(&args, &index, &settings, &loop), OptionStatus::applied);
        EXPECT_STREQ(loop.format.extension, c.extension);

        // Declared inside the loop, so each format starts from the same values even if the call
        // changes the buffer.
        int16_t samples[3] = {0x0102, -2, 0x7F00};  // an odd count: the last swaps alone
        // The result counts samples, not bytes: 3 samples are 6 bytes in the pipe.
        EXPECT_EQ(pcm_write_samples(fds_[1], samples, 3, settings.big_endian_output), 3);
        // -2 is 0xFFFE, so it appears as FF FE or FE FF. The explicit length of 6 keeps the zero
        // byte of 0x7F00.
        const std::string expected = c.big_endian ? std::string("\x01\x02\xFF\xFE\x7F\x00", 6)
                                                  : std::string("\x02\x01\xFE\xFF\x00\x7F", 6);
        EXPECT_EQ(drain(fds_[0]), expected);
    }
}

TEST(ReservedDescriptors, NullAndClosedSoundDeviceTakeEverything) {
    int16_t samples[4] = {1, 2, 3, 4};
    // The return value keeps the unit of the call, 4 samples here and 8 bytes below, so a caller
    // sees a complete write.
    EXPECT_EQ(pcm_write_samples(NULL_DEVICE_DESCRIPTOR, samples, 4, false), 4);
    EXPECT_EQ(pcm_write(NULL_DEVICE_DESCRIPTOR, samples, 8), 8);
    EXPECT_EQ(write_wave_header(NULL_DEVICE_DESCRIPTOR, 16, 44100.0, 2, 0), WAVE_HEADER_BYTES);
    EXPECT_EQ(pcm_write(SOUND_DEVICE_DESCRIPTOR, samples, 8), 8);
    EXPECT_EQ(pcm_write(NULL_DEVICE_DESCRIPTOR, samples, 0), 0);
}

// A full non-blocking pipe makes the write fail; the retry wait (here: drain
// the pipe instead of sleeping) clears the fault, and every byte arrives once
// in order, after one message per failure.
int g_drain_fd = -1;
// The wait lambdas capture nothing and reach their state through these globals. Tests that count
// waits set this to 0 first.
int g_waits = 0;
std::string g_drained;

TEST_F(PipeOutput, FailedWriteIsReportedAndRetriedUntilDone) {
    // With a blocking write end the full pipe would stall this thread, which is also the one that
    // drains it.
    ASSERT_EQ(::fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
    // More than a pipe holds by default on Linux (64 KiB), so at least one write has to fail and
    // wait.
    std::vector<uint8_t> data(300'000);
    // The i / 251 term keeps the pattern from repeating after 256 bytes: byte 0 is 0, but byte 256
    // is 1. A lost, doubled or swapped block therefore shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    g_drain_fd = fds_[0];
    g_waits = 0;
    g_drained.clear();
    pcm_set_retry_wait([](int ms) {
        EXPECT_EQ(ms, WRITE_RETRY_WAIT_MS);
        ++g_waits;
        g_drained += drain(g_drain_fd);
    });
    ConsoleCapture console;
    EXPECT_EQ(pcm_write(fds_[1], data.data(), static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()));
    // Collects what was written after the last wait and is still in the pipe.
    g_drained += drain(fds_[0]);

    ASSERT_GT(g_waits, 0);
    EXPECT_EQ(g_drained, std::string(data.begin(), data.end()));
    std::string expected;
    for (int i = 0; i < g_waits; ++i) {
        expected += "\nzltplay: write error: " + std::string(std::strerror(EAGAIN)) +
                    ", repeat once more...\a\r";
    }
    EXPECT_EQ(console.str(), expected);
}

// A write that cannot succeed by waiting (the reader of a pipe has gone, the
// descriptor is not open) used to be retried every 10 seconds forever; it now
// fails once with its message, marks the output as failed and writes nothing
// more.
TEST(PermanentWriteFailure, EndsTheOutputInsteadOfRetryingForever) {
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process before
    // EPIPE can be seen.
    platform_ignore_broken_pipe();
    int closed_pipe[2];
    ASSERT_EQ(::pipe(closed_pipe), 0);
    ::close(closed_pipe[0]);
    struct Case {
        const char* name;
        int descriptor;
        int error;
    };
    const Case cases[] = {
        {"reader gone", closed_pipe[1], EPIPE},
        {"not open", 1000, EBADF},
    };
    pcm_set_retry_wait([](int) { ADD_FAILURE() << "a permanent failure must not be retried"; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure mark is shared between outputs. Left over from the first case, it would make
        // the second write return without an attempt or a message.
        pcm_reset_output_failure();
        ConsoleCapture console;
        int16_t samples[4] = {1, 2, 3, 4};
        EXPECT_EQ(pcm_write_samples(c.descriptor, samples, 4, false), 0);
        EXPECT_TRUE(pcm_output_failed());
        EXPECT_EQ(console.str(),
                  "\nzltplay: write error: " + std::string(std::strerror(c.error)) + "\n");
        EXPECT_EQ(write_wave_header(c.descriptor, 16, 44100.0, 2, 0), 0)
            << "nothing after the failure";
        // The console text is unchanged, so the refused header write added no second message.
        EXPECT_EQ(console.str(),
                  "\nzltplay: write error: " + std::string(std::strerror(c.error)) + "\n");
        EXPECT_EQ(pcm_write(NULL_DEVICE_DESCRIPTOR, samples, 8), 8)
            << "the null device still takes all";
    }
    pcm_reset_output_failure();
    pcm_set_retry_wait(nullptr);
    ::close(closed_pipe[1]);
}

// A full disk (/dev/full: every write fails with ENOSPC) is waited out only
// while someone watches who can free space. Without, the output fails at
// once with its message. With, the retry message shows every time, also on
// a silent console, until the fault clears - or an interrupt ends the
// retries without the failure mark, so that the header can still be
// rewritten.
TEST(FullDisk, FailsAtOnceUnlessSomeoneWatches) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint8_t bytes[100] = {};
    const std::string full = std::strerror(ENOSPC);
    pcm_reset_output_failure();
    {
        pcm_set_full_disk_watch([] { return false; });
        pcm_set_retry_wait([](int) { ADD_FAILURE() << "nobody watches: no retry"; });
        ConsoleCapture console;
        EXPECT_EQ(pcm_write(fd, bytes, sizeof bytes), 0);
        EXPECT_TRUE(pcm_output_failed());
        EXPECT_EQ(console.str(), "\nzltplay: write error: " + full + "\n");
    }
    // The block above left the mark set, and with it the next write would not reach the disk at
    // all.
    pcm_reset_output_failure();
    {
        pcm_set_full_disk_watch([] { return true; });
        g_waits = 0;
        pcm_set_retry_wait([](int ms) {
            EXPECT_EQ(ms, WRITE_RETRY_WAIT_MS);
            // The third wait notes the interrupt, so the write gives up after three failures and
            // three messages.
            if (++g_waits == 3) platform_note_interrupt(SIGINT);
        });
        ConsoleCapture console;
        console_set_silent(true);
        EXPECT_EQ(pcm_write(fd, bytes, sizeof bytes), 0);
        // The messages got through although the console was silent, and the flag must still be set
        // afterwards.
        EXPECT_TRUE(console_is_silent());
        console_set_silent(false);
        // The noted interrupt persists until it is cleared, and would cut short the retries of
        // later tests.
        platform_note_interrupt(0);
        EXPECT_FALSE(pcm_output_failed());
        EXPECT_EQ(g_waits, 3);
        std::string expected;
        for (int i = 0; i < 3; ++i)
            expected += "\nzltplay: write error: " + full + ", repeat once more...\a\r";
        EXPECT_EQ(console.str(), expected);
    }
    pcm_set_full_disk_watch(nullptr);
    pcm_set_retry_wait(nullptr);
    ::close(fd);
}

// The real wait between retries ends soon after an interrupt, whichever
// thread took the signal.
TEST(FullDisk, RetryWaitEndsOnAnInterrupt) {
    pcm_set_retry_wait(nullptr);
    pcm_set_full_disk_watch([] { return true; });
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Starts without a pending interrupt, so that the one noted after 200 ms is what ends the
    // wait.
    platform_note_interrupt(0);
    const uint64_t start = platform_clock_ms();
    std::thread interrupter([] {
        platform_sleep_ms(200);
        platform_note_interrupt(SIGTERM);
    });
    const uint8_t bytes[8] = {};
    {
        ConsoleCapture console;
        EXPECT_EQ(pcm_write(fd, bytes, sizeof bytes), 0);
    }
    // The thread must be joined before its object is destroyed, or the program terminates. It also
    // ensures that the interrupt has been noted before it is cleared below.
    interrupter.join();
    // A wait that ran its full length would reach this limit, whereas the interrupt comes after
    // about 200 ms.
    EXPECT_LT(platform_clock_ms() - start, uint64_t{WRITE_RETRY_WAIT_MS});
    EXPECT_FALSE(pcm_output_failed());
    platform_note_interrupt(0);
    pcm_set_full_disk_watch(nullptr);
    ::close(fd);
}

}  // namespace

}  // namespace zlt
