// The psychoacoustic analysis of zltcoder's frame loop, run a few frames
// ahead of the coding on a thread of its own together with the analysis
// filterbank (the clear-voice detection and the right channel's transient
// detection stay on the loop's thread, for balance). The loop copies each
// frame's time buffers into a slot of a ring and hands it over; the worker
// runs the model on it and reduces the sub-blocks to what the coding stages
// start from; the loop takes the slot back, in frame order, to code it. The model
// runs on the frames in their order either way, so the stream is the same
// bits whether the worker runs or the loop does the analysis itself (one
// processor, a thread that cannot start, ZLT_THREADS=1).
//
// Owns the ring and the worker; the model, its parameters and the settings
// belong to the driver and are not touched by it while a run is open.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/stage_counter.h"
#include "encoder/options.h"
#include "encoder/signal/analysis_filterbank.h"
#include "encoder/signal/coding_frame.h"
#include "encoder/signal/psy_model.h"
#include "encoder/signal/signal_params.h"
#include "platform/threads.h"

inline constexpr int ANALYSIS_CHANNELS = 2;
inline constexpr int ANALYSIS_BUFFER_FLOATS = ANALYSIS_CHANNELS * PSY_BUFFER_SAMPLES;
// Frames in flight between the loop and the worker, the one being filled
// included.
inline constexpr uint32_t ANALYSIS_SLOTS = 8;

struct AnalysisSlot {
    // The frame's time buffers as the model and the filterbank read them:
    // per channel 640 samples of history, then the frame's 1152.
    alignas(64) float time[ANALYSIS_BUFFER_FLOATS];
    bool analyse;  // false for digital silence: no model, an empty frame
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
    StageCounter filled;    // frames handed to the analysis
    StageCounter analysed;  // frames whose analysis is done
    uint32_t next_fill;     // the frame the loop fills next
    uint32_t next_take;     // the frame the loop takes back next
    bool threaded;
    std::atomic<bool> stopping;  // set with the last count: the worker returns
    PlatformThread worker;
    PsyModel* model;
    FilterbankState* filterbank;  // one per channel
    const SignalParams* signal;
    const EncoderSettings* settings;
};

// Whether the analysis may run on a thread of its own: more than one
// processor and no ZLT_THREADS=1 in the environment.
[[nodiscard]] bool analysis_stage_may_thread();

// Opens a run over `model` (set up for the file) and the filterbank memories
// of both channels with the file's parameters and settings, on a worker
// thread when `threaded` and one can start.
void analysis_stage_open(AnalysisStage* s, PsyModel* model, FilterbankState* filterbank,
                         const SignalParams* signal, const EncoderSettings* settings,
                         bool threaded);

// The slot of the next frame to fill; at most ANALYSIS_SLOTS - 1 frames may
// be handed over and not yet taken back when it is asked for.
[[nodiscard]] AnalysisSlot* analysis_stage_fill_slot(AnalysisStage* s);

// Hands the filled slot over (analyses it at once when not threaded).
void analysis_stage_submit(AnalysisStage* s);

// Frames handed over and not yet taken back.
[[nodiscard]] uint32_t analysis_stage_pending(const AnalysisStage* s);

// The oldest frame handed over, once analysed; it stays valid until the
// next call of analysis_stage_take, which releases it.
[[nodiscard]] AnalysisSlot* analysis_stage_take(AnalysisStage* s);

// Ends the run (frames not taken back are dropped) and joins the worker.
void analysis_stage_close(AnalysisStage* s);
