#include "runtime/codec_init.h"

#include <atomic>

#include "decode/frame_decoder.h"
#include "decode/legacy_codes.h"
#include "encode/allocation.h"
#include "encode/analysis_filterbank.h"
#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/quantize.h"
#include "encode/quantizer_tables.h"
#include "format/huffman_tables.h"

namespace {

// 0: not asked, 1: portable asked; read once by the choice.
std::atomic<int> g_portable_request{0};
std::atomic<bool> g_chosen{false};

KernelChoice g_choice;

void build_everything() {
    build_code_tables();
    (void)build_legacy_code_tables();
    frame_decoder_tables_init();  // after the code tables
    fft_tables_init();
    init_fast_trig_tables();
    init_filterbank_tables();
    allocation_tables_init();
    quantizer_tables_init();
    noise_shaping_init();
    (void)hann_windows();

    const bool portable = g_portable_request.load() != 0;
    g_choice.synthesis = select_synthesis_form(portable);
    g_choice.synthesis_functions = synthesis_functions(g_choice.synthesis);
    if (g_choice.synthesis_functions.mono == nullptr) {
        g_choice.synthesis = SynthesisForm::portable;
        g_choice.synthesis_functions = synthesis_functions(SynthesisForm::portable);
    }
    g_choice.signal = select_signal_form(portable);
    g_choice.signal_kernels = signal_kernels(g_choice.signal);
    g_chosen.store(true);
}

}  // namespace

bool codec_request_portable(bool portable) {
    if (g_chosen.load()) return (g_portable_request.load() != 0) == portable;
    g_portable_request.store(portable ? 1 : 0);
    return true;
}

void codec_init() {
    // The initialisation of a local static is thread-safe: one thread
    // builds, the others wait for it.
    static const bool done = (build_everything(), true);
    (void)done;
}

const KernelChoice& codec_kernels() {
    return g_choice;
}
