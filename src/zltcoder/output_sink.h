// Where zltcoder's streams go: the output's write with the program's policy
// for a full disk, and the callbacks the library writes the stream through.
// Owns no state besides the output record it is given; called by the
// encode driver.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zlt/zlt.h"

namespace zlt {

// Milliseconds between attempts when the output's disk is full and someone
// at a terminal can free space.
inline constexpr int WRITE_RETRY_MS = 10000;
// Milliseconds between attempts when a non-blocking output is full for the
// moment (its reader is slower than we are).
inline constexpr int WRITE_BUSY_RETRY_MS = 10;
// Longest reason text kept for the failure message.
inline constexpr int STREAM_REASON_BYTES = 128;

// Where blocks go. The services are function pointers so tests can stand in
// for a full disk, a terminal and an interrupt without waiting;
// stream_output_init installs the platform's.
struct StreamOutput {
    int fd;  // descriptor open for writing
    // One write attempt: bytes written (possibly fewer), or -1 on error.
    int64_t (*write)(int fd, const void* data, int64_t size);
    // After write returned -1: the disk is full or the quota used up.
    bool (*error_is_full_disk)();
    // After write returned -1: the error clears by itself (a full
    // non-blocking output, an interrupted call).
    bool (*error_is_transient)();
    // The system's text for the error of the failed write.
    const char* (*error_text)();
    // True when someone can act on a full disk: standard error is a terminal.
    bool (*someone_can_act)();
    // The signal number of a noted interrupt, 0 when there was none.
    int (*interrupted)();
    void (*pause_ms)(int ms);
    bool failed;                       // a write failed for good; later blocks are dropped
    char reason[STREAM_REASON_BYTES];  // why, once failed ("No space left on device")
};
static_assert(std::is_trivially_copyable_v<StreamOutput>);

// Sets up *out for fd with the platform's services.
void stream_output_init(StreamOutput* out, int fd);

// Writes size bytes to out; a partial write goes on with the rest. A full
// disk (the write takes nothing, or fails with a full disk or quota):
//  - when someone can act on it and no interrupt was noted, prints
//    "\b\n WARNING: Disk full?, retry after 10 sec ...\a" (even when the
//    console is silent: the run waits for that someone), waits 10 seconds
//    (less when an interrupt comes) and tries the rest again;
//  - otherwise fails at once: nobody could free space, and waiting would
//    hang a script or pipeline without a word.
// An error that clears by itself is retried quietly every
// WRITE_BUSY_RETRY_MS. Any other error (a closed pipe, an I/O error) fails.
// A failure sets out->failed and out->reason and returns false; so does any
// call once out->failed is set.
[[nodiscard]] bool stream_output_write(StreamOutput* out, const uint8_t* data, int64_t size);

// Why out failed ("" while it has not).
[[nodiscard]] const char* stream_output_error(const StreamOutput* out);

// Callbacks for the library over a StreamOutput (the user pointer): write by
// stream_output_write; with seekable, seek and tell on its descriptor (the
// header rewrite at the end), else none.
[[nodiscard]] zlt_io stream_output_io(bool seekable);

}  // namespace zlt
