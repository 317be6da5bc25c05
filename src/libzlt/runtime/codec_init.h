// The library's process-wide constants: every table of the codec, built
// once, and the one choice of the processor-specific kernels (the decoder's
// synthesis, the encoder's signal kernels), made once; every handle copies
// the records of its kernels. Nothing else in the library is shared between
// handles. Every handle is created after codec_init; the programs and the
// tests call it too.
#pragma once

#include "decode/synthesis.h"
#include "encode/signal_kernels.h"

namespace zlt {

// Asks for the portable kernels: effective only before the choice is made
// (the first codec_init). Returns false when the choice was already made
// differently.
bool codec_request_portable(bool portable);

// Builds the tables and makes the kernel choice, the first time; later calls
// return at once. Safe to call from several threads. The tables are built in
// one list (codec_init.cpp), each by its module's builder, in this order:
//   format:   the 41 code tables; the code lookups of versions 4..7
//   decode:   the frame decoder's two-code lookups (from the code tables)
//   encode:   the FFT's twiddles and bit reversal; the fast arctangent and
//             cosine; the Hann analysis windows; the analysis filterbank's
//             matrixing and window; the scalefactor gains and raise costs;
//             the quantizer steps; the noise-shaping cosines; the frame
//             writer's candidate code lengths (from the code tables)
// then the kernels are chosen (processor detection: cpu_features).
void codec_init();

// The kernels chosen (after codec_init).
struct KernelChoice {
    SynthesisForm synthesis;
    SynthesisFunctions synthesis_functions;
    // The encoder's FFT, spectra, model kernels, clear-voice detection and
    // analysis filterbank, in one form.
    SignalForm signal;
    SignalKernels signal_kernels;
};
[[nodiscard]] const KernelChoice& codec_kernels();

}  // namespace zlt
