#include "runtime/codec_init.h"

#include <atomic>

#include "decode/frame_decoder.h"
#include "decode/legacy_codes.h"
#include "encode/allocation.h"
#include "encode/analysis_filterbank.h"
#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/frame_writer.h"
#include "encode/quantize.h"
#include "encode/quantizer_tables.h"
#include "format/huffman_tables.h"

namespace zlt {

namespace {

// 0: not asked, 1: portable asked; read once by the choice.
std::atomic<int> g_portable_request{0};
std::atomic<bool> g_chosen{false};

KernelChoice g_choice;

// The one list: every table of the library that is computed rather than
// written out as constants, in an order that builds each one after the
// tables it is derived from. Nothing in the library builds a table anywhere
// else, lazily or otherwise.
void build_tables() {
    // The stream format.
    build_code_tables();               // the 41 code tables, reader and writer forms
    (void)build_legacy_code_tables();  // versions 4..7: their code lists' lookups
    // Decoding.
    frame_decoder_tables_init();  // two-code lookups, from the code tables
    // Encoding: the signal path.
    fft_tables_init();         // twiddles and bit reversal
    init_fast_trig_tables();   // the model's arctangent and cosine
    analysis_windows_init();   // the Hann windows of every file's reset
    init_filterbank_tables();  // matrixing and the reversed window
    // Encoding: the coding stages.
    allocation_tables_init();    // scalefactor gains and raise costs
    quantizer_tables_init();     // steps and offsets of the classes
    noise_shaping_init();        // the shaping design's cosines
    frame_writer_tables_init();  // candidate code lengths, from the code tables
}

void build_everything() {
    build_tables();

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

}  // namespace zlt
