// The library's process-wide constants: every table of the codec, built
// once, and the one choice of the processor-specific kernels (the decoder's
// synthesis, the encoder's signal kernels), made once; every handle copies
// the records of its kernels. Nothing else in the library is shared between
// handles. Every handle is created after codec_init; the programs and the
// tests call it too.
#pragma once

#include "decode/synthesis.h"
#include "encode/signal_kernels.h"

// Asks for the portable kernels: effective only before the choice is made
// (the first codec_init). Returns false when the choice was already made
// differently.
bool codec_request_portable(bool portable);

// Builds the tables and makes the kernel choice, the first time; later calls
// return at once. Safe to call from several threads.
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
