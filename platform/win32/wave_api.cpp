#include "wave_api.h"

#include <io.h>

#include <cstdio>

namespace zlt {

namespace {

const WaveApi SYSTEM_API = {
    waveOutGetNumDevs,      waveOutOpen,  waveOutReset, waveOutClose,        waveOutPrepareHeader,
    waveOutUnprepareHeader, waveOutWrite, waveInOpen,   waveInPrepareHeader, waveInUnprepareHeader,
    waveInAddBuffer,        waveInStart,  waveInReset,  waveInClose,
};

const WaveApi* g_api = &SYSTEM_API;
void (*g_show)(const char* text, const char* caption) = nullptr;

}  // namespace

const WaveApi* wave_api() {
    return g_api;
}

void wave_set_api_for_testing(const WaveApi* api) {
    g_api = api != nullptr ? api : &SYSTEM_API;
}

void wave_set_message_box_for_testing(void (*show)(const char* text, const char* caption)) {
    g_show = show;
}

void wave_show_error(const char* text, const char* caption) {
    if (g_show != nullptr) {
        g_show(text, caption);
        return;
    }
    // A box nobody can see would hold a script's run for good.
    DWORD mode = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleWindow() == nullptr || err == INVALID_HANDLE_VALUE || err == nullptr ||
        !GetConsoleMode(err, &mode)) {
        return;
    }
    (void)MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONWARNING);
}

const char* wave_out_error_text(MMRESULT code) {
    switch (code) {
        case MMSYSERR_BADDEVICEID:
            return "The specified device is out of range.";
        case MMSYSERR_ALLOCATED:
            return "Device is already open.";
        case MMSYSERR_NODRIVER:
            return "There is no audio driver in this system.";
        case MMSYSERR_NOMEM:
            return "Unable to allocate sound memory.";
        case WAVERR_BADFORMAT:
            return "This audio format is not supported.";
        case WAVERR_SYNC:
            return "The device is synchronous.";
        default:
            return "Unknown media error.";
    }
}

void wave_in_error_text(MMRESULT code, char* out, size_t size) {
    const char* text = nullptr;
    switch (code) {
        case MMSYSERR_BADDEVICEID:
            text = "device identifier out of range\n";
            break;
        case MMSYSERR_ALLOCATED:
            text = "resource already allocated\n";
            break;
        case MMSYSERR_NODRIVER:
            text = "no device driver present\n";
            break;
        case MMSYSERR_NOMEM:
            text = "unable to allocate or lock memory\n";
            break;
        case MMSYSERR_INVALPARAM:
            text = "invalid Params\n";
            break;
        case WAVERR_BADFORMAT:
            text = "attempted to open with an unsupported waveform-audio format\n";
            break;
        case WAVERR_SYNC:
            text = "device is synchronous but waveOutOpen was\n";
            break;
        default:
            break;
    }
    if (text != nullptr) {
        std::snprintf(out, size, "%s", text);
    } else {
        std::snprintf(out, size, "unknown error code: %#X\n", static_cast<unsigned>(code));
    }
}

}  // namespace zlt
