// Wave-out and wave-in: the buffer queue through a scripted device, whose
// "hardware" finishes buffers when the test says so (on a thread of its
// own, as the audio system calls back), and the real multimedia API under
// whatever driver this system has.
#include <windows.h>
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/sound_in.h"
#include "platform/sound_out.h"
#include "platform/win32/wave_api.h"

namespace zlt {

namespace {

// The scripted device: buffers written queue up in order; finish() plays
// the oldest ones and reports each through the callback from another thread.
struct FakeDevice {
    int devices = 1;
    // Results that the fake open and write return; a test sets one to an error code to provoke
    // that failure.
    MMRESULT open_result = MMSYSERR_NOERROR;
    MMRESULT write_result = MMSYSERR_NOERROR;
    DWORD_PTR callback = 0;
    WAVEFORMATEX format{};
    // The headers belong to the code under test; the device only borrows them between write and
    // callback.
    std::deque<WAVEHDR*> queued;
    std::string played;
    // Goes up with each prepare and down with each unprepare, so 0 at the end means that no header
    // was left prepared.
    int prepared = 0;
    int closed = 0;
    // The highest queue length seen, which shows whether the writer kept to its limit.
    int max_queued = 0;

    struct Job {
        FakeDevice* device;
        size_t n;
    };
    // Stops early when the queue runs empty, so a caller may ask for more buffers than there are.
    // The data is copied and WHDR_DONE set before the callback, because from then on the owner may
    // reuse the header.
    static DWORD WINAPI play(void* p) {
        auto* j = static_cast<Job*>(p);
        for (size_t i = 0; i < j->n && !j->device->queued.empty(); ++i) {
            WAVEHDR* h = j->device->queued.front();
            j->device->queued.pop_front();
            j->device->played.append(h->lpData, h->dwBufferLength);
            h->dwFlags |= WHDR_DONE;
            reinterpret_cast<LPWAVECALLBACK>(j->device->callback)(
                nullptr, WOM_DONE, 0, reinterpret_cast<DWORD_PTR>(h), 0);
        }
        return 0;
    }
    // The job can live on this stack because the call waits for the thread. That wait also keeps
    // the queue free of concurrent use without a lock and makes the tests repeatable. It has no
    // limit: if the callback needed a lock held by the caller of finish(), both would hang.
    void finish(size_t n) {
        Job job{this, n};
        const HANDLE t = CreateThread(nullptr, 0, &FakeDevice::play, &job, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
};

// The fakes are plain functions with fixed signatures and carry no state of their own, so they
// reach the current test's device through this pointer.
FakeDevice* g_dev = nullptr;

UINT WINAPI fake_out_devs() {
    return static_cast<UINT>(g_dev->devices);
}
MMRESULT WINAPI fake_out_open(LPHWAVEOUT out, UINT, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR,
                              DWORD flags) {
    // With this flag the cb argument is a function address, which is what play() takes it for.
    EXPECT_EQ(flags, static_cast<DWORD>(CALLBACK_FUNCTION));
    // Fails before the format, callback or handle is stored, as an open that never happened.
    if (g_dev->open_result != MMSYSERR_NOERROR) return g_dev->open_result;
    g_dev->format = *f;
    g_dev->callback = cb;
    *out = reinterpret_cast<HWAVEOUT>(g_dev);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_out_reset(HWAVEOUT) {
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_out_close(HWAVEOUT) {
    ++g_dev->closed;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_out_prepare(HWAVEOUT, LPWAVEHDR h, UINT) {
    ++g_dev->prepared;
    h->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_out_unprepare(HWAVEOUT, LPWAVEHDR h, UINT) {
    --g_dev->prepared;
    h->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_out_write(HWAVEOUT, LPWAVEHDR h, UINT) {
    // A refused header is not queued, so it is never played and gets no callback; the writer has
    // to take it back itself.
    if (g_dev->write_result != MMSYSERR_NOERROR) return g_dev->write_result;
    g_dev->queued.push_back(h);
    if (static_cast<int>(g_dev->queued.size()) > g_dev->max_queued) {
        g_dev->max_queued = static_cast<int>(g_dev->queued.size());
    }
    return MMSYSERR_NOERROR;
}

// The entries go by position. The wave-in half is null, so a wave-out test must not lead to a
// recording call.
const WaveApi FAKE_API = {
    fake_out_devs,  fake_out_open,    fake_out_reset,
    fake_out_close, fake_out_prepare, fake_out_unprepare,
    fake_out_write, nullptr,          nullptr,
    nullptr,        nullptr,          nullptr,
    nullptr,        nullptr,
};

// One entry per message box, as caption, a bar, then text.
std::vector<std::string> g_boxes;
// A global because the wait hooks are lambdas without captures.
int g_waits = 0;

class WaveOut : public ::testing::Test {
protected:
    void SetUp() override {
        g_dev = &device_;
        g_boxes.clear();
        g_waits = 0;
        wave_set_api_for_testing(&FAKE_API);
        wave_set_message_box_for_testing([](const char* text, const char* caption) {
            g_boxes.push_back(std::string(caption) + "|" + text);
        });
    }
    void TearDown() override {
        // Closing comes first, while the fake table is still installed; otherwise the fake's
        // handle would go to the real API. g_dev is cleared last because the fakes dereference it.
        close_sound_device();
        sound_out_set_wait_for_testing(nullptr);
        wave_set_api_for_testing(nullptr);
        wave_set_message_box_for_testing(nullptr);
        g_dev = nullptr;
    }
    FakeDevice device_;
};

TEST_F(WaveOut, FortyInFlightThenTheQueueWaitsForTheDevice) {
    ASSERT_EQ(open_sound_device(16, 44100.4, 2), 0);
    // The fractional rate becomes a whole 44100. Two 16-bit channels make a 4-byte frame, and
    // 44100 * 4 gives 176400 bytes per second.
    EXPECT_EQ(device_.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(device_.format.nBlockAlign, 4);
    EXPECT_EQ(device_.format.nAvgBytesPerSec, 176400u);
    // While full, each wait lets the device finish one buffer.
    sound_out_set_wait_for_testing([](int ms) {
        EXPECT_EQ(ms, SOUND_OUT_FULL_WAIT_MS);
        EXPECT_EQ(sound_out_in_flight(), SOUND_OUT_MAX_IN_FLIGHT);
        ++g_waits;
        g_dev->finish(1);
    });
    std::string sent;
    for (int block = 0; block < 45; ++block) {
        std::string bytes(SOUND_OUT_SLOT_BYTES, static_cast<char>('A' + block % 26));
        // The fill letter repeats after 26 blocks, so blocks 0 and 26 are both 'A'. The block
        // number in the first byte tells them apart, and a swap would show in the final
        // comparison.
        bytes[0] = static_cast<char>(block);
        sent += bytes;
        ASSERT_EQ(play_samples(bytes.data(), static_cast<int64_t>(bytes.size())),
                  static_cast<int64_t>(bytes.size()));
    }
    EXPECT_EQ(device_.max_queued, static_cast<int>(SOUND_OUT_MAX_IN_FLIGHT));
    // Blocks 0 to 39 fill the queue without waiting; blocks 40 to 44 each find it full and wait
    // once for one buffer to finish, hence 5.
    EXPECT_EQ(g_waits, 5);
    // Closing waits for everything queued: the device plays on meanwhile.
    sound_out_set_wait_for_testing([](int ms) {
        // The wait asked for is as many milliseconds as there are buffers left. With seven
        // finished each time, the count goes 40, 33, 26, 19, 12, 5 and then 0.
        EXPECT_EQ(static_cast<unsigned>(ms), sound_out_in_flight());
        g_dev->finish(7);
    });
    close_sound_device();
    EXPECT_EQ(device_.played, sent);
    EXPECT_EQ(device_.prepared, 0);
    EXPECT_EQ(device_.closed, 1);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(WaveOut, LongBlocksSpanSlotsAndKeepTheirOrder) {
    ASSERT_EQ(open_sound_device(16, 48000, 1), 0);
    // One wait is enough to empty the queue, since finish() stops at its end.
    sound_out_set_wait_for_testing([](int) { g_dev->finish(100); });
    std::string sent;
    for (int i = 0; i < SOUND_OUT_SLOT_BYTES * 3 + 10; ++i)
        sent.push_back(static_cast<char>(i * 7));
    EXPECT_EQ(play_samples(sent.data(), static_cast<int64_t>(sent.size())),
              static_cast<int64_t>(sent.size()));
    // Three full slots and a fourth holding the last 10 bytes. Nothing has finished yet, as the
    // device plays only when the hook runs.
    EXPECT_EQ(sound_out_in_flight(), 4u);
    close_sound_device();
    EXPECT_EQ(device_.played, sent);
}

TEST_F(WaveOut, OpenFailuresShowTheirMessage) {
    struct Case {
        int devices;
        MMRESULT code;
        const char* text;
    };
    const Case cases[] = {
        {0, MMSYSERR_NOERROR, "No audio device present."},
        {1, MMSYSERR_BADDEVICEID, "The specified device is out of range."},
        {1, MMSYSERR_ALLOCATED, "Device is already open."},
        {1, MMSYSERR_NODRIVER, "There is no audio driver in this system."},
        {1, MMSYSERR_NOMEM, "Unable to allocate sound memory."},
        {1, WAVERR_BADFORMAT, "This audio format is not supported."},
        {1, WAVERR_SYNC, "The device is synchronous."},
        {1, MMSYSERR_ERROR, "Unknown media error."},
    };
    for (const Case& c : cases) {
        g_boxes.clear();
        // In the first case the open itself would succeed, so the failure must come from the
        // device count alone.
        device_.devices = c.devices;
        device_.open_result = c.code;
        EXPECT_EQ(open_sound_device(16, 44100, 2), -1);
        EXPECT_STREQ(sound_device_error_text(), c.text);
        // Comparing the whole vector also checks that exactly one box appeared for this failure.
        EXPECT_EQ(g_boxes,
                  std::vector<std::string>{std::string(" zltplay: Error Message . . .|") + c.text});
        EXPECT_EQ(play_samples("abcd", 4), -1);  // nothing is open
    }
    EXPECT_STREQ(sound_device_service_name(), "WAVE OUT");
    EXPECT_STREQ(sound_device_description(), "Windows WAVEOUT Audio");
}

TEST_F(WaveOut, AFailedWriteLosesThatBlockOnly) {
    ASSERT_EQ(open_sound_device(16, 44100, 2), 0);
    device_.write_result = MMSYSERR_NOMEM;
    EXPECT_EQ(play_samples("abcd", 4), -1);
    // The failed block must give back its slot and its prepared header at once, because no
    // callback will ever do it.
    EXPECT_EQ(sound_out_in_flight(), 0u);
    EXPECT_EQ(device_.prepared, 0);
    device_.write_result = MMSYSERR_NOERROR;
    EXPECT_EQ(play_samples("efgh", 4), 4);
    sound_out_set_wait_for_testing([](int) { g_dev->finish(1); });
    close_sound_device();
    EXPECT_EQ(device_.played, "efgh");
}

// The system's own device: plays a short tone where a device opens here;
// where none does, the failure is one of the device texts.
TEST(WaveOutSystem, PlaysOrFailsWithADeviceText) {
    wave_set_message_box_for_testing([](const char*, const char*) {});
    // Whether a device opens depends on the machine, so both outcomes are accepted and each is
    // checked in its own way.
    if (open_sound_device(16, 44100, 2) != 0) {
        const std::string text = sound_device_error_text();
        EXPECT_TRUE(text == "No audio device present." || text.ends_with(".")) << text;
        EXPECT_FALSE(text.empty());
    } else {
        // 4410 frames of two channels are a tenth of a second at 44100 Hz. i / 2 gives both
        // channels of a frame the same value, and the ramp peaks at 99 * 300 = 29700, within the
        // 16-bit range.
        std::vector<int16_t> tone(4410 * 2);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>((i / 2 % 100) * 300);
        EXPECT_EQ(play_samples(tone.data(), static_cast<int64_t>(tone.size() * 2)),
                  static_cast<int64_t>(tone.size() * 2));
        close_sound_device();
        EXPECT_EQ(sound_out_in_flight(), 0u);
    }
    EXPECT_EQ(open_sound_device(8, 44100, 2), -1);
    // 8-bit sound is refused on every machine, but the text is checked only where a device exists,
    // since without one the reason may be the missing device.
    if (waveOutGetNumDevs() > 0) {
        EXPECT_STREQ(sound_device_error_text(), "This audio format is not supported.");
    }
    wave_set_message_box_for_testing(nullptr);
}

TEST(WaveInTexts, ByErrorCode) {
    struct Case {
        MMRESULT code;
        const char* text;
    };
    // Unlike the wave-out texts, these end with a line feed. A code outside the list is shown in
    // upper-case hexadecimal, 0x3F as 0X3F.
    const Case cases[] = {
        {MMSYSERR_BADDEVICEID, "device identifier out of range\n"},
        {MMSYSERR_ALLOCATED, "resource already allocated\n"},
        {MMSYSERR_NODRIVER, "no device driver present\n"},
        {MMSYSERR_NOMEM, "unable to allocate or lock memory\n"},
        {MMSYSERR_INVALPARAM, "invalid Params\n"},
        {WAVERR_BADFORMAT, "attempted to open with an unsupported waveform-audio format\n"},
        {WAVERR_SYNC, "device is synchronous but waveOutOpen was\n"},
        {0x3F, "unknown error code: 0X3F\n"},
    };
    for (const Case& c : cases) {
        char text[96];
        wave_in_error_text(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// Recording through a scripted device that fills each queued buffer with
// its index when the reader's poll says so.
struct FakeRecorder {
    // The full history of queued buffers: one that is queued again appears again, so filled can
    // run straight through it without wrapping.
    std::vector<WAVEHDR*> added;
    size_t filled = 0;
    int polls = 0;
};
FakeRecorder* g_rec = nullptr;

MMRESULT WINAPI fake_in_open(LPHWAVEIN in, UINT, LPCWAVEFORMATEX f, DWORD_PTR, DWORD_PTR,
                             DWORD flags) {
    // Without a callback the reader can learn of a full buffer only by looking at its flags, so
    // the poll hook is where this device does its work.
    EXPECT_EQ(flags, static_cast<DWORD>(CALLBACK_NULL));
    EXPECT_EQ(f->nSamplesPerSec, 48000u);
    EXPECT_EQ(f->nChannels, 2);
    *in = reinterpret_cast<HWAVEIN>(g_rec);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_in_prepare(HWAVEIN, LPWAVEHDR h, UINT) {
    // Assigns rather than adds, so a WHDR_DONE left from earlier use does not survive preparing.
    h->dwFlags = WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_in_unprepare(HWAVEIN, LPWAVEHDR h, UINT) {
    h->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fake_in_add(HWAVEIN, LPWAVEHDR h, UINT) {
    g_rec->added.push_back(h);
    return MMSYSERR_NOERROR;
}
// Serves for the three remaining table entries, which take only the handle.
MMRESULT WINAPI fake_in_nothing(HWAVEIN) {
    return MMSYSERR_NOERROR;
}

const WaveApi FAKE_IN_API = {
    nullptr,     nullptr,         nullptr,         nullptr,         nullptr,
    nullptr,     nullptr,         fake_in_open,    fake_in_prepare, fake_in_unprepare,
    fake_in_add, fake_in_nothing, fake_in_nothing, fake_in_nothing,
};

TEST(WaveIn, CollectsBuffersInOrderAndQueuesThemAgain) {
    FakeRecorder rec;
    g_rec = &rec;
    wave_set_api_for_testing(&FAKE_IN_API);
    sound_in_set_wait_for_testing([](int ms) {
        EXPECT_EQ(ms, SOUND_IN_POLL_MS);
        ++g_rec->polls;
        // Each poll completes exactly one buffer. filled is raised before the fill value is taken
        // from it, so the first buffer holds 1, the second 2, and none is mistaken for untouched
        // zeros. The index stays valid only while the reader keeps returning buffers.
        WAVEHDR* h = g_rec->added[g_rec->filled++];
        std::memset(h->lpData, static_cast<int>(g_rec->filled & 0xFF), SOUND_IN_BUFFER_BYTES);
        h->dwBytesRecorded = SOUND_IN_BUFFER_BYTES;
        h->dwFlags |= WHDR_DONE;
    });
    ASSERT_EQ(sound_in_open(48000.2), 0);
    ASSERT_EQ(rec.added.size(), static_cast<size_t>(SOUND_IN_BUFFERS));
    std::vector<uint8_t> got(SOUND_IN_BUFFER_BYTES);
    // Two rounds more than there are buffers, so the last reads succeed only if collected buffers
    // were queued again.
    for (int i = 0; i < SOUND_IN_BUFFERS + 2; ++i) {
        // Each read takes exactly one buffer, so each needs one new poll, as the count below
        // confirms.
        ASSERT_EQ(sound_in_read(got.data(), SOUND_IN_BUFFER_BYTES), SOUND_IN_BUFFER_BYTES) << i;
        EXPECT_EQ(got[0], static_cast<uint8_t>((i + 1) & 0xFF)) << i;
    }
    // Each collected buffer went back to the device, in ring order.
    ASSERT_EQ(rec.added.size(), static_cast<size_t>(SOUND_IN_BUFFERS + 2 + SOUND_IN_BUFFERS));
    EXPECT_EQ(rec.added[SOUND_IN_BUFFERS], rec.added[0]);
    EXPECT_EQ(rec.polls, SOUND_IN_BUFFERS + 2);
    // Must come before the fake table and g_rec are taken away, because closing still goes through
    // them.
    sound_in_close();
    EXPECT_EQ(sound_in_read(got.data(), 4), -1);
    sound_in_set_wait_for_testing(nullptr);
    wave_set_api_for_testing(nullptr);
    g_rec = nullptr;
}

TEST(WaveInSystem, OpensOrReportsTheDevicesReason) {
    std::fflush(stderr);
    // No fake is installed here, so the result depends on the machine; the test only requires 0 or
    // -1 and a close after success.
    const int rc = sound_in_open(44100);
    if (rc == 0) {
        sound_in_close();
    } else {
        EXPECT_EQ(rc, -1);
    }
}

}  // namespace

}  // namespace zlt
