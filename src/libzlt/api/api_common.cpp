// The C API's functions that belong to no handle.
#include "decode/probe.h"
#include "runtime/codec_init.h"
#include "zlt/zlt.h"

// The C API's functions stand outside the library's namespace and are
// written in terms of its parts.
using namespace zlt;

// Answers questions that need no handle: the version as one text, a fixed text for an error code,
// and the kind of stream a block of memory holds. One call, zlt_use_portable_code, changes state
// for the whole library and can be refused with ZLT_ERR_STATE.
#define ZLT_STRINGIFY_(x) #x
// The extra level lets the argument expand before # quotes it; without it the version would hold
// the macros' names, not their numbers.
#define ZLT_STRINGIFY(x) ZLT_STRINGIFY_(x)

extern "C" {

const char* zlt_version(void) {
    return ZLT_STRINGIFY(ZLT_VERSION_MAJOR) "." ZLT_STRINGIFY(ZLT_VERSION_MINOR) "." ZLT_STRINGIFY(
        ZLT_VERSION_PATCH);
}

const char* zlt_strerror(int error) {
    switch (error) {
        case ZLT_OK:
            return "no error";
        case ZLT_ERR_ARGUMENT:
            return "invalid argument";
        case ZLT_ERR_IO:
            return "input/output error";
        case ZLT_ERR_NOT_ZLT:
            return "not a ZLT stream";
        case ZLT_ERR_VERSION:
            return "unsupported stream version";
        case ZLT_ERR_DAMAGED:
            return "damaged stream";
        case ZLT_ERR_MEMORY:
            return "out of memory";
        case ZLT_ERR_STATE:
            return "call not valid in this state";
        case ZLT_ERR_NOT_SEEKABLE:
            return "source cannot seek";
        default:
            return "unknown error";
    }
}

int zlt_use_portable_code(int portable) {
    return codec_request_portable(portable != 0) ? ZLT_OK : ZLT_ERR_STATE;
}

int zlt_probe(const void* data, size_t size, zlt_probe_info* info) {
    // A null block is taken as long as its size is 0.
    if (info == nullptr || (data == nullptr && size > 0)) return ZLT_ERR_ARGUMENT;
    // A false result is not a verdict on the data: that comes back as the kind.
    if (!probe_bytes(static_cast<const uint8_t*>(data), size, true, info)) return ZLT_ERR_MEMORY;
    return info->kind;
}

}  // extern "C"
