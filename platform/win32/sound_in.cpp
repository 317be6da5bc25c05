// Wave-in recording from the default device (WAVE_MAPPER) without a
// notification callback: all SOUND_IN_BUFFERS buffers are prepared and
// queued in ring order when recording starts; the device fills them in that
// order and marks each one done (WHDR_DONE); the reader looks at the next
// one every SOUND_IN_POLL_MS, copies its recorded bytes out and queues it
// again. The messages are the multimedia calls' own names.
#include "platform/sound_in.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "wave_api.h"

namespace zlt {

namespace {

struct Recording {
    const WaveApi* api;
    HWAVEIN device;  // nullptr while nothing records
    int collect_index;
    int32_t collect_offset;  // bytes of the collect buffer already copied out
    WAVEHDR headers[SOUND_IN_BUFFERS];
    uint8_t ring[SOUND_IN_BUFFERS][SOUND_IN_BUFFER_BYTES];
};

Recording g_rec{};
void (*g_wait_ms)(int ms) = platform_sleep_ms;

void stop(Recording* r) {
    (void)r->api->in_reset(r->device);
    for (WAVEHDR& h : r->headers) {
        if ((h.dwFlags & WHDR_PREPARED) != 0) (void)r->api->in_unprepare(r->device, &h, sizeof h);
    }
    (void)r->api->in_close(r->device);
    r->device = nullptr;
}

}  // namespace

int sound_in_open(double rate_hz) {
    sound_in_close();
    Recording* r = &g_rec;
    r->api = wave_api();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = SOUND_IN_CHANNELS;
    format.wBitsPerSample = 16;
    format.nBlockAlign = SOUND_IN_FRAME_BYTES;
    format.nSamplesPerSec =
        rate_hz >= 1.0 && rate_hz <= 1.0e6 ? static_cast<DWORD>(std::lround(rate_hz)) : 0;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    HWAVEIN device = nullptr;
    const MMRESULT rc = format.nSamplesPerSec == 0
                            ? static_cast<MMRESULT>(WAVERR_BADFORMAT)
                            : r->api->in_open(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (rc != MMSYSERR_NOERROR) {
        char reason[96];
        wave_in_error_text(rc, reason, sizeof reason);
        std::fprintf(stderr, "waveInOpen failed: %s", reason);
        return -1;
    }
    r->device = device;
    for (int i = 0; i < SOUND_IN_BUFFERS; ++i) {
        WAVEHDR* h = &r->headers[i];
        std::memset(h, 0, sizeof *h);
        h->lpData = reinterpret_cast<LPSTR>(r->ring[i]);
        h->dwBufferLength = SOUND_IN_BUFFER_BYTES;
        if (r->api->in_prepare(device, h, sizeof *h) != MMSYSERR_NOERROR) {
            std::fprintf(stderr, "waveInPrepareHeader  (%u) failed\n", static_cast<unsigned>(i));
            stop(r);
            return -1;
        }
        if (r->api->in_add_buffer(device, h, sizeof *h) != MMSYSERR_NOERROR) {
            std::fprintf(stderr, "waveInAddBuffer      (%u) failed\n", static_cast<unsigned>(i));
            stop(r);
            return -1;
        }
    }
    r->collect_index = 0;
    r->collect_offset = 0;
    if (r->api->in_start(device) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "waveInStart failed\n");
        stop(r);
        return -1;
    }
    // Level 99 of the priority scale: real time class, highest thread.
    platform_set_priority(PriorityClass::real_time, ThreadPriority::highest);
    return 0;
}

int64_t sound_in_read(uint8_t* dst, int64_t capacity) {
    Recording* r = &g_rec;
    if (r->device == nullptr || capacity <= 0) return -1;
    const int index = r->collect_index;
    WAVEHDR* h = &r->headers[index];
    // WATCHOUT: the device sets WHDR_DONE from its own thread; the flag is
    // read through a volatile access on every look.
    while ((*static_cast<volatile DWORD*>(&h->dwFlags) & WHDR_DONE) == 0)
        g_wait_ms(SOUND_IN_POLL_MS);
    const int32_t recorded = static_cast<int32_t>(h->dwBytesRecorded);
    const int32_t available = recorded - r->collect_offset;
    const int32_t n = static_cast<int32_t>(available < capacity ? available : capacity);
    if (n > 0) std::memcpy(dst, r->ring[index] + r->collect_offset, static_cast<size_t>(n));
    r->collect_offset += n > 0 ? n : 0;
    if (r->collect_offset < recorded) return n;
    // Taken completely: back to the device.
    if (r->api->in_unprepare(r->device, h, sizeof *h) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "waveInUnprepareHeader (%d) failed\n", index);
        return -1;
    }
    if (r->api->in_prepare(r->device, h, sizeof *h) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "waveInPrepareHeader   (%d) failed\n", index);
        return -1;
    }
    h->dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (r->api->in_add_buffer(r->device, h, sizeof *h) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "waveInAddBuffer       (%d) failed\n", index);
        return -1;
    }
    r->collect_index = (index + 1) % SOUND_IN_BUFFERS;
    r->collect_offset = 0;
    // A buffer the device returned empty (recording stopped) still counts
    // as a look; report it as a failure rather than spin.
    return n > 0 ? n : -1;
}

void sound_in_close() {
    Recording* r = &g_rec;
    if (r->device == nullptr) return;
    stop(r);
}

void sound_in_set_wait_for_testing(void (*wait_ms)(int ms)) {
    g_wait_ms = wait_ms != nullptr ? wait_ms : platform_sleep_ms;
}

}  // namespace zlt
