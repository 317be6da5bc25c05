// The processor-specific synthesis forms (x86-64 only, each in a file built
// for its own instruction set). Called only through synthesis_functions,
// which checks the processor first. Each has the contract of the portable
// form of the same name (synthesis.h) and gives the same bits.
#pragma once

#include "decode/synthesis.h"

namespace zlt {

// SSE2: the portable kernels (four lanes) built for SSE2.
void synth_sse2(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                OverdriveStats* stats);
void synth_stereo_sse2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const BandSamples y[MAX_CHANNELS], OverdriveStats* stats);
void synth_float_sse2(float* out, SynthesisChannel* channel, const BandSamples& y, int stride);
void synth_stereo_float_sse2(float* out, SynthesisChannel channels[MAX_CHANNELS],
                             const BandSamples y[MAX_CHANNELS]);

// AVX2: the same kernels eight lanes wide (matrixing eight slots at once,
// window sums of eight outputs per vector).
void synth_avx2(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                OverdriveStats* stats);
void synth_stereo_avx2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const BandSamples y[MAX_CHANNELS], OverdriveStats* stats);
void synth_float_avx2(float* out, SynthesisChannel* channel, const BandSamples& y, int stride);
void synth_stereo_float_avx2(float* out, SynthesisChannel channels[MAX_CHANNELS],
                             const BandSamples y[MAX_CHANNELS]);

// AVX-512 (F and BW): sixteen lanes wide.
void synth_avx512(int16_t* out, SynthesisChannel* channel, const BandSamples& y, int stride,
                  OverdriveStats* stats);
void synth_stereo_avx512(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                         const BandSamples y[MAX_CHANNELS], OverdriveStats* stats);
void synth_float_avx512(float* out, SynthesisChannel* channel, const BandSamples& y, int stride);
void synth_stereo_float_avx512(float* out, SynthesisChannel channels[MAX_CHANNELS],
                               const BandSamples y[MAX_CHANNELS]);

}  // namespace zlt
