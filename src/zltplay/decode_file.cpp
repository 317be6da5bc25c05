// The per-file driver on the library. One input goes through: the library
// opens it (the driver speaks its reports: a foreign format, ID3v2 tags in
// front, a refused or invalid header), the driver shows the tag and the
// summary line, sets the level replay gain and clipping prevention give,
// seeks to the start and reads the decoded samples into an output block of
// whole frames that is written when full and at the end. A damaged frame
// ends the file there: what was decoded before it is written.
//
// The analysis reports see every frame the library decodes, through its
// frame observer; the noise generator runs on from input to input, as one
// generator for the whole run.
//
// Writing a block to a file or a pipe costs a sixth of the decode or more:
// with more than one processor a writer thread writes one block while the
// next one is decoded into the other (two blocks, handed over through stage
// counters, so that neither thread ever spins). The output bytes are the
// same either way. Measured with bench/decode_vs_yardstick.sh (16 minutes,
// two processors): a new file is written 1-10 % sooner (the page cache's
// work overlaps the decode) for up to 5 % more processor time, a pipe a
// third sooner for less processor time (the decoder no longer waits while
// its reader drains the pipe); on one processor there is no thread. The
// sound device and the null device write inline: their writes wait on no
// file system and no reader.
#include "decode_file.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net_input.h"
#include "options.h"
#include "pcm_sink.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stage_counter.h"
#include "platform/threads.h"
#include "private/programs.h"
#include "replay_gain.h"
#include "reports.h"
#include "share/console_writer.h"
#include "share/player_messages.h"
#include "share/program_env.h"
#include "share/time_format.h"
#include "tag_display.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

constexpr uint32_t DEFAULT_RATE_HZ = 44100;
constexpr int DEFAULT_CHANNELS = 2;
constexpr int FRAME_SAMPLES = ZLT_FRAME_SAMPLES;
constexpr int MAX_CHANNELS = ZLT_MAX_CHANNELS;

// No limit on the duration, in sample frames.
constexpr uint64_t UNLIMITED_FRAMES = 1'000'000'000'000'000'000ULL;
constexpr double MAX_SAMPLE_FRAMES = 1e18;

constexpr int ID3V2_PAUSE_MS = 1000;

// The output block: whole frames of interleaved 16-bit samples, written when
// full and at the end.
// OPT: one write per block instead of one per 4.6 KiB frame: small writes
// into the page cache cost more than the decoding itself, and the cost per
// byte keeps falling up to blocks of a few hundred KiB. 56 stereo frames are
// 258048 bytes (63 pages); mono blocks hold 112 frames.
// The sound device takes one frame per block, its playing buffers' unit.
constexpr int OUTPUT_BLOCK_SAMPLES = 56 * FRAME_SAMPLES * MAX_CHANNELS;
constexpr int OUTPUT_BLOCKS = 2;

// Samples clipped in the run's output, and the largest magnitude among them
// before clipping.
struct Overdrive {
    uint32_t count;
    int32_t max_level;
};

// What the player keeps from input to input.
struct PlayerRun {
    uint32_t rate_hz;
    int channels;
    uint32_t damaged_files;
    uint32_t failed_inputs;  // refused, skipped or damaged
    Overdrive overdrive;
    uint32_t noise[2];  // the generator's registers, handed from stream to stream
};

constexpr PlayerRun RUN_START = {DEFAULT_RATE_HZ, DEFAULT_CHANNELS, 0, 0, {}, {1, 1}};
PlayerRun g_run = RUN_START;
alignas(64) int16_t g_pcm[OUTPUT_BLOCKS][OUTPUT_BLOCK_SAMPLES];

// Messages of the writer (a failing write prints one) and of the decoding
// thread (the progress line, a damaged frame) go through the one console
// writer, which is not made for two threads: each takes this lock around
// them. Held for the length of a block write, taken once a second by the
// progress line.
std::atomic<uint32_t> g_console_busy{0};

void console_lock() {
    while (g_console_busy.exchange(1, std::memory_order_acquire) != 0) {
        platform_wait_while(&g_console_busy, 1);
    }
}

void console_unlock() {
    g_console_busy.store(0, std::memory_order_release);
    platform_wake_waiters(&g_console_busy);
}

// The writer: blocks handed over in order, written in order.
struct Writer {
    StageCounter filled;             // blocks the decoding thread handed over
    StageCounter written;            // blocks the writer is done with
    uint64_t frames[OUTPUT_BLOCKS];  // sample frames in each block
    int output;
    int channels;
    bool last[OUTPUT_BLOCKS];  // the block is the last one
    uint64_t total;            // sample frames written (the writer's)
    std::atomic<bool> failed;  // a write failed for good: nothing more goes out
    PlatformThread thread;
    bool threaded;
};

Writer g_writer;

void real_pause(int milliseconds) {
    if (std::getenv("ZLT_NO_WAIT") != nullptr) return;
    platform_sleep_ms(milliseconds);
}

DecodePause g_pause = real_pause;

// What the reports of one input left behind.
struct InputReports {
    bool id3v2_pending;  // a tag was found and not (yet) skipped
    bool damaged;        // a damaged frame or an invalid header: the file ends
};

void report_input(InputReports* in, const zlt_report* r) {
    switch (r->kind) {
        case ZLT_REPORT_FOREIGN_FORMAT:
            console_printf("\nzltplay: Input File is a %s file\n", r->text);
            break;
        case ZLT_REPORT_ID3V2_TAG:
            console_printf("\nzltplay: Stream was corrupted by an ID3 Version 2 tagger\n\n");
            in->id3v2_pending = true;
            break;
        case ZLT_REPORT_ID3V2_SKIPPED:
            in->id3v2_pending = false;
            g_pause(ID3V2_PAUSE_MS);
            console_printf("\b\b\b\b, ignore %lu words and %u bits ...\n\a",
                           static_cast<unsigned long>(r->bytes / 4),
                           static_cast<unsigned>(r->bytes % 4) * 8);
            break;
        case ZLT_REPORT_UNSUPPORTED_VERSION:
        case ZLT_REPORT_NOT_ZLT:
        case ZLT_REPORT_BAD_BLOCK_SIZE:
            report_header_refusal(r->kind, r->value);
            break;
        case ZLT_REPORT_INVALID_HEADER:
            ++g_run.damaged_files;
            in->damaged = true;
            console_printf("\nzltplay: Invalid stream header (%s %u), file skipped\n", r->text,
                           r->value);
            break;
        case ZLT_REPORT_BROKEN_FRAME:
        case ZLT_REPORT_UNEXPECTED_END: {
            ++g_run.damaged_files;
            in->damaged = true;
            report_frame_damage(
                r->kind, static_cast<uint64_t>(r->bits), static_cast<uint64_t>(r->expected_bits),
                static_cast<uint64_t>(r->frame), static_cast<uint64_t>(r->frame_count));
            break;
        }
        default:
            break;
    }
}

uint64_t seconds_to_frames(double rate_hz, double seconds) {
    const double frames = std::floor(rate_hz * seconds + 0.5);
    if (!(frames > 0.0)) return 0;
    return frames >= MAX_SAMPLE_FRAMES ? UNLIMITED_FRAMES : static_cast<uint64_t>(frames);
}

// A negative position or duration is minus a percentage of the length.
double to_seconds(double value, const zlt_info& info) {
    if (!(value < 0.0)) return value;
    return -value * static_cast<double>(info.frame_count) * (FRAME_SAMPLES / 100.0) /
           static_cast<double>(info.sample_rate);
}

void print_summary(const zlt_info& info) {
    console_printf("\n");
    if (info.bitrate > 0.0) console_printf("%7.1f kbps,", info.bitrate);
    const uint32_t rate = static_cast<uint32_t>(info.sample_rate);
    const EncoderVersionText version =
        encoder_version_text(static_cast<uint8_t>(info.encoder_version));
    console_printf(
        "%s, SV %u.%u, Profile %s%s",
        format_time(' ', static_cast<uint64_t>(info.frame_count) * FRAME_SAMPLES, rate) + 1,
        static_cast<unsigned>(info.stream_version) & 15u,
        static_cast<unsigned>(info.stream_version) >> 4, info.profile_name, version.text);
}

// What the frame observer of one input needs.
struct FrameWatch {
    zlt_info info;
    int dump_select;
    uint64_t skip;  // the start plus the codec delay: synthesis samples not kept
    uint64_t next_progress_s;
};

void on_report(void* user, const zlt_report* r) {
    // An interrupt cuts reads short: what the library then makes of the
    // missing bytes is no fault of the input.
    if (platform_interrupt_signal() != 0) return;
    console_lock();
    report_input(static_cast<InputReports*>(user), r);
    console_unlock();
}

// The progress line after frame number `frame`: the samples still skipped
// ("jumping") or those kept so far ("decoded").
void print_progress(const FrameWatch& w, uint32_t frame) {
    const uint32_t rate = static_cast<uint32_t>(w.info.sample_rate);
    const uint64_t done = (uint64_t{frame} + 1) * FRAME_SAMPLES;
    if (w.skip > done) {
        console_printf("\r%s/", format_time('-', w.skip - done, rate));
    } else {
        console_printf("\r%s/", format_time(' ', done - w.skip, rate));
    }
    console_printf(
        "%s %s (%4.1f%%)",
        format_time(' ', static_cast<uint64_t>(w.info.frame_count) * FRAME_SAMPLES, rate) + 1,
        w.skip > done ? "jumping" : "decoded",
        frame * 100.0 / static_cast<double>(w.info.frame_count));
}

// Every frame the library decodes goes into the selected analysis reports,
// also one that then failed its check, but not one the decoder gave up in;
// a sound frame then shows the progress, once a second.
void watch_frame(void* user, const zltp_frame* frame) {
    auto* w = static_cast<FrameWatch*>(user);
    if (w->dump_select != 0 && frame->complete != 0)
        write_frame_reports(w->dump_select, frame_report_of(*frame));
    if (frame->sound == 0) return;
    const uint64_t now_s = platform_clock_ms() / 1000;
    if (now_s >= w->next_progress_s) {
        ++w->next_progress_s;
        console_lock();
        print_progress(*w, frame->number);
        console_unlock();
    }
}

// Writes block `block`; w->total grows by the sample frames written.
void write_block(Writer* w, int block) {
    const uint64_t frames = w->frames[block];
    if (frames == 0 || w->failed.load(std::memory_order_relaxed)) return;
    const int64_t samples = static_cast<int64_t>(frames) * w->channels;
    console_lock();  // a failing write prints its message
    const int64_t put =
        pcm_write_samples(w->output, g_pcm[block], samples, decoder_settings()->big_endian_output);
    console_unlock();
    w->total += static_cast<uint64_t>(put > 0 ? put : 0) / static_cast<uint64_t>(w->channels);
    if (put != samples) w->failed.store(true, std::memory_order_release);
}

void writer_main(void* context) {
    auto* w = static_cast<Writer*>(context);
    for (uint32_t k = 1;; ++k) {
        (void)stage_counter_wait(&w->filled, k, &w->written);
        const int block = static_cast<int>((k - 1) % OUTPUT_BLOCKS);
        write_block(w, block);
        // WATCHOUT: read before the block is given back; the decoding
        // thread may hand it over again at once.
        const bool last = w->last[block];
        stage_counter_set(&w->written, k);
        if (last) {
            stage_counter_flush(&w->written);
            return;
        }
    }
}

// Starts the writer for an output; a file takes a thread when there are
// processors for it (the sound device and the null device write inline).
void writer_start(Writer* w, int output, int channels) {
    stage_counter_reset(&w->filled);
    stage_counter_reset(&w->written);
    w->output = output;
    w->channels = channels;
    w->total = 0;
    w->failed.store(false, std::memory_order_relaxed);
    const bool file = output != SOUND_DEVICE_DESCRIPTOR && output != NULL_DEVICE_DESCRIPTOR;
    w->threaded =
        file && program_thread_budget() > 1 && platform_thread_start(&w->thread, writer_main, w);
}

// Hands block number `handed` (counting from 0) of `frames` over; with
// last, the writer ends after it. Returns the block to fill next (after
// waiting for it to be written), or -1 when the output has failed.
int writer_hand_over(Writer* w, uint32_t handed, uint64_t frames, bool last) {
    const int block = static_cast<int>(handed % OUTPUT_BLOCKS);
    w->frames[block] = frames;
    w->last[block] = last;
    if (!w->threaded) {
        write_block(w, block);
    } else {
        stage_counter_set(&w->filled, handed + 1);
        if (last) {
            stage_counter_flush(&w->filled);
            platform_thread_join(&w->thread);
            w->threaded = false;
        } else if (handed + 1 >= OUTPUT_BLOCKS) {
            // The next block was handed over OUTPUT_BLOCKS - 1 blocks ago.
            (void)stage_counter_wait(&w->written, handed + 2 - OUTPUT_BLOCKS, &w->filled);
        }
    }
    if (w->failed.load(std::memory_order_acquire)) return -1;
    return static_cast<int>((handed + 1) % OUTPUT_BLOCKS);
}

// The cut and the output block: from start_s on, for duration_s, the
// decoded samples go out a block at a time. Returns the frames written.
uint64_t decode_frames(int output, zlt_decoder* d, const zlt_info& info, double start_s,
                       double duration_s, const InputReports& reports, FrameWatch* watch) {
    const uint64_t start_ms = platform_clock_ms();
    const int channels = info.channels;
    const double rate = static_cast<double>(info.sample_rate);
    const uint64_t block_frames = static_cast<uint64_t>(
        (output == SOUND_DEVICE_DESCRIPTOR ? FRAME_SAMPLES * channels : OUTPUT_BLOCK_SAMPLES) /
        channels);
    const uint64_t start = seconds_to_frames(rate, to_seconds(start_s, info));
    const double duration = to_seconds(duration_s, info);
    uint64_t remaining = duration > 0.0 ? seconds_to_frames(rate, duration) : UNLIMITED_FRAMES;
    if (start != 0 && zlt_decoder_seek(d, static_cast<int64_t>(start)) != ZLT_OK) remaining = 0;
    watch->skip = start + ZLTP_CODEC_DELAY_SAMPLES;
    watch->next_progress_s = start_ms / 1000;

    Writer* w = &g_writer;
    writer_start(w, output, channels);
    uint32_t handed = 0;  // blocks handed over
    int block = 0;        // the block being filled
    uint64_t used = 0;    // frames in it
    bool interrupted = false;
    while (remaining > 0 && !reports.damaged) {
        // An interrupt ends the decode here; what was decoded and not yet
        // handed over is dropped, so the output ends at a block the header
        // rewrite can count.
        if (platform_interrupt_signal() != 0) {
            interrupted = true;
            break;
        }
        const uint64_t room = block_frames - used;
        const uint64_t want = room < remaining ? room : remaining;
        const int64_t got = zlt_decoder_read_s16(
            d, g_pcm[block] + used * static_cast<uint64_t>(channels), static_cast<int64_t>(want));
        if (got <= 0) break;
        used += static_cast<uint64_t>(got);
        remaining -= static_cast<uint64_t>(got);
        if (used == block_frames) {
            block = writer_hand_over(w, handed++, used, false);
            used = 0;
            if (block < 0) break;
        }
    }
    // What the block holds since its last write; after a failed write
    // nothing more goes out.
    const bool ok = writer_hand_over(w, handed, block < 0 || interrupted ? 0 : used, true) >= 0;
    const uint64_t total = w->total;
    if (!ok || reports.damaged || platform_interrupt_signal() != 0) return total;

    console_printf("\r%s", format_time(' ', total, static_cast<uint32_t>(info.sample_rate)));
    const uint64_t elapsed_ms = platform_clock_ms() - start_ms;
    const double speed = elapsed_ms != 0 ? static_cast<double>(total) * 1000.0 / rate /
                                               static_cast<double>(elapsed_ms)
                                         : 0.0;
    console_printf(" (runtime: %.2f s  speed: %.2fx)\n", elapsed_ms * 0.001, speed);
    return total;
}

// A time text of format_time without its padding, copied out of the shared
// buffer.
struct TimeText {
    char text[TIME_TEXT_CHARS + 16];
};

TimeText time_text(uint64_t sample_frames, uint32_t rate_hz) {
    const char* t = format_time(' ', sample_frames, rate_hz);
    while (*t == ' ') ++t;
    TimeText out;
    std::snprintf(out.text, sizeof out.text, "%s", t);
    return out;
}

// Prints the line of an input whose start lies at or past its end; true
// when nothing of it is to be decoded.
bool start_is_past_end(const zlt_info& info, double start_s) {
    if (start_s == 0.0) return false;
    const uint32_t rate = static_cast<uint32_t>(info.sample_rate);
    const uint64_t start = seconds_to_frames(rate, to_seconds(start_s, info));
    const uint64_t length = info.length > 0 ? static_cast<uint64_t>(info.length) : 0;
    if (start < length) return false;
    console_printf("\nzltplay: Start %s is at or past the end of the file (%s), nothing decoded\n",
                   time_text(start, rate).text, time_text(length, rate).text);
    return true;
}

}  // namespace

uint64_t decode_source(const OutputStarter& starter, const zlt_io& io, void* user, double start_s,
                       double duration_s) {
    InputReports reports{};
    int error = ZLT_OK;
    zlt_decoder* d = zlt_decoder_open_callbacks(&io, user, on_report, &reports, &error);
    if (d == nullptr) {
        if (platform_interrupt_signal() != 0) return 0;
        if (reports.id3v2_pending) console_printf("\n\nSorry, recovering fails.\n\a");
        ++g_run.failed_inputs;
        return 0;
    }
    zlt_info info;
    (void)zlt_decoder_get_info(d, &info);
    g_run.rate_hz = static_cast<uint32_t>(info.sample_rate);
    g_run.channels = info.channels;

    zltp_tag_texts tag;
    if (zltp_decoder_tag_texts(d, &tag) != 0) print_tag_block(tag);
    print_summary(info);
    const DecoderSettings& settings = *decoder_settings();
    const ReplayGain gain = compute_replay_gain(settings, info);
    console_printf("\n\n");

    uint64_t total = 0;
    int output = -1;
    OutputStart started = OutputStart::skip_input;
    if (platform_interrupt_signal() == 0 && !start_is_past_end(info, start_s)) {
        started = starter.start(starter.context, g_run.rate_hz, g_run.channels, &output);
        if (started == OutputStart::skip_input) ++g_run.failed_inputs;
    }
    // A header that could not be written ends the output before anything
    // is decoded for it.
    if (started == OutputStart::started && !pcm_output_failed()) {
        // The player's level is always finite (its options are checked),
        // so the library takes it.
        (void)zlt_decoder_set_gain(d, replay_gain_total_scale(settings.scale, gain));
        zltp_decoder_set_noise(d, g_run.noise);
        FrameWatch watch{};
        watch.info = info;
        watch.dump_select = settings.dump_select;
        zltp_decoder_set_frame_observer(d, watch_frame, &watch, settings.dump_select != 0);

        total = decode_frames(output, d, info, start_s, duration_s, reports, &watch);
        if (reports.damaged) ++g_run.failed_inputs;

        zltp_decoder_noise(d, g_run.noise);
        int64_t clipped = 0;
        int32_t max_level = 0;
        (void)zlt_decoder_clipping(d, &clipped, &max_level);
        g_run.overdrive.count += static_cast<uint32_t>(clipped);
        if (max_level > g_run.overdrive.max_level) g_run.overdrive.max_level = max_level;
    }
    zlt_decoder_close(d);
    return total;
}

namespace {

OutputStart fixed_output(void* context, uint32_t /*rate_hz*/, int /*channels*/, int* output) {
    *output = *static_cast<const int*>(context);
    return OutputStart::started;
}

// ---- sources -----------------------------------------------------------------

SeekOrigin origin_of(int whence) {
    return whence == SEEK_SET   ? SeekOrigin::start
           : whence == SEEK_CUR ? SeekOrigin::current
                                : SeekOrigin::end;
}

// An input handle as the library reads it. A read that comes back short
// has met the end of the data, an error, a timeout or an interrupt; on a
// socket every later read would only wait out the timeout again (a stalled
// server would cost one timeout per read the library still makes), so a
// socket that came back short reads as ended. Files and pipes answer at once
// after their end, and a seek may make a file readable again.
// A socket's body is read under the stalled-stream rule (net_input.h).
struct InputHandle {
    int handle;
    bool socket_ended;
    BodyPace pace;
};

int64_t handle_read(void* user, void* buffer, size_t size) {
    auto* in = static_cast<InputHandle*>(user);
    if (in->socket_ended) return 0;
    const bool socket = platform_input_is_socket(in->handle);
    auto* bytes = static_cast<uint8_t*>(buffer);
    const auto n = static_cast<int64_t>(size);
    const int64_t got =
        socket ? read_url_body(in->handle, bytes, n, &in->pace) : read_input(in->handle, bytes, n);
    if (got < n && socket) in->socket_ended = true;
    return got;
}

int handle_seek(void* user, int64_t offset, int whence) {
    return platform_seek(static_cast<const InputHandle*>(user)->handle, offset,
                         origin_of(whence)) >= 0
               ? 0
               : -1;
}

int64_t handle_tell(void* user) {
    return platform_seek(static_cast<const InputHandle*>(user)->handle, 0, SeekOrigin::current);
}

}  // namespace

void decode_init() {
    g_run = RUN_START;
}

uint64_t decode_input(const OutputStarter& starter, int input, double start_s, double duration_s) {
    InputHandle handle{input, false, BodyPace{}};
    zlt_io io{handle_read, nullptr, nullptr, nullptr};
    if (!platform_input_is_socket(input)) {
        io.seek = handle_seek;
        io.tell = handle_tell;
    }
    return decode_source(starter, io, &handle, start_s, duration_s);
}

uint64_t decode_file(int output, int input, double start_s, double duration_s) {
    int fixed = output;
    return decode_input(OutputStarter{fixed_output, &fixed}, input, start_s, duration_s);
}

uint64_t decode_source_into(int output, const zlt_io& io, void* user, double start_s,
                            double duration_s) {
    int fixed = output;
    return decode_source(OutputStarter{fixed_output, &fixed}, io, user, start_s, duration_s);
}

void decode_set_pause(DecodePause pause) {
    g_pause = pause != nullptr ? pause : real_pause;
}

uint32_t decode_current_rate() {
    return g_run.rate_hz;
}
void decode_set_current_rate(uint32_t rate_hz) {
    g_run.rate_hz = rate_hz;
}
int decode_current_channels() {
    return g_run.channels;
}
void decode_set_current_channels(int channels) {
    g_run.channels = channels;
}
uint32_t decode_damaged_file_count() {
    return g_run.damaged_files;
}
uint32_t decode_failed_input_count() {
    return g_run.failed_inputs;
}
void decode_report_overdrive() {
    report_overdrive(g_run.overdrive.count, g_run.overdrive.max_level);
    g_run.overdrive = Overdrive{};
}

}  // namespace zlt
