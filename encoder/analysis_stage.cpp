#include "encoder/analysis_stage.h"

#include <cstdlib>
#include <cstring>

#include "common/zlt_assert.h"

namespace {

// The subband samples of one slot, its left channel's transient detection,
// the rest of the model after the detections the loop ran, then the
// reduction of the three sub-blocks to one value per signal and subband
// (largest SMR) and per line (lowest masking threshold) that the coding
// stages start from.
void analyse_slot(AnalysisStage* s, AnalysisSlot* slot) {
    const EncoderSettings& settings = *s->settings;
    for (int c = 0; c < ANALYSIS_CHANNELS; ++c)
        analysis_filterbank(settings.maxBand,
                            slot->time + c * PSY_BUFFER_SAMPLES + (PSY_BUFFER_SAMPLES - FRAME_SAMPLES),
                            &s->filterbank[c], slot->samples[c]);
    psy_detect_transients(s->model, slot->time, 0, settings.shortthr, &slot->detections);
    PsyResult* r = &slot->psy;
    psy_analyse_detected(s->model, *s->signal, slot->time, PSY_SUBBANDS - 1, settings.ans,
                         slot->detections, r);
    if (settings.ans > 0) {
        // OPT: plain comparisons (the model's values are never NaN) let the
        // compiler vectorise the lines instead of calling fmin per value.
        for (int sig = 0; sig < PSY_SIGNALS; ++sig) {
            float* lowest = r->lineThreshold[0][sig];
            for (int k = 1; k < PSY_SUBBLOCKS; ++k) {
                const float* other = r->lineThreshold[k][sig];
                for (int line = 0; line < PSY_ANS_LINES; ++line)
                    lowest[line] = other[line] < lowest[line] ? other[line] : lowest[line];
            }
        }
    }
    const int max_band = settings.maxBand;
    for (int sig = 0; sig < PSY_SIGNALS; ++sig)
        for (int sb = 0; sb <= max_band; ++sb) {
            float largest = r->smr[0][sig][sb];
            for (int k = 1; k < PSY_SUBBLOCKS; ++k) {
                const float v = r->smr[k][sig][sb];
                largest = v > largest ? v : largest;
            }
            r->smr[0][sig][sb] = largest;
        }
}

void run_worker(void* context) {
    auto* s = static_cast<AnalysisStage*>(context);
    for (uint32_t frame = 0;; ++frame) {
        stage_counter_wait(&s->filled, frame + 1);
        if (s->stopping.load(std::memory_order_acquire)) return;
        AnalysisSlot* slot = &s->slot[frame % ANALYSIS_SLOTS];
        if (slot->analyse) analyse_slot(s, slot);
        stage_counter_set(&s->analysed, frame + 1);
    }
}

}  // namespace

bool analysis_stage_may_thread() {
    const char* threads = std::getenv("ZLT_THREADS");
    if (threads != nullptr && std::strcmp(threads, "1") == 0) return false;
    return platform_cpu_count() > 1;
}

void analysis_stage_open(AnalysisStage* s, PsyModel* model, FilterbankState* filterbank,
                         const SignalParams* signal, const EncoderSettings* settings,
                         bool threaded) {
    s->filterbank = filterbank;
    stage_counter_reset(&s->filled);
    stage_counter_reset(&s->analysed);
    s->next_fill = 0;
    s->next_take = 0;
    s->stopping.store(false, std::memory_order_relaxed);
    s->model = model;
    s->signal = signal;
    s->settings = settings;
    s->worker = PlatformThread{};
    s->threaded = threaded && platform_thread_start(&s->worker, run_worker, s);
}

AnalysisSlot* analysis_stage_fill_slot(AnalysisStage* s) {
    ZLT_ASSERT(analysis_stage_pending(s) < ANALYSIS_SLOTS);
    return &s->slot[s->next_fill % ANALYSIS_SLOTS];
}

void analysis_stage_submit(AnalysisStage* s) {
    AnalysisSlot* slot = &s->slot[s->next_fill % ANALYSIS_SLOTS];
    ++s->next_fill;
    // OPT: the clear-voice detection and the right channel's transient
    // detection run here, on the loop's thread, which has the lighter share
    // of the work (coding and writing) and would wait for the rest of the
    // model otherwise; the left channel's transients balance the two.
    if (slot->analyse) {
        psy_detect_voice(*s->signal, slot->time, &slot->detections);
        psy_detect_transients(s->model, slot->time, 1, s->settings->shortthr, &slot->detections);
    }
    if (s->threaded) {
        stage_counter_set(&s->filled, s->next_fill);
        return;
    }
    if (slot->analyse) analyse_slot(s, slot);
}

uint32_t analysis_stage_pending(const AnalysisStage* s) { return s->next_fill - s->next_take; }

AnalysisSlot* analysis_stage_take(AnalysisStage* s) {
    ZLT_ASSERT(analysis_stage_pending(s) > 0);
    if (s->threaded) stage_counter_wait(&s->analysed, s->next_take + 1);
    return &s->slot[s->next_take++ % ANALYSIS_SLOTS];
}

void analysis_stage_close(AnalysisStage* s) {
    if (s->threaded) {
        // The worker finishes what it was given, then sees the stop with
        // the count after it.
        s->stopping.store(true, std::memory_order_release);
        stage_counter_set(&s->filled, s->next_fill + 1);
        platform_thread_join(&s->worker);
        s->threaded = false;
    }
    s->next_take = s->next_fill;
}
