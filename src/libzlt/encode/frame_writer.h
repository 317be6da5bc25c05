// The type-255 frame writer: turns the coding data of one frame (Res, MS,
// SCF, Q of both channels) into the frame body after the 16-bit length
// placeholder, choosing the end marker, the scalefactors to transmit and the
// cheapest code table of every band. Owns the scalefactor memory of the
// stream (references and refresh counters, FrameWriterState), which the
// stream encoder resets with every new stream, and the candidate tables' code
// lengths packed for the cost sums (built once, by frame_writer_tables_init).
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/bit_writer.h"
#include "format/frame_format.h"
#include "format/huffman_tables.h"

namespace zlt {

// Frames since the last absolute scalefactor after which a subband's first
// index is sent absolutely again.
inline constexpr int SCF_REFRESH_FRAMES = 32;

struct FrameWriterState {
    int8_t reference[MAX_CHANNELS][SUBBANDS];  // last index transmitted
    uint8_t refresh[MAX_CHANNELS][SUBBANDS];   // frames since the last absolute index (wraps)
};
static_assert(std::is_trivially_copyable_v<FrameWriterState>);

// Packs the code lengths of every group of candidate tables, from the built
// code tables (codec_init's list, after build_code_tables).
void frame_writer_tables_init();

// All references and counters 0 (the start value the reader assumes).
void frame_writer_reset(FrameWriterState* s);

// Writes the frame body of f into w: MAXSUB of the frame's max band (from
// max_band, or -1, down while both channels have Res 0), the resolutions with
// the end marker rule, one mid/side bit per coded band when mid_side, the
// scalefactors (SCFI, DSCF differences and escapes, refresh), and the samples
// of both channels with each band's cheapest table. Always two channels.
// Counts every code and table choice in *usage (none when usage is null).
// Returns the frame's max band.
int write_frame(BitWriter* w, FrameWriterState* s, CodeUsage* usage, int max_band, bool mid_side,
                const SubbandFrame& f);

// What a band costs in the frame, for coding choices made before the frame
// is written (the bits are those write_frame spends on it):
// band_sample_bits: the samples of one band of class r (2..21; offsets
// o[36], A - min(r)) in their cheapest coding, its selector included; 0 for
// classes 0, 1 and copies. band_scalefactor_bits: SCFI and the scalefactor
// codes of band b of channel c with indices scf (-64 for a silent third),
// against the band's memory in s as it stands before the frame.
[[nodiscard]] uint32_t band_sample_bits(const int32_t* o, int r);
[[nodiscard]] uint32_t band_scalefactor_bits(const FrameWriterState& s, int c, int b,
                                             const int8_t scf[3]);
// resolution_code_bits: the explicit code of resolution r in band b after
// the resolution previous of band b - 1 (HDR0 for band 0, a DHDR1 or DHDR
// difference or their escape after it); the end marker is not counted.
[[nodiscard]] uint32_t resolution_code_bits(int b, int previous, int r);

// The table choice among n (2..7) candidate sums, in candidate order: the
// first position after the selection procedure of the writer (ties go as
// that procedure decides: four equal sums pick index 1, sums 1, 2, 1, 1 pick
// index 3, and of two equal sums the second wins). *second receives the sum at the second position
// afterwards.
[[nodiscard]] int choose_cheapest(const uint32_t* sums, int n, uint32_t* second);

}  // namespace zlt
