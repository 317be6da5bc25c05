/*
 * Writes a stream to a descriptor, riding out short writes, busy errors and a full disk.
 * stream_output_init must run first, since the write loop reaches the platform only through the
 * function pointers it fills in. The first fatal error sets failed and keeps its reason; later
 * writes then return false without touching the descriptor. stream_output_io offers the same path
 * as library callbacks, whose user pointer must be the StreamOutput.
 */
#include "output_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

void fail(StreamOutput* out, const char* reason) {
    out->failed = true;
    std::snprintf(out->reason, sizeof out->reason, "%s", reason != nullptr ? reason : "");
}

}  // namespace

void stream_output_init(StreamOutput* out, int fd) {
    out->fd = fd;
    out->write = platform_write;
    out->error_is_full_disk = platform_write_error_is_full;
    out->error_is_transient = platform_write_error_is_transient;
    out->error_text = platform_error_text;
    out->someone_can_act = platform_stderr_is_terminal;
    out->interrupted = platform_interrupt_signal;
    out->pause_ms = platform_sleep_ms;
    out->failed = false;
    out->reason[0] = '\0';
}

bool stream_output_write(StreamOutput* out, const uint8_t* data, int64_t size) {
    const uint8_t* p = data;
    int64_t left = size;
    // A short write only advances the position: if 60 of 100 bytes are taken, the next turn offers
    // the other 40.
    while (left > 0 && !out->failed) {
        const int64_t wrote = out->write(out->fd, p, left);
        if (wrote > 0) {
            p += wrote;
            left -= wrote;
            continue;
        }
        // A result of 0 sets no error code, so it is treated as a full disk without consulting the
        // error checks.
        const bool full_disk = wrote == 0 || out->error_is_full_disk();
        if (!full_disk) {
            if (out->error_is_transient()) {
                out->pause_ms(WRITE_BUSY_RETRY_MS);
                continue;
            }
            fail(out, out->error_text());
            break;
        }
        // Taken now: the checks below may change the error the text reads.
        char reason[STREAM_REASON_BYTES];
        std::snprintf(reason, sizeof reason, "%s",
                      wrote == 0 ? std::strerror(ENOSPC) : out->error_text());
        // After an interrupt, or with no terminal on standard error, nobody can be expected to
        // free space, so the write fails instead of retrying forever.
        if (out->interrupted() != 0 || !out->someone_can_act()) {
            fail(out, reason);
            break;
        }
        // For the person who can free space: --silent keeps everything else
        // quiet, not a run that stands still waiting for them.
        console_printf_even_silent("\b\n WARNING: Disk full?, retry after 10 sec ...\a");
        out->pause_ms(WRITE_RETRY_MS);
    }
    return !out->failed;
}

const char* stream_output_error(const StreamOutput* out) {
    return out->reason;
}

namespace {

// All or nothing for the caller: -1 can follow even when some of the bytes have already been
// written.
int64_t output_write(void* user, const void* data, size_t size) {
    auto* out = static_cast<StreamOutput*>(user);
    return stream_output_write(out, static_cast<const uint8_t*>(data), static_cast<int64_t>(size))
               ? static_cast<int64_t>(size)
               : -1;
}

SeekOrigin origin_of(int whence) {
    return whence == SEEK_SET   ? SeekOrigin::start
           : whence == SEEK_CUR ? SeekOrigin::current
                                : SeekOrigin::end;
}

// platform_seek yields a position, which is reduced here to 0 for success and -1 for failure.
int output_seek(void* user, int64_t offset, int whence) {
    return platform_seek(static_cast<StreamOutput*>(user)->fd, offset, origin_of(whence)) >= 0 ? 0
                                                                                               : -1;
}

int64_t output_tell(void* user) {
    return platform_seek(static_cast<StreamOutput*>(user)->fd, 0, SeekOrigin::current);
}

}  // namespace

// For an output that cannot seek, such as a pipe, both pointers stay null. The read callback is
// null in either case.
zlt_io stream_output_io(bool seekable) {
    zlt_io io{nullptr, output_write, nullptr, nullptr};
    if (seekable) {
        io.seek = output_seek;
        io.tell = output_tell;
    }
    return io;
}

}  // namespace zlt
