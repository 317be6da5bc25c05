// The C API's handles as the library's own parts see them: zlt_decoder is a
// DecoderStream with the source it may own, zlt_encoder an EncoderStream
// with its file and the block of PCM that becomes the loop's next read. The
// C API's files and the door for this tree's programs (programs.cpp) share
// them; the tests reach a handle's settings through them too.
#pragma once

#include <cstdio>

#include "api/file_io.h"
#include "decode/decoder_stream.h"
#include "encode/encoder_stream.h"
#include "private/programs.h"
#include "zlt/zlt.h"

namespace zlt {

// The largest output level taken. The decoder's arithmetic is single
// precision: a level near the float range (3e38 is finite there) overflows
// the requantized samples or the filterbank's sums to infinities, whose
// differences are NaN. Up to this factor (full scale from a signal 120 dB
// below it) every value stays far inside the float range.
inline constexpr double MAX_DECODER_LEVEL = 1e6;

// What the output level of a decoder is made of (api_player.cpp): the
// volume of zlt_decoder_set_gain, the replay gain's factor and the limit
// clipping prevention holds |volume x gain| to (0: none).
struct DecoderLevel {
    double volume;
    double gain;
    double limit;
};

}  // namespace zlt

// The handles are the C API's types, outside the library's namespace.
struct zlt_decoder {
    zlt::DecoderStream stream;
    // zlt_decoder_open_file's and zlt_decoder_open_fd's stream (nullptr for
    // the other sources), closed with the decoder.
    zlt::SystemFile file;
    zlt::MemoryRange memory;  // zlt_decoder_open_memory's
    zlt::DecoderLevel level;
    // The frame observer of this tree's programs (programs.cpp) and the
    // frame it hands out.
    zltp_frame_fn frame_observer;
    void* frame_user;
    bool frame_contents;
    zltp_frame frame;
};

struct zlt_encoder {
    zlt::EncoderStream stream;
    std::FILE* file;  // zlt_encoder_start_file's
    // The read being gathered from the caller's PCM: rows of
    // ENCODER_ROW_STRIDE, `staged` frames so far, all of them zero so far.
    float rows[zlt::MAX_CHANNELS * zlt::ENCODER_ROW_STRIDE];
    int staged;
    bool staged_zero;
    // The progress callback (zlt_encoder_set_progress).
    zlt_progress_fn progress;
    void* progress_user;
    // The stream ends at the length given with zlt_encoder_set_length (not
    // at the "dur" option's): samples beyond it are refused, not dropped.
    bool length_bounds;
};

namespace zlt {

// A new decoder on io/user, or nullptr with *error set (and *system_error,
// when not null, to the stream's errno after a failure it caused). With
// file given, the handle owns it (closed on failure too) and reads it
// through system_file_io(seekable); with memory given, it keeps the range
// and reads it through memory_io(); otherwise it reads io with user.
[[nodiscard]] zlt_decoder* decoder_open(const zlt_io& io, void* user, std::FILE* file,
                                        bool seekable, const MemoryRange* memory,
                                        zlt_report_fn report, void* report_user, int* error,
                                        int* system_error);

// Makes `level` the decoder's, for the frames not yet decoded: ZLT_OK, or
// ZLT_ERR_ARGUMENT (nothing changed) when the level it gives is not finite
// in single precision.
[[nodiscard]] int decoder_apply_level(zlt_decoder* d, const DecoderLevel& level);

// The stats of an encoder as zlt_encoder_get_stats gives them; allocates
// nothing (the progress callback takes them after every frame).
void encoder_fill_stats(const zlt_encoder& e, zlt_encoder_stats* stats);

// The frame a program's observer sees of the frame number `number` the
// decoder has just read (sound: it passed its check), with its content when
// contents is set. The library's own and the tests' view of a frame.
void frame_view_fill(const FrameDecoder& d, const BitReader& r, const Requantizer& q,
                     uint32_t number, bool sound, bool contents, zltp_frame* out);

// The settings in force.
[[nodiscard]] inline const EncoderSettings& encoder_settings_of(const zlt_encoder* e) {
    return e->stream.settings;
}

}  // namespace zlt
