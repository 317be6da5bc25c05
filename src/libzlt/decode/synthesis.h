// Synthesis filterbank (the polyphase filterbank of ISO/IEC 11172-3): for
// each of a frame's 36 slots, 32 subband samples become 32 output samples of
// one channel, as 16-bit samples or as floats. One set of implementations is
// chosen at start-up and called through function pointers; the portable one
// always exists. Owns nothing: the per-channel state is passed in.
//
// Every form computes the same single-precision operations in the same
// order, so every form, on every processor and in every build, gives the
// same bits: the matrixing by the same recursion, and each window sum as
// sum = D0 v0, then sum = sum + Dm vm for the terms m = 1..15 in order, every
// product and every addition rounded on its own (never fused). The 16-bit
// sample is that sum rounded to the nearest integer (ties to even) and
// clipped; the float sample is the sum times 2^-15, so rounding a float
// sample times 32768 as the 16-bit path rounds gives the 16-bit sample.
#pragma once

#include <cstdint>
#include <type_traits>

#include "decode/pcm_convert.h"
#include "format/frame_format.h"

namespace zlt {

inline constexpr int SYNTH_V_SIZE = 2112;

// Per channel, cleared at the start of every stream. offset is the write
// position of the newest 64 matrixing outputs in V: a multiple of 64 in
// 0..1088 (0 before the first slot).
struct SynthesisChannel {
    alignas(64) float V[SYNTH_V_SIZE];
    int offset;
};
static_assert(std::is_trivially_copyable_v<SynthesisChannel>);

// The subband samples of one channel and frame, band by band: y[band][slot].
using BandSamples = float[SUBBANDS][SUBBAND_SAMPLES];

// 1152 16-bit samples of one channel from y into out[0], out[stride], ...,
// out[1151 * stride] (stride = channel count >= 1), clipping through stats.
using SynthesizeFn = void (*)(int16_t* out, SynthesisChannel* channel, const BandSamples& y,
                              int stride, OverdriveStats* stats);
// Both channels of a stereo frame at once: out[2i] = left, out[2i + 1] =
// right, i = 0..1151; the same samples and statistics as the mono function
// on each channel with stride 2 (the channels' offsets may differ).
using SynthesizeStereoFn = void (*)(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                                    const BandSamples y[MAX_CHANNELS], OverdriveStats* stats);
// The same sums as floats, divided by 32768 (the 16-bit scale becomes
// -1..1; nothing is clipped), with the same layout.
using SynthesizeFloatFn = void (*)(float* out, SynthesisChannel* channel, const BandSamples& y,
                                   int stride);
using SynthesizeStereoFloatFn = void (*)(float* out, SynthesisChannel channels[MAX_CHANNELS],
                                         const BandSamples y[MAX_CHANNELS]);

// Zeroes V and the offset.
void synthesis_channel_reset(SynthesisChannel* channel);

// The plain forms every other is checked against: one slot at a time,
// scalar, the window sums of the 32 outputs one after the other.
void synth_reference(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                     OverdriveStats* stats);
void synth_reference_float(float* out, SynthesisChannel* channel, const BandSamples& y, int stride);

// The portable forms: four lanes with the compiler's vector extensions,
// which the baseline instruction set of every supported processor holds in
// one register (the plain forms where the compiler has none).
void synth_c(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
             OverdriveStats* stats);
void synth_stereo_c(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                    const BandSamples y[MAX_CHANNELS], OverdriveStats* stats);
void synth_float_c(float* out, SynthesisChannel* channel, const BandSamples& y, int stride);
void synth_stereo_float_c(float* out, SynthesisChannel channels[MAX_CHANNELS],
                          const BandSamples y[MAX_CHANNELS]);

// The forms of the filterbank: portable (on every processor), SSE2 (the
// portable kernels built for SSE2), AVX2 (eight lanes) and AVX-512 (sixteen
// lanes). The last three exist on x86-64 only. All give the same bits.
enum class SynthesisForm : uint8_t { portable, sse2, avx2, avx512 };
inline constexpr SynthesisForm SYNTHESIS_FORMS[] = {SynthesisForm::portable, SynthesisForm::sse2,
                                                    SynthesisForm::avx2, SynthesisForm::avx512};

struct SynthesisFunctions {
    SynthesizeFn mono;  // nullptr: the form is not available
    SynthesizeStereoFn stereo;
    SynthesizeFloatFn mono_float;
    SynthesizeStereoFloatFn stereo_float;
};

// The functions of `form` when this build has it and the processor can run
// it (cpu_features), else all nullptr.
[[nodiscard]] SynthesisFunctions synthesis_functions(SynthesisForm form);

// The form for this processor: the widest available one (AVX-512, AVX2,
// SSE2, portable), or the portable one when portable_only.
[[nodiscard]] SynthesisForm select_synthesis_form(bool portable_only);

// The form's name: "portable", "sse2", "avx2", "avx512".
[[nodiscard]] const char* synthesis_form_name(SynthesisForm form);

}  // namespace zlt
