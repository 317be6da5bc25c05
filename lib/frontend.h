// What the programs built from this tree (zltplay, zltcoder) reach of the
// library besides its C API: the hooks that keep their own features exactly
// as they were (the player's analysis reports and noise generator carried
// from stream to stream, its tag display; the encoder's settings record,
// its input blocks with their silence marks, the table report's counts).
// Not installed; nothing here is exported from the shared library.
#pragma once

#include "common/stream_header.h"
#include "common/tag_reader.h"
#include "decoder/core/frame_decoder.h"
#include "lib/decoder_stream.h"
#include "zlt/zlt.h"

// ---- decoders ----

// Calls observer after every frame the decoder reads (see FrameObserver).
void frontend_set_frame_observer(zlt_decoder* decoder, FrameObserver observer, void* user);

// The noise generator's registers now, and a start from given registers
// (before the first read), so that a run of streams goes on with one
// generator.
[[nodiscard]] NoiseRegisters frontend_noise(const zlt_decoder* decoder);
void frontend_set_noise(zlt_decoder* decoder, NoiseRegisters noise);

// The output level as zlt_decoder_set_gain sets it, taking any float (the
// player's level options are checked by the player).
void frontend_set_gain(zlt_decoder* decoder, float gain);

// The tag as the player shows it; nullptr when the stream has none.
[[nodiscard]] const TagInfo* frontend_tag_info(const zlt_decoder* decoder);

// The stream's header as parsed.
[[nodiscard]] const StreamHeader& frontend_header(const zlt_decoder* decoder);
