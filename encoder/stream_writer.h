// Where zltcoder's streams go: the output's write with the program's retry
// policy for a full disk, and the callbacks the library writes the stream
// through. Owns no state besides the output record it is given; called by
// the encode driver.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zlt/zlt.h"

// Seconds between attempts when the output accepts nothing (a full disk).
inline constexpr int WRITE_RETRY_MS = 10000;

// Where blocks go. The services are function pointers so tests can stand in
// for a full disk without waiting; stream_output_init installs the platform's.
struct StreamOutput {
    int fd;  // descriptor open for writing
    // One write attempt: bytes written (possibly fewer), or -1 on error.
    int64_t (*write)(int fd, const void* data, int64_t size);
    // After write returned -1: true when the error may clear by itself.
    bool (*error_is_transient)();
    void (*pause_ms)(int ms);
    bool failed;  // a write failed for good; later blocks are dropped
};
static_assert(std::is_trivially_copyable_v<StreamOutput>);

// Sets up *out for fd with the platform's write, error test and sleep.
void stream_output_init(StreamOutput* out, int fd);

// Writes size bytes to out under the rule below: a write that takes nothing,
// or fails with an error that may clear (a full disk), prints
// "\b\n WARNING: Disk full?, retry after 10 sec ...\a", waits 10 seconds and
// tries the rest again, without limit; a partial write goes on with the rest.
// An error that cannot clear (a closed pipe, an I/O error) sets out->failed
// and returns false; so does any call once out->failed is set.
[[nodiscard]] bool stream_output_write(StreamOutput* out, const uint8_t* data, int64_t size);

// Callbacks for the library over a StreamOutput (the user pointer): write by
// stream_output_write; with seekable, seek and tell on its descriptor (the
// header rewrite at the end), else none.
[[nodiscard]] zlt_io stream_output_io(bool seekable);
