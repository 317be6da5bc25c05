// The console progress table of the encoder: a head line when a file starts,
// then one line rewritten in place with percentage, average bitrate, speed,
// play time, processor time and time left. Owns the start clock of the file
// being encoded; called by the encode driver.
#pragma once

#include <cstddef>
#include <cstdint>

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
// bytes, then flushes standard error. Nothing when no processor time has
// passed yet.
void progress_update(const ProgressDisplay* p, uint64_t done, uint64_t total,
                     uint64_t bytes_written);

// The line itself (from its leading "\r" to its trailing "\r") for elapsed_ms
// milliseconds of processor time since the start, of which expected_left is
// computed against now_ms (the same clock); written zero-terminated into out.
// Returns the length, or 0 when elapsed_ms is 0.
int progress_format_line(char* out, size_t cap, uint64_t done, uint64_t total,
                         uint64_t bytes_written, float rate_hz, double elapsed_ms);
