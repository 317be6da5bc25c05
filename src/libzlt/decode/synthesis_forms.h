// The processor-specific synthesis forms (x86-64 only, each in a file built
// for its own instruction set). Called only through select_synthesis and
// synthesis_form, which check the processor first.
#pragma once

#include "decode/synthesis.h"

// SSE2: the portable kernels built for SSE2; the same bits as synth_c.
void synth_sse2(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                int stride, OverdriveStats* stats);
void synth_stereo_sse2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS],
                       OverdriveStats* stats);

// AVX2 + FMA: matrixing eight slots at once (the same bits as synth_c's),
// window sums eight outputs wide with fused multiply-adds (within one unit
// of synth_c's samples).
void synth_avx2(int16_t* out, SynthesisChannel* channel, const float Y[SUBBAND_SAMPLES][SUBBANDS],
                int stride, OverdriveStats* stats);
void synth_stereo_avx2(int16_t* out, SynthesisChannel channels[MAX_CHANNELS],
                       const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS],
                       OverdriveStats* stats);
