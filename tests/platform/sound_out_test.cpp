// Playback adapter: the queue of at most 40 blocks in flight and its wait,
// closing that drains everything, the open failures with their messages,
// and (through the real library and its file plugin) the bytes the device
// receives.
#include "platform/sound_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/platform/fake_alsa.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

// The wait hook: records each wait and lets the held device go, then waits
// until it has finished a block, so the caller's next look finds one done.
struct WaitLog {
    fake_alsa::Scope* scope = nullptr;
    std::vector<int> ms;
    std::vector<unsigned> in_flight;
};
WaitLog* g_log = nullptr;

void release_device_on_wait(int ms) {
    g_log->ms.push_back(ms);
    g_log->in_flight.push_back(sound_out_in_flight());
    g_log->scope->hold_writes(false);
    g_log->scope->wait_for_writes(1);
}

class SoundOutFake : public ::testing::Test {
protected:
    void SetUp() override {
        log_.scope = &scope_;
        g_log = &log_;
        sound_out_set_wait_for_testing(release_device_on_wait);
    }
    void TearDown() override {
        scope_.hold_writes(false);
        close_sound_device();
        sound_out_set_wait_for_testing(nullptr);
        g_log = nullptr;
    }
    fake_alsa::Scope scope_;
    WaitLog log_;
};

TEST_F(SoundOutFake, OpensTheDefaultPcmWithTheRoundedRate) {
    ASSERT_EQ(open_sound_device(16, 47999.6, 2), 0) << sound_device_error_text();
    EXPECT_EQ(scope_.device.opened_name, "default");
    EXPECT_EQ(scope_.device.stream, ALSA_STREAM_PLAYBACK);
    EXPECT_EQ(scope_.device.rate, 48000u);
    EXPECT_EQ(scope_.device.channels, 2u);
}

// Blocks of every awkward size (a partial frame, more than one slot) arrive
// complete and in order; the device holds them all back, so closing must
// wait for every one, and drains the device only after the last.
TEST_F(SoundOutFake, ClosingWaitsForEveryQueuedBlockThenDrains) {
    ASSERT_EQ(open_sound_device(16, 44100.0, 2), 0);
    scope_.hold_writes(true);
    const size_t sizes[] = {4608, 1, 3, 4607, 4609, 9999, 2, 4608, 6};
    Bytes all;
    unsigned slots = 0;
    uint32_t seed = 7;
    for (size_t n : sizes) {
        const Bytes block = pattern(n, seed++);
        ASSERT_EQ(play_samples(block.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
        all.insert(all.end(), block.begin(), block.end());
        slots += static_cast<unsigned>((n + SOUND_OUT_SLOT_BYTES - 1) / SOUND_OUT_SLOT_BYTES);
    }
    EXPECT_EQ(sound_out_in_flight(), slots);
    close_sound_device();

    ASSERT_FALSE(log_.ms.empty());                   // it had to wait: nothing had played
    EXPECT_EQ(log_.ms[0], static_cast<int>(slots));  // as many ms as blocks in flight
    EXPECT_EQ(sound_out_in_flight(), 0u);
    // Whole frames only: the odd bytes at the very end make no frame.
    all.resize(all.size() / 4 * 4);
    EXPECT_TRUE(scope_.device.written == all);
    EXPECT_EQ(scope_.device.written_at_drain, all.size());
    EXPECT_TRUE(scope_.device.closed);
    EXPECT_EQ(play_samples(all.data(), 4), -1);  // closed: nothing is queued
}

// With 40 blocks in flight the next one waits, 26 ms at a time, until the
// device has finished one; the 40 before it go out without waiting.
TEST_F(SoundOutFake, AFullQueueWaitsUntilTheDeviceFinishesABlock) {
    ASSERT_EQ(open_sound_device(16, 44100.0, 2), 0);
    scope_.hold_writes(true);
    Bytes all;
    for (unsigned i = 0; i < SOUND_OUT_MAX_IN_FLIGHT; ++i) {
        const Bytes block = pattern(SOUND_OUT_SLOT_BYTES, i);
        ASSERT_EQ(play_samples(block.data(), SOUND_OUT_SLOT_BYTES), SOUND_OUT_SLOT_BYTES);
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_TRUE(log_.ms.empty());
    EXPECT_EQ(sound_out_in_flight(), SOUND_OUT_MAX_IN_FLIGHT);

    const Bytes last = pattern(SOUND_OUT_SLOT_BYTES, 99);
    ASSERT_EQ(play_samples(last.data(), SOUND_OUT_SLOT_BYTES), SOUND_OUT_SLOT_BYTES);
    all.insert(all.end(), last.begin(), last.end());
    ASSERT_FALSE(log_.ms.empty());
    EXPECT_EQ(log_.ms[0], SOUND_OUT_FULL_WAIT_MS);
    EXPECT_EQ(log_.in_flight[0], SOUND_OUT_MAX_IN_FLIGHT);
    EXPECT_LE(sound_out_in_flight(), SOUND_OUT_MAX_IN_FLIGHT);

    close_sound_device();
    EXPECT_TRUE(scope_.device.written == all);
}

// An interrupted run plays nothing more: the blocks behind the one being
// written are given back at once, that one is finished, and the device
// drops its buffer instead of draining it.
TEST_F(SoundOutFake, AbortDropsTheQueueAndDoesNotDrain) {
    ASSERT_EQ(open_sound_device(16, 44100.0, 2), 0);
    scope_.hold_writes(true);
    Bytes first;
    for (unsigned i = 0; i < 5; ++i) {
        const Bytes block = pattern(SOUND_OUT_SLOT_BYTES, 40 + i);
        ASSERT_EQ(play_samples(block.data(), SOUND_OUT_SLOT_BYTES), SOUND_OUT_SLOT_BYTES);
        if (i == 0) first = block;
    }
    scope_.wait_for_writes_entered(1);  // the first block is in the device's (held) write
    std::thread aborting([] { abort_sound_device(); });
    // The four blocks behind the one in the device's hands go back at once.
    for (int i = 0; i < 2000 && sound_out_in_flight() > 1; ++i) platform_sleep_ms(1);
    EXPECT_LE(sound_out_in_flight(), 1u);
    scope_.hold_writes(false);
    aborting.join();
    EXPECT_TRUE(scope_.device.written == first) << "the block being written is finished, no more";
    EXPECT_EQ(scope_.device.written_at_drain, SIZE_MAX) << "no drain";
    EXPECT_TRUE(scope_.device.closed);
    EXPECT_EQ(sound_out_in_flight(), 0u);
    EXPECT_EQ(play_samples(first.data(), 4), -1);
}

struct OpenFailure {
    const char* name;
    bool at_open;  // else when setting the format up
    int code;
    const char* text;
};

TEST_F(SoundOutFake, OpenFailuresGiveTheDeviceMessages) {
    const OpenFailure cases[] = {
        {"busy", true, -EBUSY, "Device is already open."},
        {"busy, non-blocking", true, -EAGAIN, "Device is already open."},
        {"no such PCM", true, -ENOENT, "There is no audio driver in this system."},
        {"no device", true, -ENODEV, "There is no audio driver in this system."},
        {"no such card", true, -ENXIO, "The specified device is out of range."},
        {"memory", true, -ENOMEM, "Unable to allocate sound memory."},
        {"format", false, -EINVAL, "This audio format is not supported."},
        {"format unsupported", false, -EOPNOTSUPP, "This audio format is not supported."},
        {"bad open arguments", true, -EINVAL, "Unknown media error."},
        {"other", true, -EIO, "Unknown media error."},
        {"other at set-up", false, -EPIPE, "Unknown media error."},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        scope_.device.open_error = c.at_open ? c.code : 0;
        scope_.device.set_params_error = c.at_open ? 0 : c.code;
        scope_.device.closed = false;
        EXPECT_EQ(open_sound_device(16, 44100.0, 2), -1);
        EXPECT_STREQ(sound_device_error_text(), c.text);
        // A PCM that opened and then refused the format is closed again.
        EXPECT_EQ(scope_.device.closed, !c.at_open);
        EXPECT_EQ(play_samples("abcd", 4), -1);
        EXPECT_STREQ(sound_device_open_error_text(
                         c.at_open ? AlsaStage::open : AlsaStage::set_params, c.code),
                     c.text);
    }
}

TEST_F(SoundOutFake, FormatsNoDeviceTakesAreRefusedAsFormats) {
    EXPECT_EQ(open_sound_device(8, 44100.0, 2), -1);
    EXPECT_STREQ(sound_device_error_text(), "This audio format is not supported.");
    EXPECT_EQ(open_sound_device(16, 44100.0, 0), -1);
    EXPECT_EQ(open_sound_device(16, 0.0, 2), -1);
    EXPECT_STREQ(sound_device_error_text(), "This audio format is not supported.");
    EXPECT_TRUE(scope_.device.opened_name.empty());  // the device was not asked
}

TEST(SoundOut, WithoutTheLibraryNoDeviceIsPresent) {
    alsa_set_api_for_testing(nullptr);
    EXPECT_EQ(open_sound_device(16, 44100.0, 2), -1);
    EXPECT_STREQ(sound_device_error_text(), "No audio device present.");
    EXPECT_EQ(play_samples("abcd", 4), -1);
    close_sound_device();  // nothing open: returns at once
    alsa_set_api_for_testing(nullptr, true);
}

// Through the real library: its file plugin writes exactly what the device
// received, which must be every byte played, in order, once the device is
// closed.
TEST(SoundOutAlsa, TheDeviceReceivesEveryBlockInOrder) {
    ASSERT_NE(alsa_api(), nullptr) << "the ALSA library (libasound.so.2) is needed";
    TempDir dir("zlt_sound");
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.at("played.raw");
    write_file(dir.at("asound.conf"), file_plugin_config(out, dir.at("none.raw")));
    ::setenv("ALSA_CONFIG_PATH", dir.at("asound.conf").c_str(), 1);

    ASSERT_EQ(open_sound_device(16, 44100.0, 2), 0) << sound_device_error_text();
    Bytes all;
    for (uint32_t i = 0; i < 300; ++i) {
        const size_t n = i % 7 == 3 ? 1000 : SOUND_OUT_SLOT_BYTES;  // whole frames
        const Bytes block = pattern(n, i);
        ASSERT_EQ(play_samples(block.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
        all.insert(all.end(), block.begin(), block.end());
    }
    close_sound_device();
    ::unsetenv("ALSA_CONFIG_PATH");

    const std::string got = read_file(out);
    ASSERT_EQ(got.size(), all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), reinterpret_cast<const uint8_t*>(got.data())));
}

}  // namespace

}  // namespace zlt
