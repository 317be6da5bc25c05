// The psychoacoustic analysis of zltcoder's frame loop and its analysis
// filterbank, run a few frames ahead of the coding on threads of their own.
// The loop copies each frame's time buffers into a slot of a ring and hands
// it over; with three threads a detector worker runs the clear-voice and
// transient detection and the filterbank on it and a model worker the rest
// of the model; with two, the loop runs the clear-voice detection and the
// right channel's transients itself and one worker the rest; the loop then
// takes the slot back, in frame order, to code it. Every part runs on the
// frames in their order, so the stream is the same bits however many
// threads run (one processor, a thread that cannot start, ZLT_THREADS=1:
// the loop alone).
//
// Owns the ring and the worker; the model, its parameters and the settings
// belong to the driver and are not touched by it while a run is open.
#pragma once

#include <atomic>
#include <cstdint>

#include "encode/analysis_filterbank.h"
#include "encode/coding_frame.h"
#include "encode/encoder_settings.h"
#include "encode/psy_model.h"
#include "encode/signal_kernels.h"
#include "encode/signal_params.h"
#include "platform/stage_counter.h"
#include "platform/threads.h"

namespace zlt {

inline constexpr int ANALYSIS_CHANNELS = 2;
inline constexpr int ANALYSIS_BUFFER_FLOATS = ANALYSIS_CHANNELS * PSY_BUFFER_SAMPLES;
// Frames in flight between the loop and the workers, the one being filled
// included.
inline constexpr uint32_t ANALYSIS_SLOTS = 16;
// Frames a stage hands on between two wakes of a thread that waits for it.
// OPT: a thread that ran dry sleeps until a batch is ready (or until the
// thread it waits for must wait itself) instead of being woken for every
// frame: the wakes, and the caches moving between the processors with them,
// cost more processor time than the threads saved.
inline constexpr uint32_t ANALYSIS_WAKE_BATCH = 8;

struct AnalysisSlot {
    // The frame's time buffers as the model and the filterbank read them:
    // per channel 640 samples of history, then the frame's 1152.
    alignas(64) float time[ANALYSIS_BUFFER_FLOATS];
    bool analyse;              // false for digital silence: no model, an empty frame
    PsyDetections detections;  // the model's detectors on the frame
    // The frame's subband samples from the analysis filterbank, per channel
    // subband-major as the coding frame holds them.
    float samples[ANALYSIS_CHANNELS][SUBBANDS * SUBBAND_SAMPLES];
    // The model's results, sub-block 0 holding the largest SMR of the three
    // per signal and subband and, with noise shaping, the lowest line
    // threshold.
    PsyResult psy;
};

struct AnalysisStage {
    AnalysisSlot slot[ANALYSIS_SLOTS];
    StageCounter filled;         // frames handed to the analysis
    StageCounter detected;       // frames the detector worker is done with (three threads)
    StageCounter analysed;       // frames whose analysis is done
    uint32_t next_fill;          // the frame the loop fills next
    uint32_t next_take;          // the frame the loop takes back next
    int threads;                 // 1..3, the loop's own included
    std::atomic<bool> stopping;  // set with the last count: the workers return
    PlatformThread worker;       // the model
    PlatformThread detector;     // the detectors and the filterbank (three threads)
    PsyModel* model;
    FilterbankState* filterbank;   // one per channel
    const SignalKernels* kernels;  // of the filterbank
    const SignalParams* signal;
    const EncoderSettings* settings;
};

// Opens a run over `model` (set up for the file) and the filterbank memories
// of both channels, filtered by the kernels' filterbank, with the file's
// parameters and settings, on `threads` threads (1..3, the loop's included)
// when the workers can start, else on the loop's alone.
void analysis_stage_open(AnalysisStage* s, PsyModel* model, FilterbankState* filterbank,
                         const SignalKernels* kernels, const SignalParams* signal,
                         const EncoderSettings* settings, int threads);

// The slot of the next frame to fill; at most ANALYSIS_SLOTS - 1 frames may
// be handed over and not yet taken back when it is asked for.
[[nodiscard]] AnalysisSlot* analysis_stage_fill_slot(AnalysisStage* s);

// Hands the filled slot over (analyses it at once on the loop's thread alone).
void analysis_stage_submit(AnalysisStage* s);

// Frames handed over and not yet taken back.
[[nodiscard]] uint32_t analysis_stage_pending(const AnalysisStage* s);

// The oldest frame handed over, once analysed; it stays valid until the
// next call of analysis_stage_take, which releases it.
[[nodiscard]] AnalysisSlot* analysis_stage_take(AnalysisStage* s);

// Ends the run (frames not taken back are dropped) and joins the worker.
void analysis_stage_close(AnalysisStage* s);

}  // namespace zlt
