// The per-file driver. One input goes through: fill the ring, identify the
// first bytes (foreign formats are named and refused; ID3v2 tags in front of
// a stream are skipped by seeking past them), parse and validate the header,
// show the tag at the end of the input and the summary line, set the decoder
// up for the stream at the level replay gain and clipping prevention give,
// then decode frame by frame into an output block of whole frames that is
// written when full and at the end (each frame also into the analysis
// reports when any are selected).
//
// Sample bookkeeping, in sample frames: the synthesis output lags the stream
// by CODEC_DELAY_SAMPLES, so `skip` starts at start + 481 and counts down
// while frames go by; whole frames before the start are parsed but not
// synthesised. The last counted frame holds only LastFrameLength valid
// samples, which come out of the filterbank 481 samples late: when they run
// past the end of the last frame's output block, one more frame (the tail
// frame of a gapless stream, or silence) is synthesised for the rest.
//
// The frame loop runs as two stages. The main thread reads, parses and
// requantizes each frame and hands its subband samples with a command
// (synthesise or not, which samples to keep, or the final flush) through a
// ring of slots to an output stage that synthesises, collects the output
// block and writes it. The output stage runs on a worker thread started per
// stream, or inline on the main thread (one processor, no thread, or
// ZLT_THREADS=1); the commands and so the output are the same either way.
// Type-255 streams without analysis reports, when threaded, put a sample
// stage between the two (see there): the main thread parses only the side
// info, a second worker decodes the samples.
#include "decoder/decode_file.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/codec_messages.h"
#include "common/console_writer.h"
#include "common/frame_format.h"
#include "common/program_env.h"
#include "common/stage_counter.h"
#include "common/stream_header.h"
#include "common/time_format.h"
#include "decoder/core/frame_decoder.h"
#include "decoder/core/pcm_convert.h"
#include "decoder/core/requantize.h"
#include "decoder/core/synthesis.h"
#include "decoder/options.h"
#include "decoder/pcm_sink.h"
#include "decoder/replay_gain.h"
#include "decoder/reports.h"
#include "decoder/tag_display.h"
#include "lib/codec_init.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

constexpr uint32_t DEFAULT_RATE_HZ = 44100;
constexpr int DEFAULT_CHANNELS = 2;

// No limit on the duration, in sample frames.
constexpr uint64_t UNLIMITED_FRAMES = 1'000'000'000'000'000'000ULL;
constexpr double MAX_SAMPLE_FRAMES = 1e18;

// ID3v2: "ID3", major version 1..4, revision, flags, 4 syncsafe size bytes.
constexpr int ID3V2_HEADER_BYTES = 10;
constexpr int ID3V2_FOOTER_BYTES = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;
// Tags skipped in a row before the input is given up.
constexpr int MAX_ID3V2_TAGS = 64;
constexpr int ID3V2_PAUSE_MS = 1000;

constexpr int UNKNOWN_TYPE_PAUSE_MS = 5000;

// Bits of the valid-length field after the last frame of versions 6 and 7.
constexpr int LAST_LENGTH_BITS = 11;

struct Session {
    uint32_t rate_hz;
    int channels;
};

Session g_session = {DEFAULT_RATE_HZ, DEFAULT_CHANNELS};

// The decoder state of the program, reused for every file. While a frame
// loop runs, the main thread owns the reader, the frame decoder (but for the
// noise state while a sample stage holds it) and the requantizer; the output
// stage owns the synthesis channels, the output block and the overdrive
// statistics.
BitReader g_reader;
FrameDecoder g_decoder;
Requantizer g_requant;
SynthesisChannel g_synth_channels[MAX_CHANNELS];

// The output block: whole frames of interleaved 16-bit samples, synthesised
// in place and written when the next frame would not fit. The frame being
// decoded is synthesised at g_pcm + g_pcm_used (its slot); only the samples
// a frame commits stay, so a frame that is synthesised but not written (the
// one before the start, the last frame before the tail) leaves nothing.
// OPT: one write per block instead of one per 4.6 KiB frame: small writes
// into the page cache cost more than the decoding itself, and the cost per
// byte keeps falling up to blocks of a few hundred KiB. 56 stereo frames are
// 258048 bytes (63 pages); mono blocks hold 112 frames.
// The sound device keeps one frame per block, its playing buffers' unit.
constexpr int OUTPUT_BLOCK_SAMPLES = 56 * FRAME_SAMPLES * MAX_CHANNELS;
alignas(64) int16_t g_pcm[OUTPUT_BLOCK_SAMPLES];
int g_pcm_used = 0;   // committed samples (all channels) not yet written
int g_pcm_limit = 0;  // samples a block holds for this output and stream
OverdriveStats g_overdrive;
TagInfo g_tag;
SynthesizeFn g_synthesize = nullptr;
SynthesizeStereoFn g_synthesize_stereo = nullptr;
bool g_decoder_ready = false;

void real_pause(int milliseconds) {
    if (std::getenv("ZLT_NO_WAIT") != nullptr) return;
    platform_sleep_ms(milliseconds);
}

DecodePause g_pause = real_pause;

void ensure_ready() {
    if (!g_decoder_ready) decode_init();
}

// --- identification ------------------------------------------------------

enum class Identity : int8_t {
    foreign,       // refused with its name
    id3v2,         // a tag in front of the stream
    stream,        // a ZLT header for parse_stream_header
    zlt_other,     // "ZLQ" with an unsupported type byte
};

struct Magic {
    uint8_t bytes[4];
    int length;
    const char* name;  // nullptr: a ZLT stream
};

// Matched against the first four bytes, in this order.
constexpr Magic MAGICS[] = {
    {{'L', 'P', 'A', 'C'}, 4, "LPAC"},
    {{0x7F, 0xFE, 0x80, 0x01}, 4, "Digital Theater System"},
    {{'S', 'Z', 0x0A, 0x04}, 4, "szip"},
    {{'M', 'A', 'C', ' '}, 4, "Monkey's Audio"},
    {{'R', 'K', 'A', '7'}, 4, "RKAU"},
    {{'Z', 'L', 'Q', 0x07}, 4, nullptr},
    {{'Z', 'L', 'Q', 0x17}, 4, nullptr},
    {{'a', 'j', 'k', 'g'}, 4, "Shorten"},
    {{'A', 'D', 'I', 'F'}, 4, "AAC Audio Data Interchange Format"},
    {{'f', 'L', 'a', 'C'}, 4, "FLAC"},
    {{'R', 'I', 'F', 'F'}, 4, "Microsoft WAVE"},
    {{'O', 'g', 'g', 'S'}, 4, "Ogg Stream"},
    {{0x00, 0x00, 0x01, 0xBA}, 4, "MPEG system stream/VOB"},
    {{0x30, 0x26, 0xB2, 0x75}, 4, "MS Windows Media Audio"},
    {{'.', 'r', 'a', 'y'}, 4, "Real Audio"},
    {{'Z', 'L', 'Q', 0xFF}, 4, nullptr},
    {{0x0B, 0x77, 0, 0}, 2, "AC3/Dolby Digital"},
};

Identity identify(const uint8_t* b, const char** name) {
    *name = nullptr;
    if (b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] >= 1 && b[3] <= 4) return Identity::id3v2;
    for (const Magic& m : MAGICS) {
        if (std::memcmp(b, m.bytes, static_cast<size_t>(m.length)) != 0) continue;
        if (m.name == nullptr) return Identity::stream;
        *name = m.name;
        return Identity::foreign;
    }
    if (b[0] == 'Z' && b[1] == 'L' && b[2] == 'Q') return Identity::zlt_other;
    if (b[0] == 0xFF) {
        // Frame sync plus layer bits: 11 = layer 1, 10 = layer 2, 01 = layer 3.
        const uint8_t layer = b[1] & 0xE6;
        if (layer == 0xE6) *name = "MPEG Layer 1";
        if (layer == 0xE4) *name = "MPEG Layer 2";
        if (layer == 0xE2) *name = "MPEG Layer 3";
        if (*name != nullptr) return Identity::foreign;
    }
    return Identity::stream;  // versions 4..6 have no magic; the parser decides
}

// Length in bytes of the ID3v2 tag whose 10-byte header is at b: header,
// 28-bit syncsafe size (bytes 6..9, seven bits each, byte 6 first), and the
// footer when flagged. 0 when a size byte has its top bit set (no valid tag).
uint64_t id3v2_length(const uint8_t* b) {
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if ((b[i] & 0x80) != 0) return 0;
        size = size << 7 | b[i];
    }
    uint64_t length = ID3V2_HEADER_BYTES + size;
    if ((b[5] & ID3V2_FOOTER_FLAG) != 0) length += ID3V2_FOOTER_BYTES;
    return length;
}

// The ring is cleared before every fill, so that bytes of an earlier file
// never stand in for data a short input does not have.
void fill(const DecodeInput& in) {
    reader_init(&g_reader);
    std::memset(g_reader.ring, 0, sizeof g_reader.ring);
    reader_fill(&g_reader, in.source);
}

// --- header validation ---------------------------------------------------


// --- decoding ------------------------------------------------------------

bool known_type(uint8_t t) {
    return (t >= 4 && t <= 7) || t == STREAM_TYPE_SV7_1 || t == STREAM_TYPE_255;
}

// Decoder tables and memories for a new stream, at the overall scale.
void setup_stream(const StreamHeader& h, float total_scale) {
    if (!known_type(h.StreamVersion)) {
        std::fprintf(stderr, "Unknown StreamVersion %u.%u, abort.\a\n", h.StreamVersion & 15u,
                     unsigned{h.StreamVersion} >> 4);
        platform_sleep_ms(UNKNOWN_TYPE_PAUSE_MS);
        std::exit(1);
    }
    requant_setup(&g_requant, h.StreamVersion, total_scale);
    frame_decoder_reset(&g_decoder, h);
    for (SynthesisChannel& c : g_synth_channels) synthesis_channel_reset(&c);
    // With scale 0 nothing is synthesised and the slots keep this silence.
    std::memset(g_pcm, 0, sizeof g_pcm);
    g_pcm_used = 0;
}

// Bands 0..max_band of frame f into q->Y, from intensity_start on (when
// that is not beyond max_band) by intensity stereo.
void requantize_frame(Requantizer* q, const SubbandFrame& f, int max_band, int intensity_start) {
    if (intensity_start <= max_band) {
        if (intensity_start > 0) requantize(q, f, intensity_start - 1);
        requantize_intensity(q, f, intensity_start, max_band);
    } else {
        requantize(q, f, max_band);
    }
}

// The current frame's slot in the output block (room for a whole frame).
int16_t* frame_slot() { return g_pcm + g_pcm_used; }

void synthesize_frame(int channels, const float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS]) {
    int16_t* slot = frame_slot();
    if (channels == 2) {
        g_synthesize_stereo(slot, g_synth_channels, Y, &g_overdrive);
        return;
    }
    for (int c = 0; c < channels; ++c) {
        g_synthesize(slot + c, &g_synth_channels[c], Y[c], channels, &g_overdrive);
    }
}

// Messages of the output stage (a failing write prints one) and the progress
// line of the main thread go through the one console writer, which is not
// made for two threads: each takes this lock around them. Held for the
// length of a block write, taken once a second by the progress line.
// WATCHOUT: the frame decoder's message about a damaged stream is printed
// without it (the main thread cannot know beforehand); it would collide only
// with a write failing at the same moment, and both end the loop.
std::atomic<bool> g_console_busy{false};

void console_lock() {
    while (g_console_busy.exchange(true, std::memory_order_acquire)) {
        g_console_busy.wait(true, std::memory_order_relaxed);
    }
}

void console_unlock() {
    g_console_busy.store(false, std::memory_order_release);
    g_console_busy.notify_one();
}

// Writes the committed samples; total grows by the sample frames written.
// Returns false when the output failed for good.
bool flush_frames(int output, int channels, uint64_t* total) {
    if (g_pcm_used == 0) return true;
    const int64_t samples = g_pcm_used;
    console_lock();  // a failing write prints its message
    const int64_t put =
        pcm_write_samples(output, g_pcm, samples, decoder_settings()->big_endian_output);
    console_unlock();
    *total += static_cast<uint64_t>(put > 0 ? put : 0) / static_cast<uint64_t>(channels);
    g_pcm_used = 0;
    return put == samples;
}

// Keeps n sample frames of the current slot from sample frame `from` on
// (from + n <= FRAME_SAMPLES) for the output, and writes the block when the
// next frame's slot would not fit. Returns false when the output failed for
// good.
bool write_frames(int output, int channels, uint64_t from, uint64_t n, uint64_t* total) {
    ZLT_ASSERT(from + n <= FRAME_SAMPLES);
    if (n == 0) return true;
    int16_t* slot = frame_slot();
    const size_t ch = static_cast<size_t>(channels);
    if (from != 0) std::memmove(slot, slot + from * ch, n * ch * sizeof slot[0]);
    g_pcm_used += static_cast<int>(n * ch);
    if (g_pcm_used + FRAME_SAMPLES * channels > g_pcm_limit) {
        return flush_frames(output, channels, total);
    }
    return true;
}

// --- the output stage ------------------------------------------------------

// What a frame brings to the output stage: nothing to synthesise, its
// subband samples as the main thread requantized them (the analysis reports
// show the requantizer's values, and the silent tail frame), or the decoded
// frame, which the output stage requantizes itself.
enum class StageInput : uint8_t { none, samples, frame };

// What the output stage does with one slot of the ring: synthesise the
// slot's input into the output block's current frame slot (or not), then
// keep sample frames [from, from + n) of that frame slot (n = 0: nothing);
// with finish, then write what the block holds - the last command of a loop.
struct StageCommand {
    StageInput input;
    bool finish;
    uint32_t from;
    uint32_t n;
};

struct StageSlot {
    union {
        alignas(32) float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS];  // StageInput::samples
        SubbandFrame frame;                                            // StageInput::frame
    };
    StageCommand command;
};

// OPT: the parsing must run on while the output stage spends a block write
// in the kernel (200..400 microseconds, 30..60 frames of parsing) or wakes
// from a sleep. With 16 slots the main thread waited for a free one for a
// sixth of the loop, with 32 still for 7 %, with 64 (590 KiB) for 2 %;
// 128 gained nothing more. Power of two for the index.
constexpr uint32_t STAGE_SLOTS = 64;
static_assert((STAGE_SLOTS & (STAGE_SLOTS - 1)) == 0);

// OPT: what each thread writes lies on cache lines of its own; a counter
// beside the other one, or beside the fields of the other thread, had every
// frame's hand-over fight for the line the waiter spins on.
struct OutputStage {
    StageSlot slots[STAGE_SLOTS];
    alignas(64) StageCounter filled;  // slots the main thread handed over
    alignas(64) StageCounter done;    // slots the output stage finished
    // Set before the loop, then read only.
    alignas(64) PlatformThread thread;
    bool threaded;  // false: the commands run inline on the main thread
    int output;
    int channels;
    int max_band;
    int intensity_start;
    bool requantize_on_main;  // the analysis reports read the requantizer
    // The producer: the main thread, or the sample stage when there is one.
    alignas(64) uint64_t handed;  // slots handed over in this loop
    // Output stage.
    alignas(64) uint64_t written;  // sample frames written
    bool stopped;                  // a write failed: nothing more is done
    std::atomic<bool> failed;      // the same, for the main thread
    // The stream's tables, copied from g_requant; Y of the frame in hand.
    Requantizer requant;
};

OutputStage g_stage;

// The output stage's part of one command. After a failed write nothing more
// is synthesised or written, as the single-thread loop stopped there.
void run_command(OutputStage* s, const StageSlot& slot) {
    if (s->stopped) return;
    const StageCommand& c = slot.command;
    if (c.input == StageInput::samples) synthesize_frame(s->channels, slot.Y);
    if (c.input == StageInput::frame) {
        requantize_frame(&s->requant, slot.frame, s->max_band, s->intensity_start);
        synthesize_frame(s->channels, s->requant.Y);
    }
    bool ok = write_frames(s->output, s->channels, c.from, c.n, &s->written);
    if (ok && c.finish) ok = flush_frames(s->output, s->channels, &s->written);
    if (!ok) {
        s->stopped = true;
        s->failed.store(true, std::memory_order_release);
    }
}

void stage_worker(void* context) {
    auto* s = static_cast<OutputStage*>(context);
    for (uint32_t k = 1;; ++k) {
        (void)stage_counter_wait(&s->filled, k);
        const StageSlot& slot = s->slots[(k - 1) & (STAGE_SLOTS - 1)];
        run_command(s, slot);
        // WATCHOUT: read before the slot is given back; the main thread may
        // refill it at once.
        const bool finish = slot.command.finish;
        stage_counter_set(&s->done, k);
        if (finish) return;
    }
}

// One processor or ZLT_THREADS=1 keeps the whole loop on the main thread.
bool pipeline_wanted() { return program_thread_budget() > 1; }

// --- the sample stage ------------------------------------------------------

// Type-255 frames, threaded and without analysis reports, take a stage more:
// the main thread reads each frame's length and side info, copies the sample
// section out of the ring and skips to the frame's end; a second worker
// decodes the samples from the copy and hands the frame with its command on
// to the output stage (then its only producer). The noise generator runs on
// in frame order on whichever thread decodes a frame's samples: the stage
// while it decodes them, the main thread for a frame it decodes itself
// (after the stage has drained), handed over explicitly each way.
//
// A frame the stage finds damaged (an invalid band, or an end other than the
// length field's) stops its forwarding: nothing after it is synthesised or
// written. The main thread then drains the stage, puts reader, scalefactors
// and noise back to where they stood before that frame and decodes it once
// more as the one-thread loop does, which prints the same message and counts
// the error. WATCHOUT: that needs the ring as it was when the frame was
// parsed, so the main thread drains the stage before every refill.

// The longest frame (in bytes after the length field) a slot takes; longer
// ones are decoded on the main thread. Frames at 320 kbit/s have about 1050.
constexpr uint32_t SAMPLE_FRAME_MAX_BYTES = 6000;
// The section copy: up to the frame's end (one byte more, as the section
// may start inside a byte) and the slack the decoder's loads may reach.
constexpr uint32_t SAMPLE_COPY_BYTES = SAMPLE_FRAME_MAX_BYTES + 1 + SAMPLE_COPY_SLACK;
// The fields of a frame record the side info rewrites or updates: all but Q.
constexpr size_t SIDE_INFO_BYTES = offsetof(SubbandFrame, Q);
constexpr uint32_t SAMPLE_SLOTS = 64;
static_assert((SAMPLE_SLOTS & (SAMPLE_SLOTS - 1)) == 0);

// The reader's cursor; with the ring unchanged, restoring it puts the
// reader back to where it stood.
struct ReaderCursor {
    int32_t word_index;
    uint32_t bit_pos;
    uint32_t current;
    uint64_t wraps;
};

ReaderCursor cursor_of(const BitReader& r) {
    return ReaderCursor{r.word_index, r.bit_pos, r.current, r.wraps};
}

void cursor_restore(BitReader* r, const ReaderCursor& c) {
    r->word_index = c.word_index;
    r->bit_pos = c.bit_pos;
    r->current = c.current;
    r->wraps = c.wraps;
}

struct SampleSlot {
    union {
        alignas(32) float Y[MAX_CHANNELS][SUBBAND_SAMPLES][SUBBANDS];  // StageInput::samples
        // StageInput::frame decoded on the main thread, or the side info
        // (SIDE_INFO_BYTES) of a frame the stage decodes the samples of.
        SubbandFrame frame;
    };
    StageCommand command;
    bool with_samples;  // the stage decodes the samples from `bytes`
    // What decoding the frame once more on the main thread needs: its
    // number, the reader before its length field, the scalefactors its
    // deltas refer to.
    uint32_t frame_number;
    ReaderCursor before;
    int8_t scf_before[MAX_CHANNELS][SUBBANDS][SCF_PER_BAND];
    uint32_t start_bit;  // the section in `bytes` (SampleSection)
    uint32_t end_bit;
    alignas(64) uint8_t bytes[SAMPLE_COPY_BYTES];
};

struct SampleStage {
    SampleSlot slots[SAMPLE_SLOTS];
    alignas(64) StageCounter filled;  // slots the main thread handed over
    alignas(64) StageCounter done;    // slots the sample stage finished
    // Set before the loop, then read only.
    alignas(64) PlatformThread thread;
    bool active;   // the loop runs with this stage
    int channels;  // the frame decoder's (at most 2)
    // Main thread.
    alignas(64) uint64_t handed;
    bool pending;         // slots[handed] holds a parsed frame waiting for its command
    bool noise_on_stage;  // the stage holds the authoritative noise state
    // Sample stage (read by the main thread after a drain).
    alignas(64) NoiseRegisters noise;
    bool stopped;  // a damaged frame was found: only the finish goes on
    std::atomic<bool> damaged;
    uint32_t damaged_frame;
    ReaderCursor damaged_before;
    int8_t damaged_scf[MAX_CHANNELS][SUBBANDS][SCF_PER_BAND];
    // The samples of frames that are not synthesised (kept for the noise
    // state and the damage check).
    SubbandFrame scratch;
};

SampleStage g_samples;

// The output stage's next free slot (waits for one); the producer fills it
// and hands it over with output_publish.
StageSlot* output_slot() {
    OutputStage* s = &g_stage;
    if (s->threaded && s->handed >= STAGE_SLOTS) {
        (void)stage_counter_wait(&s->done, static_cast<uint32_t>(s->handed - STAGE_SLOTS + 1));
    }
    return &s->slots[s->handed & (STAGE_SLOTS - 1)];
}

void output_publish() {
    OutputStage* s = &g_stage;
    StageSlot* slot = &s->slots[s->handed & (STAGE_SLOTS - 1)];
    ++s->handed;
    if (s->threaded) {
        stage_counter_set(&s->filled, static_cast<uint32_t>(s->handed));
    } else {
        run_command(s, *slot);
    }
}

// The sample stage's part of one slot.
void run_samples(SampleStage* s, SampleSlot& slot) {
    const StageCommand c = slot.command;
    if (s->stopped) {
        if (c.finish) {
            output_slot()->command = StageCommand{StageInput::none, true, 0, 0};
            output_publish();
        }
        return;
    }
    const bool forward = c.input != StageInput::none || c.n != 0 || c.finish;
    StageSlot* out = forward ? output_slot() : nullptr;
    if (slot.with_samples) {
        SubbandFrame* f =
            out != nullptr && c.input == StageInput::frame ? &out->frame : &s->scratch;
        std::memcpy(f, &slot.frame, SIDE_INFO_BYTES);
        NoiseRegisters noise = s->noise;
        const SampleSection section{slot.bytes, SAMPLE_COPY_BYTES, slot.start_bit, slot.end_bit};
        if (!decode_samples_copy(f, s->channels, &noise, section)) {
            // The noise state stays the one before this frame.
            s->damaged_frame = slot.frame_number;
            s->damaged_before = slot.before;
            std::memcpy(s->damaged_scf, slot.scf_before, sizeof s->damaged_scf);
            s->stopped = true;
            s->damaged.store(true, std::memory_order_release);
            if (c.finish) {
                out->command = StageCommand{StageInput::none, true, 0, 0};
                output_publish();
            }
            return;
        }
        s->noise = noise;
    } else if (out != nullptr) {
        if (c.input == StageInput::samples) {
            std::memcpy(out->Y, slot.Y, static_cast<size_t>(g_stage.channels) * sizeof slot.Y[0]);
        }
        if (c.input == StageInput::frame) out->frame = slot.frame;
    }
    if (out != nullptr) {
        out->command = c;
        output_publish();
    }
}

void sample_worker(void* context) {
    auto* s = static_cast<SampleStage*>(context);
    for (uint32_t k = 1;; ++k) {
        (void)stage_counter_wait(&s->filled, k);
        SampleSlot& slot = s->slots[(k - 1) & (SAMPLE_SLOTS - 1)];
        run_samples(s, slot);
        // WATCHOUT: read before the slot is given back; the main thread may
        // refill it at once.
        const bool finish = slot.command.finish;
        stage_counter_set(&s->done, k);
        if (finish) return;
    }
}

// Main thread: the next free slot of the sample stage (waits for one).
SampleSlot* sample_slot() {
    SampleStage* s = &g_samples;
    if (s->handed >= SAMPLE_SLOTS) {
        (void)stage_counter_wait(&s->done, static_cast<uint32_t>(s->handed - SAMPLE_SLOTS + 1));
    }
    return &s->slots[s->handed & (SAMPLE_SLOTS - 1)];
}

void sample_publish() {
    SampleStage* s = &g_samples;
    ++s->handed;
    stage_counter_set(&s->filled, static_cast<uint32_t>(s->handed));
}

// Waits until the stage has finished every slot handed to it.
// OPT: one slot at a time: a waiter that sleeps is woken by every count the
// stage publishes, so a sleep over a whole ring of frames cost one system
// call per frame on the stage's side (13000 per 4-minute file); a frame
// takes less than the waiter's spin, so waiting for the next one rarely
// sleeps at all.
void sample_drain() {
    SampleStage* s = &g_samples;
    const uint32_t target = static_cast<uint32_t>(s->handed);
    for (uint32_t v = stage_counter_get(&s->done); v != target;) {
        v = stage_counter_wait(&s->done, v + 1);
    }
}

// The noise state to the main thread (after a drain), and back.
void noise_take() {
    SampleStage* s = &g_samples;
    if (!s->noise_on_stage) return;
    g_decoder.noise_r1 = s->noise.r1;
    g_decoder.noise_r2 = s->noise.r2;
    s->noise_on_stage = false;
}

void noise_give() {
    SampleStage* s = &g_samples;
    if (s->noise_on_stage) return;
    s->noise = NoiseRegisters{g_decoder.noise_r1, g_decoder.noise_r2};
    s->noise_on_stage = true;
}

// Type 255, threaded, no analysis reports, three processors or more: after
// the output stage has started. Without a thread for it the loop keeps the
// two stages.
// OPT: three busy threads on two processors took 146 ms for a 4-minute file
// that the two stages decode in 81 ms there (and the three in 67 ms on
// three processors).
void sample_stage_start(const StreamHeader& h) {
    SampleStage* s = &g_samples;
    s->active = false;
    if (!g_stage.threaded || h.StreamVersion != STREAM_TYPE_255 || g_stage.requantize_on_main ||
        program_thread_budget() < 3) {
        return;
    }
    stage_counter_reset(&s->filled);
    stage_counter_reset(&s->done);
    s->channels = g_decoder.channels;
    s->handed = 0;
    s->pending = false;
    s->noise_on_stage = false;
    noise_give();
    s->stopped = false;
    s->damaged.store(false, std::memory_order_relaxed);
    s->active = platform_thread_start(&s->thread, sample_worker, s);
    if (!s->active) s->noise_on_stage = false;
}

// Hands one command over through the sample stage: with the pending frame's
// slot, or a slot of its own carrying what it synthesises from.
bool sample_hand_over(StageInput input, uint64_t from, uint64_t n, bool finish) {
    SampleStage* s = &g_samples;
    SampleSlot* slot;
    if (s->pending) {
        ZLT_ASSERT(input != StageInput::samples);
        slot = &s->slots[s->handed & (SAMPLE_SLOTS - 1)];
        s->pending = false;
    } else {
        slot = sample_slot();
        slot->with_samples = false;
        if (input == StageInput::samples) {
            std::memcpy(slot->Y, g_requant.Y,
                        static_cast<size_t>(g_stage.channels) * sizeof g_requant.Y[0]);
        }
        if (input == StageInput::frame) slot->frame = g_decoder.frame;
    }
    slot->command =
        StageCommand{input, finish, static_cast<uint32_t>(from), static_cast<uint32_t>(n)};
    sample_publish();
    return !g_stage.failed.load(std::memory_order_acquire);
}

// Before a frame loop; the output block, the synthesis memories and the
// requantizer are set up (setup_stream) and settle on the worker from here on.
void stage_start(int output, const StreamHeader& h) {
    OutputStage* s = &g_stage;
    stage_counter_reset(&s->filled);
    stage_counter_reset(&s->done);
    s->output = output;
    s->channels = h.Channels;
    s->max_band = h.MaxBand;
    s->intensity_start = intensity_start_band(h);
    s->requantize_on_main = decoder_settings()->dump_select != 0;
    s->requant = g_requant;
    s->handed = 0;
    s->written = 0;
    s->stopped = false;
    s->failed.store(false, std::memory_order_relaxed);
    s->threaded = pipeline_wanted() && platform_thread_start(&s->thread, stage_worker, s);
    sample_stage_start(h);
}

// How the current frame (g_decoder.frame) goes to synthesis, when it is
// synthesised: requantized here into g_requant.Y while the analysis reports
// read that, otherwise by the output stage.
StageInput frame_input(bool synthesise) {
    if (!synthesise) return StageInput::none;
    if (!g_stage.requantize_on_main) return StageInput::frame;
    requantize_frame(&g_requant, g_decoder.frame, g_stage.max_band, g_stage.intensity_start);
    return StageInput::samples;
}

// Hands one command over, with what it synthesises from (g_requant.Y or
// g_decoder.frame); waits for a free slot first. Returns false once a write
// has failed (seen a few frames late on the worker).
bool stage_hand_over(StageInput input, uint64_t from, uint64_t n, bool finish) {
    OutputStage* s = &g_stage;
    if (input == StageInput::none && n == 0 && !finish) {
        return !s->failed.load(std::memory_order_acquire);
    }
    if (n == 0) from = 0;  // the skip may lie beyond this frame
    if (g_samples.active) return sample_hand_over(input, from, n, finish);
    StageSlot* slot = output_slot();
    // Only the channels the stream has; synthesis reads no others.
    const size_t channels = static_cast<size_t>(s->channels);
    if (input == StageInput::samples) {
        std::memcpy(slot->Y, g_requant.Y, channels * sizeof g_requant.Y[0]);
    }
    // WATCHOUT: the whole frame, also for one channel: the requantizer
    // reads the second channel's fields too.
    if (input == StageInput::frame) slot->frame = g_decoder.frame;
    slot->command =
        StageCommand{input, finish, static_cast<uint32_t>(from), static_cast<uint32_t>(n)};
    output_publish();
    return !s->failed.load(std::memory_order_acquire);
}

// After the loop: the final flush, then the workers are joined, so that the
// block, the statistics, the written count and the noise state are settled.
// Returns the sample frames written; *failed tells whether a write failed.
uint64_t stage_finish(bool* failed) {
    OutputStage* s = &g_stage;
    (void)stage_hand_over(StageInput::none, 0, 0, true);
    if (g_samples.active) {
        platform_thread_join(&g_samples.thread);
        g_samples.active = false;
        noise_take();
    }
    if (s->threaded) {
        platform_thread_join(&s->thread);
        s->threaded = false;
    }
    *failed = s->failed.load(std::memory_order_acquire);
    return s->written;
}

uint64_t seconds_to_frames(double rate_hz, double seconds) {
    const double frames = std::floor(rate_hz * seconds + 0.5);
    if (!(frames > 0.0)) return 0;
    return frames >= MAX_SAMPLE_FRAMES ? UNLIMITED_FRAMES : static_cast<uint64_t>(frames);
}

// A negative position or duration is minus a percentage of the length.
double to_seconds(double value, const StreamHeader& h) {
    if (!(value < 0.0)) return value;
    return -value * h.FrameCount * (FRAME_SAMPLES / 100.0) / h.SampleRate;
}

void print_summary(const StreamHeader& h, uint64_t tag_position) {
    console_printf("\n");
    double kbps = h.Bitrate;
    if (kbps == 0.0 && h.FrameCount != 0) {
        // 8 bits per byte over 1152 samples per frame and 1000.
        kbps = h.SampleRate * static_cast<double>(tag_position) * (1.0 / 144000.0) / h.FrameCount;
    }
    if (kbps > 0.0) console_printf("%7.1f kbps,", kbps);
    const EncoderVersionText version = encoder_version_text(h.EncoderVersion);
    console_printf("%s, SV %u.%u, Profile %s%s",
                   format_time(' ', uint64_t{h.FrameCount} * FRAME_SAMPLES, h.SampleRate) + 1,
                   h.StreamVersion & 15u, unsigned{h.StreamVersion} >> 4, profile_name(h.Profile),
                   version.text);
}

// One frame through decode_and_check_frame, then into the analysis reports
// when any are selected: every frame the decoder read to its end is
// reported, also one that then fails the length check.
int decode_reported_frame(uint32_t frame_number, uint32_t frame_count, bool last_unchecked) {
    const int status =
        decode_and_check_frame(&g_decoder, &g_reader, frame_number, frame_count, last_unchecked);
    const int dump_select = decoder_settings()->dump_select;
    if (dump_select != 0 && !g_decoder.invalid) {
        write_frame_reports(dump_select, frame_report_of(g_decoder, g_reader, g_requant));
    }
    return status;
}

// --- the main thread's side of the sample stage ----------------------------

// Drains the sample stage; when it found a damaged frame, decodes that frame
// once more here from where it started (the same message, the error counted)
// and returns false: the loop ends there.
bool samples_settle(uint32_t frame_count) {
    SampleStage* s = &g_samples;
    sample_drain();
    if (!s->damaged.load(std::memory_order_acquire)) return true;
    cursor_restore(&g_reader, s->damaged_before);
    std::memcpy(g_decoder.frame.SCF, s->damaged_scf, sizeof g_decoder.frame.SCF);
    noise_take();
    const int status = decode_reported_frame(s->damaged_frame, frame_count, false);
    // The same bytes, side info and noise state: the frame fails again.
    ZLT_ASSERT(status != 0);
    (void)status;
    return false;
}

// A frame the main thread decodes whole, after the stage has drained.
int decode_frame_on_main(uint32_t frame_number, uint32_t frame_count) {
    if (!samples_settle(frame_count)) return -1;
    noise_take();
    const int status = decode_reported_frame(frame_number, frame_count, false);
    noise_give();
    return status;
}

// One type-255 frame with the sample stage: when the frame lies in the data
// loaded, fits a slot and its side info is sound, its side info and sample
// section go into the stage's next slot, which waits there for the frame's
// command (pending), and the reader skips to the frame's end. Any other
// frame (also one whose side info ends beyond its end) is decoded here.
// Returns 0, or -1 when the loop ends at a damaged frame (this one or an
// earlier one the stage found).
int decode_frame_split(uint32_t frame_number, uint32_t frame_count) {
    SampleStage* s = &g_samples;
    if (s->damaged.load(std::memory_order_relaxed)) return samples_settle(frame_count) ? 0 : -1;
    const ReaderCursor before = cursor_of(g_reader);
    const uint64_t length_at = reader_position(&g_reader);
    const uint32_t length = bits_be(&g_reader, 16);
    const uint64_t end = length_at + 16 + uint64_t{length} * 8;
    if (length <= SAMPLE_FRAME_MAX_BYTES && end <= reader_words_loaded(&g_reader) * 32) {
        SampleSlot* slot = sample_slot();
        std::memcpy(slot->scf_before, g_decoder.frame.SCF, sizeof slot->scf_before);
        g_decoder.invalid = false;
        // WATCHOUT: the side info of a damaged frame may run past its end.
        if (decode_side_255(&g_decoder, &g_reader) && reader_position(&g_reader) <= end) {
            std::memcpy(&slot->frame, &g_decoder.frame, SIDE_INFO_BYTES);
            // From the byte holding the section's first bit to the frame's
            // end; the ring may wrap in between.
            const uint64_t section = reader_position(&g_reader);
            const uint64_t first = section >> 3;
            const uint32_t bytes = static_cast<uint32_t>(((end + 7) >> 3) - first);
            const uint32_t at = static_cast<uint32_t>(first & (RING_BYTES - 1));
            const uint32_t head = bytes < RING_BYTES - at ? bytes : RING_BYTES - at;
            std::memcpy(slot->bytes, g_reader.ring + at, head);
            std::memcpy(slot->bytes + head, g_reader.ring, bytes - head);
            std::memset(slot->bytes + bytes, 0, SAMPLE_COPY_SLACK);
            slot->start_bit = static_cast<uint32_t>(section & 7);
            slot->end_bit = static_cast<uint32_t>(end - (first << 3));
            slot->with_samples = true;
            slot->frame_number = frame_number;
            slot->before = before;
            s->pending = true;
            frame_255_skip_to(&g_reader, end);
            return 0;
        }
        std::memcpy(g_decoder.frame.SCF, slot->scf_before, sizeof g_decoder.frame.SCF);
    }
    cursor_restore(&g_reader, before);
    return decode_frame_on_main(frame_number, frame_count);
}

// After a frame's command: a frame still pending (not handed over: not
// synthesised) goes to the stage for its samples alone; then the ring's
// refill, after a drain. Returns false when the loop ends at a damaged frame.
bool after_frame_split(DecodeInput* in, int32_t index_before, uint32_t frame_count) {
    SampleStage* s = &g_samples;
    if (s->pending) {
        s->slots[s->handed & (SAMPLE_SLOTS - 1)].command =
            StageCommand{StageInput::none, false, 0, 0};
        s->pending = false;
        sample_publish();
    }
    if (reader_refill_due(&g_reader, index_before)) {
        if (!samples_settle(frame_count)) return false;
        reader_refill_if_needed(&g_reader, in->source, index_before);
    }
    return true;
}

void print_progress(const StreamHeader& h, uint64_t skip, uint64_t total, uint32_t frame) {
    if (skip != 0) {
        console_printf("\r%s/", format_time('-', skip, h.SampleRate));
    } else {
        console_printf("\r%s/", format_time(' ', total, h.SampleRate));
    }
    console_printf("%s %s (%4.1f%%)",
                   format_time(' ', uint64_t{h.FrameCount} * FRAME_SAMPLES, h.SampleRate) + 1,
                   skip != 0 ? "jumping" : "decoded", frame * 100.0 / h.FrameCount);
}

// The frame loop and the end of the stream: decides for every frame what the
// output stage does with it and hands that over. Returns false when it
// stopped at a damaged frame or a failed output. The caller finishes the
// output stage (writes what is still in the block).
bool run_frames(DecodeInput* in, const StreamHeader& h, double start_s, double duration_s,
                uint64_t start_ms) {
    const float scale = decoder_settings()->scale;
    const bool synthesise = scale != 0.0f;
    const uint8_t type = h.StreamVersion;
    const uint32_t frame_count = h.FrameCount;
    const bool split = g_samples.active;

    start_s = to_seconds(start_s, h);
    duration_s = to_seconds(duration_s, h);
    uint64_t next_progress_s = start_ms / 1000;
    uint64_t remaining =
        duration_s > 0.0 ? seconds_to_frames(h.SampleRate, duration_s) : UNLIMITED_FRAMES;
    uint64_t skip = seconds_to_frames(h.SampleRate, start_s) + CODEC_DELAY_SAMPLES;
    // Sample frames handed over to be kept (written or still in the block).
    uint64_t kept = 0;

    uint32_t i = 0;
    for (; i < frame_count; ++i) {
        if (remaining == 0) break;
        const bool last = i + 1 == frame_count;
        const int32_t index_before = g_reader.word_index;
        if (split) {
            if (decode_frame_split(i, frame_count) != 0) return false;
        } else {
            if (decode_reported_frame(i, frame_count, last && (type == 4 || type == 5)) != 0) {
                return false;
            }
            reader_refill_if_needed(&g_reader, in->source, index_before);
        }

        // The last frame is always synthesised: the end of the stream below
        // writes from its output (and the tail frame's synthesis continues
        // from its filter memory). A frame just before the first one written
        // is synthesised too, so that the filter memory the first written
        // samples depend on holds this stream's signal, not silence.
        if (skip > FRAME_SAMPLES && !last) {
            if (synthesise && skip <= 2 * FRAME_SAMPLES) {
                if (!stage_hand_over(frame_input(true), 0, 0, false)) return false;
            }
            skip -= FRAME_SAMPLES;
        } else {
            const StageInput input = frame_input(synthesise);
            uint64_t n = 0;
            if (!last) {
                n = FRAME_SAMPLES - skip;
                if (remaining < n) n = remaining;
            }
            if (!stage_hand_over(input, skip, n, false)) return false;
            if (!last) {
                kept += n;
                remaining -= n;
                skip = 0;
            }
        }

        if (split && !after_frame_split(in, index_before, frame_count)) return false;

        const uint64_t now_s = platform_clock_ms() / 1000;
        if (now_s >= next_progress_s) {
            ++next_progress_s;
            // The block's samples count as decoded.
            console_lock();
            print_progress(h, skip, kept, i);
            console_unlock();
        }
    }

    // End of the stream: the valid samples of the last frame.
    if (i == frame_count && frame_count != 0 && remaining != 0) {
        uint64_t n = 0;
        bool gapless_end = false;
        if (type == 6 || type == STREAM_TYPE_SV7 || type == STREAM_TYPE_SV7_1) {
            n = bits(&g_reader, LAST_LENGTH_BITS);
            if (n == 0 || n > FRAME_SAMPLES) n = FRAME_SAMPLES;  // 0 means a full frame
            gapless_end = true;
        } else if (type == STREAM_TYPE_255) {
            n = h.LastFrameLength;
            gapless_end = true;
        }
        if (gapless_end && skip <= n + CODEC_DELAY_SAMPLES) {
            StageInput tail = StageInput::none;  // the frame after the last one
            n = n + CODEC_DELAY_SAMPLES - skip;
            if (remaining < n) n = remaining;
            if (skip + n > FRAME_SAMPLES) {
                // The valid samples run into the next synthesis block.
                if (skip < FRAME_SAMPLES) {
                    const uint64_t rest = FRAME_SAMPLES - skip;
                    if (!stage_hand_over(StageInput::none, skip, rest, false)) return false;
                    n -= rest;
                    skip = 0;
                } else {
                    skip -= FRAME_SAMPLES;
                }
                if (h.TrueGapless) {
                    const int status = split
                                           ? decode_frame_on_main(frame_count, frame_count)
                                           : decode_reported_frame(frame_count, frame_count, false);
                    if (status != 0) return false;
                    tail = frame_input(synthesise);
                } else {
                    std::memset(g_requant.Y, 0, sizeof g_requant.Y);
                    if (synthesise) tail = StageInput::samples;
                }
                // With scale 0 the buffer keeps its silence.
            }
            if (!stage_hand_over(tail, skip, n, false)) return false;
        }
    }

    // A damage the sample stage found in the last frames ends the loop too.
    return !split || samples_settle(frame_count);
}

uint64_t decode_frames(int output, DecodeInput* in, const StreamHeader& h, double start_s,
                       double duration_s) {
    const uint64_t start_ms = platform_clock_ms();
    g_pcm_limit = output == SOUND_DEVICE_DESCRIPTOR ? FRAME_SAMPLES * h.Channels
                                                    : OUTPUT_BLOCK_SAMPLES;
    g_pcm_used = 0;
    stage_start(output, h);
    const bool ended = run_frames(in, h, start_s, duration_s, start_ms);
    // What the loop committed since the last full block; after a failed
    // write nothing more goes out.
    bool failed = false;
    const uint64_t total = stage_finish(&failed);
    if (failed || !ended) return total;

    console_printf("\r%s", format_time(' ', total, h.SampleRate));
    const uint64_t elapsed_ms = platform_clock_ms() - start_ms;
    const double speed =
        elapsed_ms != 0 ? total * 1000.0 / h.SampleRate / static_cast<double>(elapsed_ms) : 0.0;
    console_printf(" (runtime: %.2f s  speed: %.2fx)\n", elapsed_ms * 0.001, speed);
    return total;
}

int64_t memory_seek(void* ctx, int64_t offset) {
    auto* m = static_cast<MemorySource*>(ctx);
    if (offset < 0 || offset > m->size) return -1;
    m->offset = offset;
    return offset;
}

int64_t handle_read(void* ctx, uint8_t* buffer, int64_t size) {
    return read_input(*static_cast<const int*>(ctx), buffer, size);
}

int64_t handle_seek(void* ctx, int64_t offset) {
    return platform_input_seek(*static_cast<const int*>(ctx), offset);
}

int64_t handle_read_at(void* ctx, int64_t offset, uint8_t* buffer, int64_t size) {
    const int handle = *static_cast<const int*>(ctx);
    const int64_t here = platform_seek(handle, 0, SeekOrigin::current);
    if (here < 0 || platform_input_seek(handle, offset) != offset) return -1;
    const int64_t got = read_input(handle, buffer, size);
    // The stream goes on from where the ring's last fill left it.
    if (platform_input_seek(handle, here) != here) return -1;
    return got;
}

int64_t memory_read_at(void* ctx, int64_t offset, uint8_t* buffer, int64_t size) {
    const auto* m = static_cast<const MemorySource*>(ctx);
    if (offset < 0 || offset > m->size || size < 0) return -1;
    const int64_t n = size < m->size - offset ? size : m->size - offset;
    if (n > 0) std::memcpy(buffer, m->data + offset, static_cast<size_t>(n));
    return n;
}

}  // namespace

void decode_init() {
    g_session = Session{DEFAULT_RATE_HZ, DEFAULT_CHANNELS};
    codec_init();
    g_synthesize = codec_kernels().synthesis_functions.mono;
    g_synthesize_stereo = codec_kernels().synthesis_functions.stereo;
    frame_decoder_init(&g_decoder);
    g_overdrive = OverdriveStats{};
    g_decoder_ready = true;
}


uint64_t decode_stream(int output, DecodeInput* in, double start_s, double duration_s) {
    ensure_ready();
    int64_t stream_offset = in->start_offset;
    int tags = 0;
    StreamHeader header{};
    for (;;) {
        fill(*in);
        const char* name = nullptr;
        const Identity id = identify(g_reader.ring, &name);
        if (id == Identity::foreign) {
            console_printf("\nzltplay: Input File is a %s file\n", name);
            return 0;
        }
        if (id == Identity::id3v2) {
            console_printf("\nzltplay: Stream was corrupted by an ID3 Version 2 tagger\n\n");
            const uint64_t length = id3v2_length(g_reader.ring);
            // A tag of length 0 would be found again at the same place; the
            // position must move forward for every tag, and not forever.
            const int64_t target = stream_offset + static_cast<int64_t>(length);
            if (length == 0 || ++tags > MAX_ID3V2_TAGS || in->seek == nullptr ||
                in->seek(in->seek_ctx, target) != target) {
                console_printf("\n\nSorry, recovering fails.\n\a");
                return 0;
            }
            stream_offset = target;
            g_pause(ID3V2_PAUSE_MS);
            console_printf("\b\b\b\b, ignore %lu words and %u bits ...\n\a",
                           static_cast<unsigned long>(length / 4),
                           static_cast<unsigned>(length % 4) * 8);
            continue;
        }
        const HeaderStatus status = parse_stream_header(&g_reader, &header);
        if (status != HeaderStatus::ok) {
            report_header_failure(status, header);
            return 0;
        }
        break;
    }

    HeaderFault fault{};
    if (!validate_stream_header(header, &fault)) {
        ++g_decoder.error_count;
        console_printf("\nzltplay: Invalid stream header (%s %u), file skipped\n", fault.field,
                       fault.value);
        return 0;
    }
    g_session.rate_hz = header.SampleRate;
    g_session.channels = header.Channels;

    TagSource tag_source{in->read_at, in->seek_ctx, static_cast<int64_t>(in->length_bytes)};
    if (in->read_at == nullptr) tag_source.size_bytes = 0;
    if (read_tags(tag_source, &g_tag) != 0) print_tag_block(g_tag);
    print_summary(header, static_cast<uint64_t>(g_tag.position));
    const DecoderSettings& settings = *decoder_settings();
    const ReplayGain gain = compute_replay_gain(settings, header);
    console_printf("\n\n");
    setup_stream(header, replay_gain_total_scale(settings.scale, gain));
    return decode_frames(output, in, header, start_s, duration_s);
}

uint64_t decode_file(int output, int input, double start_s, double duration_s) {
    int handle = input;
    DecodeInput in{};
    in.source = ByteSource{handle_read, &handle};
    in.seek = handle_seek;
    in.seek_ctx = &handle;
    if (!platform_input_is_socket(input)) {
        const int64_t position = platform_seek(input, 0, SeekOrigin::current);
        in.start_offset = position > 0 ? position : 0;
        const int64_t size = platform_file_size(input);
        in.length_bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
        if (size > 0) in.read_at = handle_read_at;
    }
    return decode_stream(output, &in, start_s, duration_s);
}

uint64_t decode_memory(int output, const uint8_t* data, size_t size, double start_s,
                       double duration_s) {
    MemorySource memory{data, static_cast<int64_t>(size), 0};
    DecodeInput in{};
    in.source = memory_source(&memory);
    in.seek = memory_seek;
    in.seek_ctx = &memory;
    in.read_at = memory_read_at;
    in.length_bytes = size;
    return decode_stream(output, &in, start_s, duration_s);
}

void decode_set_pause(DecodePause pause) { g_pause = pause != nullptr ? pause : real_pause; }

uint32_t decode_current_rate() { return g_session.rate_hz; }
void decode_set_current_rate(uint32_t rate_hz) { g_session.rate_hz = rate_hz; }
int decode_current_channels() { return g_session.channels; }
void decode_set_current_channels(int channels) { g_session.channels = channels; }
uint32_t decode_damaged_file_count() { return g_decoder.error_count; }
void decode_report_overdrive() { report_overdrive(&g_overdrive); }
