#include "encode/analysis_stage.h"

#include "runtime/zlt_assert.h"

namespace zlt {

namespace {

// The parts of a slot's analysis, in the order they run on it. Each
// channel's transient detector and filterbank memory run frame by frame, so
// every part always runs on the same thread for a run.
// A: the clear-voice detection and the right channel's transients.
void detect_voice_and_right(AnalysisStage* s, AnalysisSlot* slot) {
    psy_detect_voice(s->model->cfg, *s->signal, slot->time, &slot->detections);
    psy_detect_transients(s->model, slot->time, 1, &slot->detections);
}

// B: the subband samples of both channels and the left channel's transients.
void filter_and_detect_left(AnalysisStage* s, AnalysisSlot* slot) {
    const EncoderSettings& settings = *s->settings;
    for (int c = 0; c < ANALYSIS_CHANNELS; ++c)
        s->kernels->analysis_filterbank(
            settings.maxBand,
            slot->time + c * PSY_BUFFER_SAMPLES + (PSY_BUFFER_SAMPLES - FRAME_SAMPLES),
            &s->filterbank[c], slot->samples[c]);
    psy_detect_transients(s->model, slot->time, 0, &slot->detections);
}

// C: the rest of the model after the detections, then the reduction of the
// three sub-blocks to one value per signal and subband (largest SMR) and
// per line (lowest masking threshold) that the coding stages start from.
void analyse_detected(AnalysisStage* s, AnalysisSlot* slot) {
    const EncoderSettings& settings = *s->settings;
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

bool stopping(const AnalysisStage* s) {
    return s->stopping.load(std::memory_order_acquire);
}

// Three threads: the detector worker runs A and B on every frame handed
// over, the model worker C after it.
void run_detector(void* context) {
    auto* s = static_cast<AnalysisStage*>(context);
    for (uint32_t frame = 0;; ++frame) {
        stage_counter_wait(&s->filled, frame + 1, &s->detected);
        if (stopping(s)) {
            // The model worker may wait for this frame: let it see the stop.
            stage_counter_set(&s->detected, frame + 1);
            stage_counter_flush(&s->detected);
            return;
        }
        AnalysisSlot* slot = &s->slot[frame % ANALYSIS_SLOTS];
        if (slot->analyse) {
            detect_voice_and_right(s, slot);
            filter_and_detect_left(s, slot);
        }
        stage_counter_set(&s->detected, frame + 1);
    }
}

// The model worker: C after the detector worker, or (two threads) B and C
// after the loop ran A.
void run_model(void* context) {
    auto* s = static_cast<AnalysisStage*>(context);
    const bool after_detector = s->threads == 3;
    for (uint32_t frame = 0;; ++frame) {
        stage_counter_wait(after_detector ? &s->detected : &s->filled, frame + 1, &s->analysed);
        if (stopping(s)) return;
        AnalysisSlot* slot = &s->slot[frame % ANALYSIS_SLOTS];
        if (slot->analyse) {
            if (!after_detector) filter_and_detect_left(s, slot);
            analyse_detected(s, slot);
        }
        stage_counter_set(&s->analysed, frame + 1);
    }
}

}  // namespace

void analysis_stage_open(AnalysisStage* s, PsyModel* model, FilterbankState* filterbank,
                         const SignalKernels* kernels, const SignalParams* signal,
                         const EncoderSettings* settings, int threads) {
    s->filterbank = filterbank;
    s->kernels = kernels;
    stage_counter_reset(&s->filled, ANALYSIS_WAKE_BATCH);
    stage_counter_reset(&s->detected, ANALYSIS_WAKE_BATCH);
    stage_counter_reset(&s->analysed, ANALYSIS_WAKE_BATCH);
    s->next_fill = 0;
    s->next_take = 0;
    s->stopping.store(false, std::memory_order_relaxed);
    s->model = model;
    s->signal = signal;
    s->settings = settings;
    s->detector = PlatformThread{};
    s->worker = PlatformThread{};
    s->threads = 1;
    if (threads >= 2) {
        s->threads = threads >= 3 ? 3 : 2;
        if (!platform_thread_start(&s->worker, run_model, s)) {
            s->threads = 1;
        } else if (s->threads == 3 && !platform_thread_start(&s->detector, run_detector, s)) {
            // WATCHOUT: the model worker already waits for detections that
            // will not come; stop it and go on with the loop alone.
            s->stopping.store(true, std::memory_order_release);
            stage_counter_set(&s->detected, 1);
            stage_counter_flush(&s->detected);
            platform_thread_join(&s->worker);
            s->stopping.store(false, std::memory_order_relaxed);
            stage_counter_reset(&s->detected, ANALYSIS_WAKE_BATCH);
            s->threads = 1;
        }
    }
}

AnalysisSlot* analysis_stage_fill_slot(AnalysisStage* s) {
    ZLT_ASSERT(analysis_stage_pending(s) < ANALYSIS_SLOTS);
    return &s->slot[s->next_fill % ANALYSIS_SLOTS];
}

void analysis_stage_submit(AnalysisStage* s) {
    AnalysisSlot* slot = &s->slot[s->next_fill % ANALYSIS_SLOTS];
    ++s->next_fill;
    if (s->threads == 3) {
        stage_counter_set(&s->filled, s->next_fill);
        return;
    }
    // OPT: with two threads the clear-voice detection and the right
    // channel's transients run here, on the loop's thread, which has the
    // lighter share of the work (coding and writing) and would wait for the
    // rest of the model otherwise.
    if (slot->analyse) detect_voice_and_right(s, slot);
    if (s->threads == 2) {
        stage_counter_set(&s->filled, s->next_fill);
        return;
    }
    if (slot->analyse) {
        filter_and_detect_left(s, slot);
        analyse_detected(s, slot);
    }
}

uint32_t analysis_stage_pending(const AnalysisStage* s) {
    return s->next_fill - s->next_take;
}

AnalysisSlot* analysis_stage_take(AnalysisStage* s) {
    ZLT_ASSERT(analysis_stage_pending(s) > 0);
    if (s->threads > 1) stage_counter_wait(&s->analysed, s->next_take + 1, &s->filled);
    return &s->slot[s->next_take++ % ANALYSIS_SLOTS];
}

void analysis_stage_close(AnalysisStage* s) {
    if (s->threads > 1) {
        // The workers finish what they were given, then see the stop with
        // the count after it.
        s->stopping.store(true, std::memory_order_release);
        stage_counter_set(&s->filled, s->next_fill + 1);
        stage_counter_flush(&s->filled);
        if (s->threads == 3) platform_thread_join(&s->detector);
        platform_thread_join(&s->worker);
        s->threads = 1;
    }
    s->next_take = s->next_fill;
}

}  // namespace zlt
