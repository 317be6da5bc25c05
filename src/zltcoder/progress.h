// The console progress table of the encoder: a head line when a file starts,
// then one line rewritten in place with percentage, average bitrate, speed,
// play time, processor time and time left, and the notifications of a
// graphical front end that follows the same figures. Owns the start clock of
// the file being encoded and the front-end connection; called by the program
// entry and the encode driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zlt {

// Totals at or above this leave the percentage column blank (length unknown).
inline constexpr uint64_t PROGRESS_UNKNOWN_TOTAL = 0x7FFFFFFFFFFFFFFFull;

struct ProgressDisplay {
    double start_clock_ms;    // processor time when the file started
    float rate_hz;            // input rate, turns sample counts into times
    int display_update_time;  // seconds between lines; < 0: no table head
};

// Starts the display for a file: prints the table head unless
// display_update_time is negative, and notes the processor clock.
void progress_start(ProgressDisplay* p, float rate_hz, int display_update_time);

// Redraws the line for done > 0 samples of total with bytes_written output
// bytes, then flushes standard error and, with a front end present, sends
// the progress notification. Nothing when no processor time has passed yet.
void progress_update(const ProgressDisplay* p, uint64_t done, uint64_t total,
                     uint64_t bytes_written);

// The line itself (from its leading "\r" to its trailing "\r") for elapsed_ms
// milliseconds of processor time since the start, of which expected_left is
// computed against now_ms (the same clock); written zero-terminated into out.
// Returns the length, or 0 when elapsed_ms is 0.
int progress_format_line(char* out, size_t cap, uint64_t done, uint64_t total,
                         uint64_t bytes_written, float rate_hz, double elapsed_ms);

// Front-end notifications: a front end listening on the socket named
// FRONTEND_NAME (platform/frontend_msg.h) is told of the run's start, each
// file's profile, every progress line and each file's end, as short texts.
// The connection is made once at program start; a missing front end means
// no notification is ever sent, and one that vanishes or stalls past
// FRONTEND_TIMEOUT_MS is dropped for the rest of the run. Nothing of this is
// ever reported to the user.
inline constexpr const char* FRONTEND_NAME = "zltdispatcher";
inline constexpr int FRONTEND_TIMEOUT_MS = 250;
// The data tag every notification carries.
inline constexpr uint32_t FRONTEND_DATA_TAG = 3;
// The encoder's identification in the start notification.
inline constexpr const char* FRONTEND_ENCODER_ID = "ZLT V1.95d67";

// Looks for the front end and connects to it (an earlier connection is
// closed first). Returns whether a front end is present.
bool find_frontend();

// True while a front end is connected.
[[nodiscard]] bool frontend_present();

// Drops the connection; no notifications follow until find_frontend.
void frontend_disconnect();

// The notifications; each does nothing without a front end. Texts:
//   start     "#START#<text>#"
//   profile   "#PARAM#<profile - 8>#"
//   progress  "#STAT#%4ik %5.2fx %5.1f%%#" (kbit/s, speed factor, percent)
//   end       "#EOF#"
// Each is sent with its terminating zero byte.
void notify_start(const char* text);
void notify_profile(int profile);
void notify_progress(int kbps, double speed, double percent);
void notify_end();

}  // namespace zlt
