// Wave-out playback on the default device (WAVE_MAPPER). Each block of
// samples is copied into the next of SOUND_OUT_MAX_IN_FLIGHT slots, each a
// movable global memory block with its wave header, allocated once when the
// device opens; the device plays them in order and its callback, on the
// audio system's thread, only pushes each finished slot onto the finished
// stack under the critical section. The caller's thread releases finished
// slots (unprepares them, outside the lock) before it queues more and waits
// SOUND_OUT_FULL_WAIT_MS at a time while all slots are in flight. Slots are
// filled in the order the device plays them, so the slot after the newest
// is free whenever fewer than all are in flight.
#include "platform/sound_out.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstring>

#include "platform/process.h"
#include "wave_api.h"

namespace zlt {

namespace {

constexpr const char* ERROR_CAPTION = " zltplay: Error Message . . .";
constexpr int MAX_CHANNELS = 8;

struct Slot {
    HGLOBAL memory;  // movable, locked for the device's life
    uint8_t* data;
    WAVEHDR header;  // dwUser: the slot's index
    bool prepared;
};

struct Playback {
    const WaveApi* api;
    HWAVEOUT device;  // nullptr while closed
    CRITICAL_SECTION lock;

    // Guarded by lock.
    unsigned in_flight;
    unsigned finished[SOUND_OUT_MAX_IN_FLIGHT];
    unsigned finished_count;

    // The caller's thread only.
    unsigned fill_index;
    Slot slots[SOUND_OUT_MAX_IN_FLIGHT];
};

Playback g_play{};
const char* g_error_text = "";
void (*g_wait_ms)(int ms) = platform_sleep_ms;

// The device's notifications, on the audio system's thread. Only WOM_DONE
// matters; no wave call may be made from here.
__attribute__((force_align_arg_pointer)) void CALLBACK device_callback(HWAVEOUT, UINT message,
                                                                       DWORD_PTR, DWORD_PTR param1,
                                                                       DWORD_PTR) {
    if (message != WOM_DONE) return;
    const auto* header = reinterpret_cast<const WAVEHDR*>(param1);
    Playback* p = &g_play;
    EnterCriticalSection(&p->lock);
    if (p->finished_count < SOUND_OUT_MAX_IN_FLIGHT) {
        p->finished[p->finished_count++] = static_cast<unsigned>(header->dwUser);
    }
    LeaveCriticalSection(&p->lock);
}

void unprepare(Playback* p, Slot* s) {
    if (!s->prepared) return;
    (void)p->api->out_unprepare(p->device, &s->header, sizeof s->header);
    s->prepared = false;
}

// Releases every slot the device has finished; returns the count still in
// flight.
unsigned release_finished(Playback* p) {
    unsigned taken[SOUND_OUT_MAX_IN_FLIGHT];
    unsigned count = 0;
    EnterCriticalSection(&p->lock);
    while (p->finished_count > 0) {
        taken[count++] = p->finished[--p->finished_count];
        --p->in_flight;
    }
    const unsigned in_flight = p->in_flight;
    LeaveCriticalSection(&p->lock);
    for (unsigned i = 0; i < count; ++i) {
        if (taken[i] < SOUND_OUT_MAX_IN_FLIGHT) unprepare(p, &p->slots[taken[i]]);
    }
    return in_flight;
}

void free_slots(Playback* p) {
    for (Slot& s : p->slots) {
        if (s.memory != nullptr) {
            GlobalUnlock(s.memory);
            GlobalFree(s.memory);
        }
        s = Slot{};
    }
}

bool allocate_slots(Playback* p) {
    for (unsigned i = 0; i < SOUND_OUT_MAX_IN_FLIGHT; ++i) {
        Slot& s = p->slots[i];
        s = Slot{};
        s.memory = GlobalAlloc(GMEM_MOVEABLE, SOUND_OUT_SLOT_BYTES);
        s.data = s.memory != nullptr ? static_cast<uint8_t*>(GlobalLock(s.memory)) : nullptr;
        if (s.data == nullptr) {
            free_slots(p);
            return false;
        }
        s.header.dwUser = i;
    }
    return true;
}

int fail(const char* text) {
    g_error_text = text;
    wave_show_error(text, ERROR_CAPTION);
    return -1;
}

}  // namespace

const char* sound_device_service_name() {
    return "WAVE OUT";
}

const char* sound_device_description() {
    return "Windows WAVEOUT Audio";
}

int open_sound_device(int bits, double rate_hz, int channels) {
    close_sound_device();
    g_error_text = "";
    Playback* p = &g_play;
    p->api = wave_api();
    if (p->api->out_get_num_devs() == 0) return fail("No audio device present.");
    if (bits != 16 || channels < 1 || channels > MAX_CHANNELS || !(rate_hz >= 1.0) ||
        !(rate_hz <= 1.0e6)) {
        return fail(wave_out_error_text(WAVERR_BADFORMAT));
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.wBitsPerSample = static_cast<WORD>(bits);
    format.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
    format.nSamplesPerSec = static_cast<DWORD>(std::lround(rate_hz));
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    HWAVEOUT device = nullptr;
    const MMRESULT rc =
        p->api->out_open(&device, WAVE_MAPPER, &format,
                         reinterpret_cast<DWORD_PTR>(device_callback), 0, CALLBACK_FUNCTION);
    if (rc != MMSYSERR_NOERROR) return fail(wave_out_error_text(rc));
    InitializeCriticalSection(&p->lock);
    p->in_flight = 0;
    p->finished_count = 0;
    p->fill_index = 0;
    if (!allocate_slots(p)) {
        (void)p->api->out_close(device);
        DeleteCriticalSection(&p->lock);
        return fail("GlobalAlloc failed.");
    }
    p->device = device;
    (void)p->api->out_reset(device);
    // Decoding must stay ahead of the device.
    (void)SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    return 0;
}

int64_t play_samples(const void* bytes, int64_t byte_count) {
    Playback* p = &g_play;
    if (p->device == nullptr) return -1;
    const auto* src = static_cast<const uint8_t*>(bytes);
    int64_t left = byte_count;
    bool failed = false;
    while (left > 0) {
        while (release_finished(p) >= SOUND_OUT_MAX_IN_FLIGHT) g_wait_ms(SOUND_OUT_FULL_WAIT_MS);
        const int32_t n =
            static_cast<int32_t>(left < SOUND_OUT_SLOT_BYTES ? left : SOUND_OUT_SLOT_BYTES);
        Slot* s = &p->slots[p->fill_index];
        std::memcpy(s->data, src, static_cast<size_t>(n));
        src += n;
        left -= n;
        s->header.lpData = reinterpret_cast<LPSTR>(s->data);
        s->header.dwBufferLength = static_cast<DWORD>(n);
        s->header.dwFlags = 0;
        s->header.dwLoops = 0;
        MMRESULT rc = p->api->out_prepare(p->device, &s->header, sizeof s->header);
        if (rc == MMSYSERR_NOERROR) {
            s->prepared = true;
            // Counted before the device can report it done.
            EnterCriticalSection(&p->lock);
            ++p->in_flight;
            LeaveCriticalSection(&p->lock);
            rc = p->api->out_write(p->device, &s->header, sizeof s->header);
            if (rc != MMSYSERR_NOERROR) {
                EnterCriticalSection(&p->lock);
                --p->in_flight;
                LeaveCriticalSection(&p->lock);
                unprepare(p, s);
            }
        }
        if (rc != MMSYSERR_NOERROR) {
            // This block is lost; playback goes on with the next one.
            g_error_text = wave_out_error_text(rc);
            failed = true;
            continue;
        }
        p->fill_index = (p->fill_index + 1) % SOUND_OUT_MAX_IN_FLIGHT;
    }
    return failed ? -1 : byte_count;
}

namespace {

// Closes the device (after its reset) and frees what it held.
void close_device(Playback* p) {
    (void)p->api->out_close(p->device);
    p->device = nullptr;
    free_slots(p);
    DeleteCriticalSection(&p->lock);
    p->in_flight = 0;
    p->finished_count = 0;
}

}  // namespace

void close_sound_device() {
    Playback* p = &g_play;
    if (p->device == nullptr) return;
    for (;;) {
        const unsigned in_flight = release_finished(p);
        if (in_flight == 0) break;
        g_wait_ms(static_cast<int>(in_flight));
    }
    (void)p->api->out_reset(p->device);
    close_device(p);
}

void abort_sound_device() {
    Playback* p = &g_play;
    if (p->device == nullptr) return;
    // The reset hands every queued block back as done, unplayed; their
    // callbacks may come just after it.
    (void)p->api->out_reset(p->device);
    for (int waits = 0; release_finished(p) != 0 && waits < 50; ++waits) g_wait_ms(10);
    close_device(p);
}

const char* sound_device_error_text() {
    return g_error_text;
}

unsigned sound_out_in_flight() {
    Playback* p = &g_play;
    if (p->device == nullptr) return 0;
    EnterCriticalSection(&p->lock);
    const unsigned n = p->in_flight;
    LeaveCriticalSection(&p->lock);
    return n;
}

void sound_out_set_wait_for_testing(void (*wait_ms)(int ms)) {
    g_wait_ms = wait_ms != nullptr ? wait_ms : platform_sleep_ms;
}

}  // namespace zlt
