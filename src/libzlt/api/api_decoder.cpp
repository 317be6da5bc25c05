// The decoding half of the C API: zlt_decoder is a DecoderStream with the
// source it may own, a file or a block of memory (api_internal.h).
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "api/api_internal.h"
#include "api/file_io.h"
#include "decode/decoder_stream.h"
#include "runtime/codec_init.h"
#include "zlt/zlt.h"

// The C API's functions stand outside the library's namespace and are
// written in terms of its parts.
using namespace zlt;

namespace {

// Opens decoders and passes the caller's requests on to the DecoderStream inside the handle. The
// open functions check their arguments and meet in decoder_open, which builds the handle, chooses
// the source (a file, memory or callbacks) and opens the stream on it. Reads, seeks and queries
// then work on that stream until zlt_decoder_close frees the handle and a file it owns. Apart from
// closing, which ignores a null handle, the calls on a handle answer null with ZLT_ERR_ARGUMENT.
void set_error(int* error, int value) {
    if (error != nullptr) *error = value;
}

// The frames one read asks of the stream: the loop counts in long.
long read_frames(int64_t frames) {
    // Long has 32 bits on Windows, so larger requests are cut: 3000000000 frames become
    // 2147483647, and the caller has to ask again for the rest.
    constexpr int64_t MOST = INT32_MAX;
    return static_cast<long>(frames < MOST ? frames : MOST);
}

}  // namespace

namespace zlt {

zlt_decoder* decoder_open(const zlt_io& io, void* user, std::FILE* file, bool seekable,
                          const MemoryRange* memory, zlt_report_fn report, void* report_user,
                          int* error, int* system_error) {
    set_error(system_error, 0);
    codec_init();
    zlt_decoder* d = new (std::nothrow) zlt_decoder;
    if (d == nullptr) {
        // The file belongs to this function from the call on, and there is no handle yet that
        // could close it.
        if (file != nullptr) std::fclose(file);
        set_error(error, ZLT_ERR_MEMORY);
        return nullptr;
    }
    d->file = SystemFile{file, 0};
    const zlt_io* source = &io;
    // Declared outside the branch because source may point at it until the open below.
    const zlt_io file_source = system_file_io(seekable);
    if (file != nullptr) {
        source = &file_source;
        // The stream's user pointer leads into the handle itself, so the handle must stay at its
        // address until it is closed.
        user = &d->file;
    }
    if (memory != nullptr) {
        d->memory = *memory;
        user = &d->memory;
    }
    // The plain new above leaves simple members without a value, so these are set by hand before
    // anything reads them. Volume and gain 1.0 with limit 0.0 (no limit) give the output level
    // 1.0.
    d->level = DecoderLevel{1.0, 1.0, 0.0};
    d->stream.observer = nullptr;
    d->stream.observer_user = nullptr;
    d->frame_observer = nullptr;
    d->frame_user = nullptr;
    d->frame_contents = false;
    const int status = decoder_stream_open(&d->stream, *source, user, report, report_user);
    if (status != ZLT_OK) {
        // The reason is read before the close below deletes the handle. It stays 0 for memory and
        // callbacks, which do not use d->file.
        if (status == ZLT_ERR_IO) set_error(system_error, d->file.error);
        zlt_decoder_close(d);
        set_error(error, status);
        return nullptr;
    }
    set_error(error, ZLT_OK);
    return d;
}

}  // namespace zlt

extern "C" {

zlt_decoder* zlt_decoder_open_file(const char* path, int* error) {
    return zlt_decoder_open_file_errno(path, error, nullptr);
}

zlt_decoder* zlt_decoder_open_memory(const void* data, size_t size, int* error) {
    if (data == nullptr && size != 0) {
        set_error(error, ZLT_ERR_ARGUMENT);
        return nullptr;
    }
    // Only the range is kept, not a copy of the bytes: the caller's block has to stay valid until
    // the decoder is closed.
    const MemoryRange memory{static_cast<const uint8_t*>(data), static_cast<int64_t>(size), 0};
    return decoder_open(memory_io(), nullptr, nullptr, true, &memory, nullptr, nullptr, error,
                        nullptr);
}

zlt_decoder* zlt_decoder_open_callbacks(const zlt_io* io, void* user, zlt_report_fn report,
                                        void* report_user, int* error) {
    // Of the callbacks only read is demanded here.
    if (io == nullptr || io->read == nullptr) {
        set_error(error, ZLT_ERR_ARGUMENT);
        return nullptr;
    }
    return decoder_open(*io, user, nullptr, true, nullptr, report, report_user, error, nullptr);
}

int zlt_decoder_set_report(zlt_decoder* decoder, zlt_report_fn report, void* report_user) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    decoder->stream.report = report;
    decoder->stream.report_user = report_user;
    return ZLT_OK;
}

int zlt_decoder_get_info(const zlt_decoder* decoder, zlt_info* info) {
    if (decoder == nullptr || info == nullptr) return ZLT_ERR_ARGUMENT;
    decoder_stream_info(decoder->stream, info);
    return ZLT_OK;
}

int64_t zlt_decoder_read_s16(zlt_decoder* decoder, int16_t* pcm, int64_t frames) {
    // A null buffer passes when no frames are asked for.
    if (decoder == nullptr || (pcm == nullptr && frames > 0) || frames < 0) return ZLT_ERR_ARGUMENT;
    return decoder_stream_read(&decoder->stream, pcm, read_frames(frames), false);
}

int64_t zlt_decoder_read_float(zlt_decoder* decoder, float* pcm, int64_t frames) {
    if (decoder == nullptr || (pcm == nullptr && frames > 0) || frames < 0) return ZLT_ERR_ARGUMENT;
    return decoder_stream_read(&decoder->stream, pcm, read_frames(frames), true);
}

int zlt_decoder_seek(zlt_decoder* decoder, int64_t frame) {
    if (decoder == nullptr || frame < 0) return ZLT_ERR_ARGUMENT;
    // A target past the end is the end: the stream would otherwise take a
    // far one as its position, and zlt_decoder_tell would give it.
    zlt_info info;
    decoder_stream_info(decoder->stream, &info);
    // With a length of 1000, a seek to 5000 goes to 1000. A negative length means it is not known,
    // and the target goes on as asked.
    if (info.length >= 0 && frame > info.length) frame = info.length;
    return decoder_stream_seek(&decoder->stream, static_cast<uint64_t>(frame));
}

int64_t zlt_decoder_tell(const zlt_decoder* decoder) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    return static_cast<int64_t>(decoder->stream.position);
}

int zlt_decoder_set_gain(zlt_decoder* decoder, double gain) {
    // WATCHOUT: NaN fails the comparison too; nothing out of range reaches
    // the conversion to float.
    if (decoder == nullptr || !(std::fabs(gain) <= MAX_DECODER_LEVEL)) return ZLT_ERR_ARGUMENT;
    // Works on a copy, so a refused level leaves the old one in force, and the replay gain and its
    // limit are kept. The new volume is still subject to them: volume 2 with gain 1 and limit 0.5
    // is damped by 0.25 to 0.5.
    DecoderLevel level = decoder->level;
    level.volume = gain;
    return decoder_apply_level(decoder, level);
}

int zlt_decoder_tag_count(const zlt_decoder* decoder) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    // Keys and values are parallel lists: one index serves both.
    return static_cast<int>(decoder->stream.tag_keys.size());
}

int zlt_decoder_tag(const zlt_decoder* decoder, int index, const char** key, const char** value) {
    if (decoder == nullptr || index < 0 ||
        static_cast<size_t>(index) >= decoder->stream.tag_keys.size()) {
        return ZLT_ERR_ARGUMENT;
    }
    const size_t i = static_cast<size_t>(index);
    // Both pointers lead into the decoder's own strings: the caller must not free them or use them
    // after the close. Either may be left out by passing null.
    if (key != nullptr) *key = decoder->stream.tag_keys[i].c_str();
    if (value != nullptr) *value = decoder->stream.tag_values[i].c_str();
    return ZLT_OK;
}

int64_t zlt_decoder_damaged_frames(const zlt_decoder* decoder) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    return decoder->stream.damaged_frames;
}

int zlt_decoder_clipping(const zlt_decoder* decoder, int64_t* samples, int32_t* max_level) {
    if (decoder == nullptr) return ZLT_ERR_ARGUMENT;
    if (samples != nullptr) *samples = decoder->stream.overdrive.count;
    if (max_level != nullptr) *max_level = decoder->stream.overdrive.max_level;
    return ZLT_OK;
}

void zlt_decoder_close(zlt_decoder* decoder) {
    if (decoder == nullptr) return;
    // Also the way out of a failed decoder_open, so it has to cope with a handle whose stream did
    // not open. The file goes first, as its pointer lies in the handle.
    if (decoder->file.stream != nullptr) std::fclose(decoder->file.stream);
    delete decoder;
}

}  // extern "C"
