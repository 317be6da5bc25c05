/*
 * Delivers stream bytes to a descriptor, looping over partial writes and waiting out stalls. The
 * library's callbacks receive the StreamOutput as their user pointer and share that loop, so a
 * lasting failure met in either path stops later writes in both. stream_output_init has to run
 * first, because the loop calls through the record's function pointers.
 */
#include "encoder/stream_writer.h"

#include <cstdio>

#include "common/console_writer.h"
#include "platform/files.h"
#include "platform/process.h"

void stream_output_init(StreamOutput* out, int fd) {
    out->fd = fd;
    out->write = platform_write;
    out->error_is_transient = platform_write_error_is_transient;
    out->pause_ms = platform_sleep_ms;
    out->failed = false;
}

bool stream_output_write(StreamOutput* out, const uint8_t* data, int64_t size) {
    const uint8_t* p = data;
    int64_t left = size;
    // With size 0 the body is skipped and the result only reports whether an earlier write failed.
    while (left > 0 && !out->failed) {
        const int64_t wrote = out->write(out->fd, p, left);
        if (wrote > 0) {
            // If 600 of 1000 bytes are taken, the next attempt starts at byte 600 with 400 left.
            p += wrote;
            left -= wrote;
            continue;
        }
        // Nothing taken: a full disk or a stalled output clears by itself
        // and is waited out; an error that cannot clear ends the output, as
        // retrying it forever would hang the run.
        if (wrote < 0 && !out->error_is_transient()) {
            out->failed = true;
            break;
        }
        console_printf("\b\n WARNING: Disk full?, retry after 10 sec ...\a");
        out->pause_ms(WRITE_RETRY_MS);
    }
    return !out->failed;
}

namespace {

long output_write(void* user, const void* data, size_t size) {
    auto* out = static_cast<StreamOutput*>(user);
    // All or nothing for the library: -1 can follow even when part of the block already reached
    // the descriptor.
    return stream_output_write(out, static_cast<const uint8_t*>(data), static_cast<int64_t>(size))
               ? static_cast<long>(size)
               : -1;
}

SeekOrigin origin_of(int whence) {
    return whence == SEEK_SET ? SeekOrigin::start
                              : whence == SEEK_CUR ? SeekOrigin::current : SeekOrigin::end;
}

int output_seek(void* user, int64_t offset, int whence) {
    return platform_seek(static_cast<StreamOutput*>(user)->fd, offset, origin_of(whence)) >= 0 ? 0
                                                                                              : -1;
}

int64_t output_tell(void* user) {
    // Moving by 0 from the current place yields the position without changing it.
    return platform_seek(static_cast<StreamOutput*>(user)->fd, 0, SeekOrigin::current);
}

}  // namespace

zlt_io stream_output_io(bool seekable) {
    zlt_io io{nullptr, output_write, nullptr, nullptr};
    if (seekable) {
        io.seek = output_seek;
        io.tell = output_tell;
    }
    return io;
}
