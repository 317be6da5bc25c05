// Synthesis filterbank (the polyphase filterbank of ISO/IEC 11172-3): for
// each of a frame's 36 slots, 32 subband samples become 32 output samples of
// one channel, converted to 16 bits. One implementation is chosen at start-up
// and called through a function pointer; the portable one always exists.
// Owns nothing: the per-channel state is passed in.
#pragma once

#include <cstdint>
#include <type_traits>

#include "decode/pcm_convert.h"
#include "format/frame_format.h"

inline constexpr int SYNTH_V_SIZE = 2112;

// Per channel, cleared at the start of every stream. offset is the write
// position of the newest 64 matrixing outputs in V: a multiple of 64 in
// 0..1088 (0 before the first slot).
struct SynthesisChannel {
    alignas(32) float V[SYNTH_V_SIZE];
    int offset;
};
static_assert(std::is_trivially_copyable_v<SynthesisChannel>);

// Produces 1152 samples of one channel from Y (36 slots x 32 bands) into
// out[0], out[stride], ..., out[1151 * stride] (stride = channel count >= 1),
// converting through stats. Results of all forms agree except for rare
// samples whose sum lies within a float step of .5 (one unit).
using SynthesizeFn = void (*)(int16_t* out, SynthesisChannel* channel,
                              const float Y[SUBBAND_SAMPLES][SUBBANDS], int stride,
                              OverdriveStats* stats);

// Zeroes V and the offset.
void synthesis_channel_reset(SynthesisChannel* channel);

// The portable implementation: single-precision float, no processor
// extensions beyond the baseline.
void synth_c(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
             int stride, OverdriveStats* stats);

// The plain form synth_c is checked against: one slot at a time, the window
// sums of all 32 outputs together. Its outputs are bit-identical to synth_c's.
void synth_reference(int16_t* out, SynthesisChannel* channel,
                     const float Y[SUBBAND_SAMPLES][SUBBANDS], int stride, OverdriveStats* stats);

// The filterbank's outputs before their rounding to 16 bits, divided by
// 32768 (the 16-bit scale becomes -1..1; nothing is clipped), into out[0],
// out[stride], ..., out[1151 * stride]. The matrixing is every form's, so a
// channel may be synthesised by a 16-bit form and by this one in turn; the
// sums are synth_reference's.
void synth_float(float* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                 int stride);

// Both channels of a stereo frame at once: out[2i] = left, out[2i + 1] =
// right, i = 0..1151; the same samples and statistics as synth_c on each
// channel with stride 2 (the channels' offsets may differ).
using SynthesizeStereoFn = void (*)(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                                    const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS],
                                    OverdriveStats* stats);
void synth_stereo_c(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                    const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS], OverdriveStats* stats);

// The forms of the filterbank: portable (synth_c, synth_stereo_c, on every
// processor), SSE2 (the portable kernels built for SSE2: the same bits) and
// AVX2 with fused multiply-adds (the matrixing bit for bit, the window sums
// fused: samples within one unit of the portable ones). The last two exist
// on x86-64 only.
enum class SynthesisForm : uint8_t { portable, sse2, avx2_fma };

struct SynthesisFunctions {
    SynthesizeFn mono;  // nullptr: the form is not available
    SynthesizeStereoFn stereo;
};

// The functions of `form` when this build has it and the processor can run
// it (cpu_features), else both nullptr.
[[nodiscard]] SynthesisFunctions synthesis_functions(SynthesisForm form);

// The form for this processor: the widest available one (AVX2 + FMA, then
// SSE2, then portable), or the portable one when portable_only.
[[nodiscard]] SynthesisForm select_synthesis_form(bool portable_only);
