// Playback device adapter without a backend: the device is never present, so
// the decoder reports it and ends instead of decoding into nowhere.
#include "platform/sound_out.h"

namespace {

const char* g_error_text = "";
bool g_open = false;

}  // namespace

int open_sound_device(int /*bits*/, double /*rate_hz*/, int /*channels*/) {
    g_error_text = "No audio device present.";
    g_open = false;
    return -1;
}

int64_t play_samples(const void* /*bytes*/, int64_t byte_count) {
    if (!g_open) return -1;
    return byte_count;
}

void close_sound_device() { g_open = false; }

const char* sound_device_error_text() { return g_error_text; }
