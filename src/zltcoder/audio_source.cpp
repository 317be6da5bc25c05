// Audio input sources. Every source is a byte stream read through the
// source's own 64 KiB buffer: a file or standard input (a descriptor), a
// coprocess's pipe (a descriptor too), the sound card's recording ring, or
// caller-supplied bytes. The WAVE
// header is read field by field from the front of that stream, as a pipe
// allows no seeking; the samples follow at data_offset.
#include "audio_source.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/sound_in.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

// RIFF sizes at or above this mark stand for "unknown" (streaming writers
// put 0xFFFFFFFF or values just below it).
constexpr uint32_t WAVE_SIZE_UNKNOWN_FROM = 0xFFFFFF00u;
// Sound-card recordings without a rate or duration in their name: 44100 Hz
// for up to 24 hours.
constexpr unsigned RECORDING_DEFAULT_RATE_HZ = 44100;
constexpr double RECORDING_DEFAULT_SECONDS = 86400.0;
// Stand-in length of a WAVE input whose size is not known: 10,000 hours.
constexpr double UNKNOWN_LENGTH_SECONDS = 36000000.0;
// What open_audio_source reads in place of an external decoder (read is
// nullptr when the decoders are started).
AudioBytes g_decoder_stand_in{nullptr, nullptr};

// A coprocess that delivered its whole data chunk may still be writing
// chunks behind it; up to this many bytes are taken off the pipe at close so
// that it can end normally instead of dying of a closed pipe.
constexpr int64_t DRAIN_LIMIT_BYTES = 1 << 20;

constexpr uint16_t FORMAT_PCM = 0x0001;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// Bytes of the extensible format's extension: valid bits (2), channel mask
// (4), sub-format GUID (16).
constexpr uint16_t EXTENSIBLE_EXTRA_BYTES = 22;
// The sub-format GUID of integer PCM: format tag 0x0001 in its first two
// bytes, then the fixed base of the WAVE format GUIDs.
constexpr uint8_t PCM_SUBFORMAT_GUID[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct NameRule {
    const char* extension;  // with its '.', lower case
    SourceFormat format;
};

// Decoder templates for this platform. Debian's wvunpack takes a lone "-" as
// a second input (standard input), so its output goes to standard output with
// "-o -"; without further options it restores the header it packed, and "-q"
// keeps its progress off our console.
constexpr NameRule NAME_RULES[] = {
    {".wv", {SourceKind::pipe, true, "wvunpack -q # -o -", nullptr}},
    {".la", {SourceKind::pipe, true, "la -console #", nullptr}},
    {".wav", {SourceKind::file, true, nullptr, nullptr}},
    {".raw", {SourceKind::file, false, nullptr, nullptr}},
    {".cdr", {SourceKind::file, false, nullptr, nullptr}},
    {".pcm", {SourceKind::file, false, nullptr, nullptr}},
    {".pac", {SourceKind::pipe, true, "lpac -o -x #", nullptr}},
    {".lpac", {SourceKind::pipe, true, "lpac -o -x #", nullptr}},
    {".lpa", {SourceKind::pipe, true, "lpac -o -x #", nullptr}},
    {".fla", {SourceKind::pipe, true, "flac -d -s -c - < #", nullptr}},
    {".flac", {SourceKind::pipe, true, "flac -d -s -c - < #", nullptr}},
    {".rka", {SourceKind::pipe, true, "rkau # -", nullptr}},
    {".rkau", {SourceKind::pipe, true, "rkau # -", nullptr}},
    {".sz", {SourceKind::pipe, true, "szip -d < #", nullptr}},
    {".sz2", {SourceKind::pipe, true, "szip2 -d < #", nullptr}},
    {".ofr", {SourceKind::pipe, true, "optimfrog d # -", nullptr}},
    {".ape", {SourceKind::pipe, true, "mac # - -d", nullptr}},
    {".shn", {SourceKind::pipe, true, "shorten -x # -", "shortn32 -x # -"}},
    {".shorten", {SourceKind::pipe, true, "shorten -x # -", "shortn32 -x # -"}},
    {".mod", {SourceKind::pipe, false, "xmp -b16 -c -f44100 --stereo -o- #", nullptr}},
};

bool equal_ignoring_case(const char* a, const char* lower) {
    for (; *a != '\0' && *lower != '\0'; ++a, ++lower) {
        char c = *a;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lower) return false;
    }
    return *a == '\0' && *lower == '\0';
}

int64_t descriptor_read(void* ctx, uint8_t* buffer, int64_t size) {
    return platform_read(static_cast<int>(reinterpret_cast<intptr_t>(ctx)), buffer, size);
}

AudioBytes descriptor_source(int fd) {
    return AudioBytes{descriptor_read, reinterpret_cast<void*>(static_cast<intptr_t>(fd))};
}

// The sound card as a byte stream: each read collects from the next ring
// buffer the device has filled. A device failure ends the input (-1).
int64_t recording_read(void* /*ctx*/, uint8_t* buffer, int64_t size) {
    return sound_in_read(buffer, size);
}

// The length of a recording in sample frames, rate x duration truncated;
// 0 for a duration that is no positive number, and capped far beyond any
// recording for one too long to count.
uint64_t recording_frames(unsigned rate_hz, double seconds) {
    const double frames = static_cast<double>(rate_hz) * seconds;
    if (!(frames >= 1.0)) return 0;
    return frames < 0x1p62 ? static_cast<uint64_t>(frames) : uint64_t{1} << 62;
}

// "/dev/audio", optionally followed by ":rate" and ":duration in seconds";
// a part that is missing or no number keeps its default.
int open_recording(AudioSource* src, const char* name) {
    unsigned rate = RECORDING_DEFAULT_RATE_HZ;
    double seconds = RECORDING_DEFAULT_SECONDS;
    (void)std::sscanf(name, "%*[^:]:%u:%lf", &rate, &seconds);
    src->sample_rate = static_cast<double>(rate);
    src->bits_per_sample = 16;
    src->bytes_per_sample = 2;
    src->channels = 2;
    src->data_bytes = AUDIO_UNKNOWN_DATA_BYTES;
    src->total_frames = recording_frames(rate, seconds);
    if (sound_in_open(src->sample_rate) != 0) return -1;
    src->kind = SourceKind::sound_card;
    src->bytes = AudioBytes{recording_read, nullptr};
    return 0;
}

// Everything but the buffers, for a source about to be opened.
void reset_fields(AudioSource* src) {
    src->kind = SourceKind::none;
    src->data_offset = 0;
    src->sample_rate = 44100.0;
    src->bits_per_sample = 16;
    src->bytes_per_sample = 2;
    src->channels = 2;
    src->data_bytes = AUDIO_UNKNOWN_DATA_BYTES;
    src->total_frames = HEADERLESS_TOTAL_FRAMES;
    src->length_known = false;
    src->bytes = AudioBytes{nullptr, nullptr};
    src->fd = -1;
    src->owns_fd = false;
    src->standard_input = false;
    src->regular_file = false;
    src->coprocess = Coprocess{0, -1};
    src->coprocess_exit = CoprocessExit::success;
    src->coprocess_detail = 0;
    src->was_pipe = false;
    src->program[0] = '\0';
    src->failure_reason[0] = '\0';
    src->eof = false;
    src->read_failed = false;
    src->end_seen = false;
    src->interrupted = false;
    src->frames_read = 0;
    src->consumed = 0;
    src->buffer_pos = 0;
    src->buffer_end = 0;
}

// Takes up to size bytes from the stream through the buffer; returns the
// bytes delivered. Fewer than size means the end of the stream (eof) or an
// error (eof and read_failed).
int64_t take_bytes(AudioSource* ZLT_RESTRICT src, uint8_t* ZLT_RESTRICT dst, int64_t size) {
    int64_t done = 0;
    while (done < size) {
        if (src->buffer_pos == src->buffer_end) {
            if (src->eof || src->bytes.read == nullptr) {
                src->eof = true;
                break;
            }
            // An interrupt ends the input where it stands: what was read is
            // encoded, nothing more is waited for.
            if (platform_interrupt_signal() != 0) {
                src->eof = true;
                src->interrupted = true;
                break;
            }
            const int64_t got = src->bytes.read(src->bytes.ctx, src->buffer, AUDIO_BUFFER_BYTES);
            if (got <= 0) {
                src->eof = true;
                if (got < 0 && platform_interrupt_signal() != 0) {
                    src->interrupted = true;  // a blocked read given up
                } else if (got < 0) {
                    src->read_failed = true;
                } else {
                    src->end_seen = true;
                }
                break;
            }
            src->buffer_pos = 0;
            src->buffer_end =
                static_cast<int32_t>(got > AUDIO_BUFFER_BYTES ? AUDIO_BUFFER_BYTES : got);
        }
        int64_t n = src->buffer_end - src->buffer_pos;
        if (n > size - done) n = size - done;
        std::memcpy(dst + done, src->buffer + src->buffer_pos, static_cast<size_t>(n));
        src->buffer_pos += static_cast<int32_t>(n);
        done += n;
    }
    src->consumed += static_cast<uint64_t>(done);
    return done;
}

// Little-endian fields; a short read gives all ones, as the header rules
// expect.
uint32_t take_u32(AudioSource* src, bool* complete = nullptr) {
    uint8_t b[4];
    const bool ok = take_bytes(src, b, 4) == 4;
    if (complete != nullptr) *complete = ok;
    if (!ok) return 0xFFFFFFFFu;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint16_t take_u16(AudioSource* src) {
    uint8_t b[2];
    if (take_bytes(src, b, 2) != 2) return 0xFFFF;
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Four bytes compared with a chunk name; a short read never matches.
bool take_tag(AudioSource* src, const char* tag) {
    uint8_t b[4];
    return take_bytes(src, b, 4) == 4 && std::memcmp(b, tag, 4) == 0;
}

// Reads the WAVE header from the front of the stream into src's format
// fields. Returns 0, or -1 after printing the header's fault (some faults
// fail without a message, as the stream simply ended).
int read_wave_header(AudioSource* src) {
    if (!take_tag(src, "RIFF")) {
        bool complete = false;
        const uint32_t next = take_u32(src, &complete);
        if (!complete || next == 0xFFFFFFFFu)
            console_printf(" ERROR: Empty file or no data from coprocess!\n\n");
        else
            console_printf(" ERROR: 'RIFF' not found in WAVE header!\n\n");
        return -1;
    }
    (void)take_u32(src);  // RIFF size: streaming writers cannot know it
    if (!take_tag(src, "WAVE")) {
        console_printf(" ERROR: 'WAVE' not found in WAVE header!\n\n");
        return -1;
    }
    // The format chunk must come first.
    if (!take_tag(src, "fmt ")) {
        console_printf(" ERROR: 'fmt ' not found in WAVE header!\n\n");
        return -1;
    }
    const uint32_t fmt_size = take_u32(src);
    const uint16_t format_tag = take_u16(src);
    if (format_tag != FORMAT_PCM && format_tag != FORMAT_EXTENSIBLE) {
        console_printf(" ERROR: WAVE file has no linear PCM format!\n\n");
        return -1;
    }
    const uint16_t channels = take_u16(src);
    const uint32_t rate = take_u32(src);
    (void)take_u32(src);  // bytes per second
    (void)take_u16(src);  // block alignment
    const uint16_t bits = take_u16(src);
    if (format_tag == FORMAT_EXTENSIBLE) {
        // Accepted when its sub-format is integer PCM; the container size
        // (bits above) decides the sample layout, as the valid bits are
        // left-justified in it.
        const uint16_t extra = take_u16(src);
        (void)take_u16(src);  // valid bits per sample
        (void)take_u32(src);  // channel mask
        uint8_t guid[16];
        const bool have_guid = take_bytes(src, guid, 16) == 16;
        if (fmt_size < 18u + EXTENSIBLE_EXTRA_BYTES || extra < EXTENSIBLE_EXTRA_BYTES ||
            !have_guid || std::memcmp(guid, PCM_SUBFORMAT_GUID, 16) != 0) {
            console_printf(" ERROR: WAVE file has no linear PCM format!\n\n");
            return -1;
        }
    }

    // The data chunk: pairs of bytes until "da" followed by "ta".
    for (;;) {
        uint8_t pair[2];
        if (take_bytes(src, pair, 2) != 2) return -1;
        if (pair[0] != 'd' || pair[1] != 'a') continue;
        if (take_bytes(src, pair, 2) != 2) return -1;
        if (pair[0] == 't' && pair[1] == 'a') break;
    }
    const uint32_t data_size = take_u32(src);
    if (src->eof) return -1;

    const int bytes_per_sample = (bits + 7) / 8;
    if (channels == 0 || bytes_per_sample == 0 || bytes_per_sample > 4) {
        console_printf(" ERROR: WAVE header gives %u channels of %u bits, no usable PCM!\n\n",
                       unsigned{channels}, unsigned{bits});
        return -1;
    }
    src->sample_rate = static_cast<double>(rate);
    src->bits_per_sample = bits;
    src->bytes_per_sample = bytes_per_sample;
    src->channels = channels;
    src->data_bytes = data_size;
    const uint64_t frame_bytes = uint64_t{channels} * static_cast<uint64_t>(bytes_per_sample);
    if (data_size != 0 && data_size < WAVE_SIZE_UNKNOWN_FROM && data_size % frame_bytes == 0) {
        src->total_frames = data_size / frame_bytes;
        src->length_known = true;
    } else {
        src->total_frames = static_cast<uint64_t>(src->sample_rate * UNKNOWN_LENGTH_SECONDS + 0.5);
        src->length_known = false;
    }
    src->data_offset = static_cast<int64_t>(src->consumed);
    return 0;
}

// Long names are cut to the buffer; the message still says what failed.
void set_reason(AudioSource* src, const char* format, const char* a, const char* b = nullptr) {
    if (std::snprintf(src->failure_reason, sizeof src->failure_reason, format, a, b) < 0)
        src->failure_reason[0] = '\0';
}

// The program of a command template: its first word.
void program_of(const char* command, char* out, size_t cap) {
    size_t n = 0;
    while (command[n] != '\0' && command[n] != ' ' && n + 1 < cap) {
        out[n] = command[n];
        ++n;
    }
    out[n] = '\0';
}

// Why no decoder of format could be started for the input.
void explain_start_failure(AudioSource* src, const SourceFormat& format) {
    // The system's reason first: the look-ups below may change it.
    char reason[SOURCE_REASON_BYTES];
    std::snprintf(reason, sizeof reason, "%s", platform_error_text());
    char path[COPROCESS_PATH_BYTES];
    char fallback[SOURCE_PROGRAM_BYTES] = "";
    if (format.fallback_command != nullptr)
        program_of(format.fallback_command, fallback, sizeof fallback);
    const bool found = coprocess_find_program(src->program, path, sizeof path) ||
                       (fallback[0] != '\0' && coprocess_find_program(fallback, path, sizeof path));
    if (found) {
        set_reason(src, "could not start '%s': %s", src->program, reason);
    } else if (fallback[0] != '\0') {
        set_reason(src, "program '%s' or '%s' not found in PATH", src->program, fallback);
    } else {
        set_reason(src, "program '%s' not found in PATH", src->program);
    }
}

// The format fields after the header (or the headerless defaults).
int finish_open(AudioSource* src, bool wave_header) {
    if (wave_header && read_wave_header(src) != 0) {
        close_audio_source(src);
        src->regular_file = false;
        // A decoder that gave up before its header says why by how it ended.
        (void)audio_source_decoder_failed(src, src->failure_reason, sizeof src->failure_reason);
        return -1;
    }
    src->frames_read = 0;
    return 0;
}

// Converts count frames of bytes into the channel rows; B is the bytes per
// sample.
template <int B>
void convert(const uint8_t* ZLT_RESTRICT p, int count, int channels, float* ZLT_RESTRICT dst,
             const float scale[2]) {
    for (int c = 0; c < channels; ++c) {
        const float gain = scale[c < 2 ? c : 1];
        const uint8_t* ZLT_RESTRICT q = p + c * B;
        float* ZLT_RESTRICT row = dst + c * AUDIO_ROW_STRIDE;
        const int step = channels * B;
        for (int k = 0; k < count; ++k, q += step) {
            float v;
            if constexpr (B == 1) {
                v = static_cast<float>((int{q[0]} - 128) * 256);
            } else if constexpr (B == 2) {
                v = static_cast<float>(static_cast<int16_t>(q[0] | q[1] << 8));
            } else if constexpr (B == 3) {
                // The 24 bits in the top of an int32, shifted down with sign.
                const int32_t s = static_cast<int32_t>(uint32_t{q[0]} << 8 | uint32_t{q[1]} << 16 |
                                                       uint32_t{q[2]} << 24) >>
                                  8;
                v = static_cast<float>(s) * (1.0f / 256.0f);
            } else {
                const int32_t s = static_cast<int32_t>(uint32_t{q[0]} | uint32_t{q[1]} << 8 |
                                                       uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24);
                v = static_cast<float>(s) * (1.0f / 65536.0f);
            }
            row[k] = v * gain;
        }
    }
}

}  // namespace

bool audio_source_format(const char* name, SourceFormat* format) {
    *format = SourceFormat{SourceKind::none, false, nullptr, nullptr};
    if (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdin") == 0) {
        *format = SourceFormat{SourceKind::file, true, nullptr, nullptr};
        return true;
    }
    if (std::strncmp(name, "/dev/audio", 10) == 0) {
        *format = SourceFormat{SourceKind::sound_card, false, nullptr, nullptr};
        return true;
    }
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return false;
    for (const NameRule& rule : NAME_RULES) {
        if (equal_ignoring_case(dot, rule.extension)) {
            *format = rule.format;
            return true;
        }
    }
    return false;
}

int build_coprocess_command(CoprocessCommand* cmd, const char* command, const char* input_name) {
    cmd->argv[0] = nullptr;
    cmd->stdin_path = nullptr;
    const size_t name_len = std::strlen(input_name);
    if (name_len > static_cast<size_t>(COPROCESS_NAME_BYTES) - 3) return -1;
    char* out = cmd->words;
    char* const out_end = cmd->words + sizeof cmd->words;
    int argc = 0;
    bool redirect_next = false;
    for (const char* p = command; *p != '\0';) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        const char* end = p;
        while (*end != ' ' && *end != '\0') ++end;
        const size_t len = static_cast<size_t>(end - p);
        const bool is_name = len == 1 && *p == '#';
        if (len == 1 && *p == '<') {
            redirect_next = true;
        } else if (redirect_next && is_name) {
            // Opened by the adapter as given: no option syntax is involved.
            cmd->stdin_path = input_name;
            redirect_next = false;
        } else {
            if (argc == COPROCESS_MAX_ARGS) return -1;
            // A name beginning with '-' gets "./" (".\\" on Windows) before
            // it, the same file to the system but never an option to the
            // decoder.
            const bool prefix = is_name && input_name[0] == '-';
            const char* text = is_name ? input_name : p;
            const size_t text_len = is_name ? name_len : len;
            const size_t need = (prefix ? 2 : 0) + text_len + 1;
            if (static_cast<size_t>(out_end - out) < need) return -1;
            cmd->argv[argc++] = out;
            if (prefix) {
                *out++ = '.';
                *out++ = PLATFORM_PATH_SEPARATOR;
            }
            std::memcpy(out, text, text_len);
            out += text_len;
            *out++ = '\0';
        }
        p = end;
    }
    if (argc == 0 || redirect_next) return -1;
    cmd->argv[argc] = nullptr;
    return 0;
}

int start_coprocess(Coprocess* cp, const char* command, const char* input_name) {
    *cp = Coprocess{0, -1};
    if (!platform_can_open_read(input_name)) {
        console_printf("file '%s' not found.\n", input_name);
        return -1;
    }
    // 8 KiB: kept off the stack; the encoder runs on one thread.
    static CoprocessCommand cmd;
    if (build_coprocess_command(&cmd, command, input_name) != 0) return -1;
    return coprocess_start(cp, cmd.argv, cmd.stdin_path);
}

int open_audio_source(AudioSource* src, const char* name) {
    reset_fields(src);
    SourceFormat format;
    const bool known = audio_source_format(name, &format);
    const bool named_file =
        !known || (format.kind != SourceKind::sound_card && std::strcmp(name, "-") != 0 &&
                   std::strcmp(name, "/dev/stdin") != 0);
    if (named_file && !platform_check_readable(name)) {
        set_reason(src, "%s", platform_error_text());
        return -1;
    }
    if (!known) {
        set_reason(src, "%s", "no known file name extension");
        return -1;
    }
    switch (format.kind) {
        case SourceKind::file:
            if (std::strcmp(name, "-") == 0 || std::strcmp(name, "/dev/stdin") == 0) {
                platform_set_binary_mode(0);
                src->fd = 0;
                src->standard_input = true;
            } else {
                src->fd = platform_open_read(name);
                if (src->fd < 0) {
                    set_reason(src, "%s", platform_error_text());
                    return -1;
                }
                src->owns_fd = true;
                src->regular_file = platform_is_regular_file(name);
            }
            src->kind = SourceKind::file;
            break;
        case SourceKind::pipe: {
            if (g_decoder_stand_in.read != nullptr) {
                src->kind = SourceKind::pipe;
                src->coprocess_exit = CoprocessExit::not_waited;
                src->regular_file = platform_is_regular_file(name);
                src->bytes = g_decoder_stand_in;
                return finish_open(src, format.wave_header);
            }
            Coprocess cp;
            program_of(format.command, src->program, sizeof src->program);
            int rc = start_coprocess(&cp, format.command, name);
            if (rc != 0 && format.fallback_command != nullptr && platform_can_open_read(name)) {
                rc = start_coprocess(&cp, format.fallback_command, name);
                if (rc == 0) program_of(format.fallback_command, src->program, sizeof src->program);
            }
            if (rc != 0) {
                explain_start_failure(src, format);
                return -1;
            }
            src->kind = SourceKind::pipe;
            src->was_pipe = true;
            src->coprocess = cp;
            src->coprocess_exit = CoprocessExit::not_waited;
            src->fd = cp.out_fd;
            src->regular_file = platform_is_regular_file(name);
            break;
        }
        case SourceKind::sound_card:
            return open_recording(src, name);
        default:
            return -1;
    }
    src->bytes = descriptor_source(src->fd);
    return finish_open(src, format.wave_header);
}

void audio_source_set_decoder_stand_in(const AudioBytes* reader) {
    g_decoder_stand_in = reader != nullptr ? *reader : AudioBytes{nullptr, nullptr};
}

int open_audio_source_bytes(AudioSource* src, const AudioBytes& bytes, bool wave_header) {
    reset_fields(src);
    src->kind = SourceKind::file;
    src->bytes = bytes;
    return finish_open(src, wave_header);
}

int read_audio_source(AudioSource* ZLT_RESTRICT src, int frames_wanted, float* ZLT_RESTRICT dst,
                      const float scale[2], int* silent) {
    if (frames_wanted < 0) frames_wanted = 0;
    if (frames_wanted > AUDIO_MAX_READ_FRAMES) frames_wanted = AUDIO_MAX_READ_FRAMES;
    const int channels = src->channels;
    const int b = src->bytes_per_sample;
    int count = 0;
    int rows = 2;
    bool all_zero = true;
    if (channels >= 1 && channels <= AUDIO_MAX_CHANNELS && b >= 1 && b <= 4 &&
        src->kind != SourceKind::none) {
        const int frame_size = channels * b;
        const int64_t got = take_bytes(src, src->frame_bytes, int64_t{frames_wanted} * frame_size);
        count = static_cast<int>(got / frame_size);
        // Silence is judged on the frames delivered; the bytes of a partial
        // frame at the end are dropped with it.
        const int64_t used = int64_t{count} * frame_size;
        for (int64_t i = 0; i < used; ++i) {
            if (src->frame_bytes[i] != 0) {
                all_zero = false;
                break;
            }
        }
        switch (b) {
            case 1:
                convert<1>(src->frame_bytes, count, channels, dst, scale);
                break;
            case 2:
                convert<2>(src->frame_bytes, count, channels, dst, scale);
                break;
            case 3:
                convert<3>(src->frame_bytes, count, channels, dst, scale);
                break;
            default:
                convert<4>(src->frame_bytes, count, channels, dst, scale);
                break;
        }
        if (channels == 1) {
            std::memcpy(dst + AUDIO_ROW_STRIDE, dst, sizeof(float) * static_cast<size_t>(count));
        } else {
            rows = channels;
        }
        src->frames_read += static_cast<uint64_t>(count);
        // A recording runs until its duration or until "q" is pressed; the
        // key is only looked at, so it stays pending and ends every read
        // after it too.
        if (src->kind == SourceKind::sound_card) {
            const int key = platform_pending_key();
            if (key == 'q' || key == 'Q') src->eof = true;
        }
    }
    for (int c = 0; c < rows; ++c) {
        float* row = dst + c * AUDIO_ROW_STRIDE;
        for (int k = count; k < frames_wanted; ++k) row[k] = 0.0f;
    }
    *silent = all_zero ? 1 : 0;
    return count;
}

void close_audio_source(AudioSource* src) {
    if (src->kind == SourceKind::pipe) {
        // A decoder that delivered all its data may still be writing trailing
        // chunks: let it finish (bounded) rather than kill it with SIGPIPE.
        if (src->length_known && src->frames_read >= src->total_frames && !src->eof) {
            int64_t drained = 0;
            while (drained < DRAIN_LIMIT_BYTES && platform_interrupt_signal() == 0) {
                const int64_t got =
                    src->bytes.read(src->bytes.ctx, src->buffer, AUDIO_BUFFER_BYTES);
                if (got == 0) src->end_seen = true;
                if (got <= 0) break;
                drained += got;
            }
        }
        src->coprocess_exit = coprocess_finish(&src->coprocess, &src->coprocess_detail);
    } else if (src->kind == SourceKind::file && src->owns_fd && src->fd >= 0) {
        (void)platform_close(src->fd);
    } else if (src->kind == SourceKind::sound_card) {
        // Free the device for others once the recording is taken.
        sound_in_close();
    }
    src->fd = -1;
    src->owns_fd = false;
    src->bytes = AudioBytes{nullptr, nullptr};
    src->buffer_pos = 0;
    src->buffer_end = 0;
    src->kind = SourceKind::none;
}

bool audio_source_decoder_failed(const AudioSource* src, char* text, size_t cap) {
    // After an interrupt the decoder may well have had the same signal.
    if (!src->was_pipe || !src->end_seen || src->interrupted || platform_interrupt_signal() != 0)
        return false;
    if (src->coprocess_exit == CoprocessExit::failure) {
        std::snprintf(text, cap, "decoder '%s' exited with status %d", src->program,
                      src->coprocess_detail);
        return true;
    }
    if (src->coprocess_exit == CoprocessExit::signalled) {
        // A negative detail is a system's exception code (Windows), no signal.
        if (src->coprocess_detail < 0) {
            std::snprintf(text, cap, "decoder '%s' was ended by exception 0x%08X", src->program,
                          static_cast<unsigned>(src->coprocess_detail));
        } else {
            std::snprintf(text, cap, "decoder '%s' was ended by signal %d", src->program,
                          src->coprocess_detail);
        }
        return true;
    }
    return false;
}

bool audio_source_input_deletable(const AudioSource* src) {
    const bool ended_short = src->eof && src->length_known && src->frames_read < src->total_frames;
    return src->regular_file && !src->standard_input && !src->read_failed && !src->interrupted &&
           !ended_short && src->coprocess_exit == CoprocessExit::success;
}

}  // namespace zlt
