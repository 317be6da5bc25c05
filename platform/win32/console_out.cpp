#include "console_out.h"

#include <windows.h>
#include <io.h>

#include <cstring>

namespace zlt {

namespace {

// Bytes of a UTF-8 sequence begun at the end of the last write, per
// standard descriptor (0..2); other descriptors never keep any.
struct Pending {
    char bytes[4];
    int count;
};
Pending g_pending[3] = {};

HANDLE os_handle(int fd) {
    const intptr_t h = ::_get_osfhandle(fd);
    return h == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Bytes of a sequence whose lead byte is c (1 for anything that is no lead).
int sequence_length(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// Length of the head of text[0..size) that ends on a whole sequence.
int64_t whole_sequences(const char* text, int64_t size) {
    for (int64_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        return sequence_length(c) > back ? size - back : size;
    }
    return size;
}

bool write_wide(HANDLE h, const char* text, int64_t size) {
    wchar_t buffer[2048];
    int64_t at = 0;
    while (at < size) {
        // Chunks end on whole sequences, so none is split between two
        // conversions.
        int64_t take = size - at < 1024 ? size - at : 1024;
        if (at + take < size) take = whole_sequences(text + at, take);
        if (take == 0) take = 1;
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, text + at, static_cast<int>(take), buffer, 2048);
        DWORD written = 0;
        if (n > 0 && !WriteConsoleW(h, buffer, static_cast<DWORD>(n), &written, nullptr)) {
            return false;
        }
        at += take;
    }
    return true;
}

}  // namespace

bool console_out_is_console(int fd) {
    const HANDLE h = os_handle(fd);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode) != 0;
}

int64_t console_out_write(int fd, const char* text, int64_t size) {
    const HANDLE h = os_handle(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    Pending scratch{};
    Pending* pending = fd >= 0 && fd < 3 ? &g_pending[fd] : &scratch;
    int64_t at = 0;
    if (pending->count > 0) {
        // Complete the sequence begun last time.
        const int need = sequence_length(static_cast<unsigned char>(pending->bytes[0]));
        while (pending->count < need && at < size &&
               (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            pending->bytes[pending->count++] = text[at++];
        }
        // Complete, or broken by a byte that cannot continue it (written as
        // it is: the console shows a replacement character).
        if (pending->count >= need || at < size) {
            if (!write_wide(h, pending->bytes, pending->count)) return -1;
            pending->count = 0;
        }
    }
    const int64_t whole = at + whole_sequences(text + at, size - at);
    if (!write_wide(h, text + at, whole - at)) return -1;
    const int64_t rest = size - whole;
    if (rest > 0 && fd >= 0 && fd < 3) {
        std::memcpy(pending->bytes, text + whole, static_cast<size_t>(rest));
        pending->count = static_cast<int>(rest);
    } else if (rest > 0) {
        if (!write_wide(h, text + whole, rest)) return -1;
    }
    return size;
}

}  // namespace zlt
