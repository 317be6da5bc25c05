// The multimedia calls that wave-out playback and wave-in recording make,
// as a table: the real winmm functions, or a test's scripted device. Chosen
// process-wide; called by sound_out and sound_in only.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>

namespace zlt {

struct WaveApi {
    UINT(WINAPI* out_get_num_devs)();
    MMRESULT(WINAPI* out_open)
    (LPHWAVEOUT device, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
     DWORD flags);
    MMRESULT(WINAPI* out_reset)(HWAVEOUT device);
    MMRESULT(WINAPI* out_close)(HWAVEOUT device);
    MMRESULT(WINAPI* out_prepare)(HWAVEOUT device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* out_unprepare)(HWAVEOUT device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* out_write)(HWAVEOUT device, LPWAVEHDR header, UINT size);

    MMRESULT(WINAPI* in_open)
    (LPHWAVEIN device, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
     DWORD flags);
    MMRESULT(WINAPI* in_prepare)(HWAVEIN device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* in_unprepare)(HWAVEIN device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* in_add_buffer)(HWAVEIN device, LPWAVEHDR header, UINT size);
    MMRESULT(WINAPI* in_start)(HWAVEIN device);
    MMRESULT(WINAPI* in_reset)(HWAVEIN device);
    MMRESULT(WINAPI* in_close)(HWAVEIN device);
};

// The table in use: the system's unless a test replaced it.
[[nodiscard]] const WaveApi* wave_api();

// Replaces the table (nullptr: the system's again).
void wave_set_api_for_testing(const WaveApi* api);

// Replaces the message box wave-out shows for device errors (nullptr: the
// system's, shown only to a user at a console window), so a test can see
// the text without a window waiting for a click.
void wave_set_message_box_for_testing(void (*show)(const char* text, const char* caption));

// Shows a device error: a message box with a warning icon when a user sits
// at a console window, else nothing (the caller's console message stands).
void wave_show_error(const char* text, const char* caption);

// The wave-out message for a failed open: "The specified device is out of
// range." (MMSYSERR_BADDEVICEID), "Device is already open." (allocated),
// "There is no audio driver in this system." (no driver), "Unable to
// allocate sound memory." (no memory), "This audio format is not
// supported." (WAVERR_BADFORMAT), "The device is synchronous."
// (WAVERR_SYNC), else "Unknown media error.".
[[nodiscard]] const char* wave_out_error_text(MMRESULT code);

// The wave-in reason for a failed open, with its line feed: "device
// identifier out of range\n", "resource already allocated\n", "no device
// driver present\n", "unable to allocate or lock memory\n", "invalid
// Params\n", "attempted to open with an unsupported waveform-audio
// format\n", "device is synchronous but waveOutOpen was\n", or "unknown
// error code: %#X\n". Writes at most size bytes (with the zero).
void wave_in_error_text(MMRESULT code, char* out, size_t size);

}  // namespace zlt
