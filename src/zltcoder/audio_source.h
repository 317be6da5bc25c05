// The encoder's audio inputs: RIFF WAVE files and standard input, headerless
// PCM files, and the output of external lossless decoders started as
// coprocesses, and a recording from the sound card, chosen from the input
// name. Each open source is one AudioSource (owned by the caller, reused file
// after file) that delivers PCM as float on the 16-bit scale, planar per
// channel. Called by the encode driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/coprocess.h"
#include "platform/zlt_assert.h"
#include "zlt/zlt.h"

namespace zlt {

// Largest number of sample frames one read_audio_source call delivers: a
// frame's worth, the most the encoder's frame loop asks for.
inline constexpr int AUDIO_MAX_READ_FRAMES = ZLT_FRAME_SAMPLES;
// Distance in floats between the channel rows that read_audio_source fills.
inline constexpr int AUDIO_ROW_STRIDE = AUDIO_MAX_READ_FRAMES;
// Channel counts read_audio_source converts (the driver itself takes 1..2).
inline constexpr int AUDIO_MAX_CHANNELS = 9;
// Bytes of a source's input buffer (header and samples are read through it).
inline constexpr int AUDIO_BUFFER_BYTES = 65536;
// data_bytes when the size of the data is not known.
inline constexpr uint64_t AUDIO_UNKNOWN_DATA_BYTES = 0xFFFFFFFFu;
// Length of headerless sources: 24 hours at 44100 Hz, in sample frames.
inline constexpr uint64_t HEADERLESS_TOTAL_FRAMES = 3810240000u;

// Longest text kept for why an open failed, and for a decoder's name.
inline constexpr int SOURCE_REASON_BYTES = 160;
inline constexpr int SOURCE_PROGRAM_BYTES = 64;

// Where a source's bytes come from. read() returns the bytes it delivered
// (0 at the end, -1 on error) and may deliver fewer than asked.
struct AudioBytes {
    int64_t (*read)(void* ctx, uint8_t* buffer, int64_t size);
    void* ctx;
};

// How a source is closed: none (nothing open), file (a descriptor), pipe (a
// coprocess's output, waited for at close), sound card.
enum class SourceKind : int8_t { none = 0, file = 1, pipe = 2, sound_card = 4 };

struct AudioSource {
    // Format, from the WAVE header or the headerless defaults.
    SourceKind kind;
    int64_t data_offset;    // bytes before the first sample (0 when headerless)
    double sample_rate;     // Hz
    int bits_per_sample;    // as the header says (16 when headerless)
    int bytes_per_sample;   // (bits + 7) / 8, 1..4
    int channels;           // as the header says, >= 1 (2 when headerless)
    uint64_t data_bytes;    // size of the data chunk, AUDIO_UNKNOWN_DATA_BYTES if unknown
    uint64_t total_frames;  // length in sample frames (a long stand-in when unknown)
    bool length_known;      // total_frames comes from the data chunk's size

    // Where the bytes come from.
    AudioBytes bytes;                    // reads the descriptor below, or the caller's bytes
    int fd;                              // descriptor read, -1 when the bytes are the caller's
    bool owns_fd;                        // closed by close_audio_source (not standard input)
    bool standard_input;                 // the input is our standard input ("-", "/dev/stdin")
    bool regular_file;                   // the input name is a regular file (not a device)
    Coprocess coprocess;                 // kind pipe: the decoder writing into fd
    CoprocessExit coprocess_exit;        // kind pipe, after close: how the decoder ended
    int coprocess_detail;                // its exit code, or the signal that ended it
    bool was_pipe;                       // the source was a coprocess (kept after close)
    char program[SOURCE_PROGRAM_BYTES];  // the decoder program's name ("flac")
    // Why open_audio_source failed when it printed nothing itself ("No such
    // file or directory", "program 'flac' not found in PATH"); "" otherwise.
    char failure_reason[SOURCE_REASON_BYTES];

    // Reading state.
    bool eof;              // a read came to the end of the stream (or failed)
    bool read_failed;      // reading ended with an error
    bool end_seen;         // a read found the stream's true end (its writer closed it)
    bool interrupted;      // reading ended because an interrupt was noted
    uint64_t frames_read;  // sample frames delivered since the header
    uint64_t consumed;     // bytes taken from the stream since it was opened
    int32_t buffer_pos;    // next unread byte of buffer
    int32_t buffer_end;    // bytes valid in buffer
    uint8_t buffer[AUDIO_BUFFER_BYTES];
    uint8_t frame_bytes[AUDIO_MAX_READ_FRAMES * AUDIO_MAX_CHANNELS * 4];
};
static_assert(std::is_trivially_copyable_v<AudioSource>);

// What an input name selects: the kind of source, whether a WAVE header
// precedes the samples, and for coprocesses the command template and, where
// one exists, the template tried when the first cannot be started. In a
// template, words are separated by single spaces, "#" stands for the input
// name and "< #" connects the input file to the decoder's standard input.
struct SourceFormat {
    SourceKind kind;
    bool wave_header;
    const char* command;           // nullptr unless kind is pipe
    const char* fallback_command;  // nullptr when there is none
};

// Chooses the source for name: "-" and "/dev/stdin" are standard input with a
// WAVE header; a name beginning with "/dev/audio" is the sound card; else the
// extension from the last '.' of the name, compared without regard to case
// (".wav", ".raw", ".cdr", ".pcm", ".wv", ".flac", ...). Returns false (kind
// none) for a name without '.' or with an unknown extension.
[[nodiscard]] bool audio_source_format(const char* name, SourceFormat* format);

// A command template made ready for coprocess_start: argv[0] the program,
// then one literal argument per word, the input name as one argument where
// the template has "#" (prefixed with "./" when it begins with '-', so the
// decoder cannot take it for an option); "< #" becomes stdin_path instead.
inline constexpr int COPROCESS_NAME_BYTES = 4096;
struct CoprocessCommand {
    const char* argv[COPROCESS_MAX_ARGS + 1];  // ends with nullptr
    const char* stdin_path;                    // nullptr: no redirection
    char words[2 * COPROCESS_NAME_BYTES];      // storage argv points into
};

// Fills cmd from command and input_name. Returns 0, or -1 when the name is
// longer than COPROCESS_NAME_BYTES - 3 bytes or the template has too many
// words.
[[nodiscard]] int build_coprocess_command(CoprocessCommand* cmd, const char* command,
                                          const char* input_name);

// Starts the decoder of command on input_name: when the input cannot be
// opened for reading prints "file '%s' not found.\n" and fails. Returns 0
// with cp running, or -1.
[[nodiscard]] int start_coprocess(Coprocess* cp, const char* command, const char* input_name);

// Opens the input name into src (any earlier content is overwritten; close
// it first). Returns 0 on success, -1 on failure: a name that is missing,
// unreadable or a directory (checked first, for every name but standard
// input and the sound card), no source for the name's extension, a
// coprocess that cannot be started (its program not in PATH, among others),
// a sound card that cannot record, or a WAVE header that is refused (its
// message is printed: " ERROR: 'RIFF' not found in WAVE header!\n\n" and the
// like). Where nothing was printed, src->failure_reason says why (the
// system's reason for the name, "no known file name extension", "program
// 'flac' not found in PATH", or how a decoder that delivered no header
// ended). The caller reports the failure; src is then closed (kind none).
//
// A name beginning with "/dev/audio" records 16-bit stereo from the sound
// card: "/dev/audio:rate:seconds", each part optional (44100 Hz, 86400 s),
// for rate x seconds sample frames (length not known from a header). Reading
// it waits for the recording; a "q" or "Q" key press pending on the terminal
// ends it (eof is set after the read that saw it; the key is left pending).
[[nodiscard]] int open_audio_source(AudioSource* src, const char* name);

// For tests and fuzzing: with a reader set, an input whose name selects an
// external decoder takes the decoder's output from this reader instead: no
// process is started (the input file need not exist) and closing waits for
// none (coprocess_exit ends as not_waited); the source is otherwise the
// coprocess's (kind pipe, the decoder's header or not, its drain at close).
// nullptr restores the coprocesses. The reader's context must outlive the
// sources opened while it is set.
void audio_source_set_decoder_stand_in(const AudioBytes* reader);

// Opens a source over caller-supplied bytes (kind file, nothing to close),
// reading a WAVE header first when wave_header is set, else taking the
// headerless defaults. Same result and messages as open_audio_source. The
// bytes' context must outlive the source. For tests and fuzzing.
[[nodiscard]] int open_audio_source_bytes(AudioSource* src, const AudioBytes& bytes,
                                          bool wave_header);

// Reads up to frames_wanted (clamped to 0..AUDIO_MAX_READ_FRAMES) whole
// sample frames and returns the count read (0 at the end). Sample k of
// channel c goes to dst[c * AUDIO_ROW_STRIDE + k], converted to the 16-bit
// scale ((u8 - 128) * 256, s16, s24 / 256, s32 / 65536) and multiplied by
// scale[c] (channels above 1 use scale[1]); a mono source writes the same
// values into rows 0 and 1. dst must hold max(2, channels) rows. Elements
// count..frames_wanted-1 of every row are set to 0. *silent is 1 when every
// byte of the frames read was zero (also when no frame was read), else 0. A short read sets
// src->eof (and src->read_failed on an error). A source with more than
// AUDIO_MAX_CHANNELS channels reads nothing. Once an interrupt has been
// noted (platform_catch_interrupts) the input ends: nothing more is read,
// a read blocked at that moment returns what it had, and src->eof and
// src->interrupted are set (an interrupt is no read error).
[[nodiscard]] int read_audio_source(AudioSource* ZLT_RESTRICT src, int frames_wanted,
                                    float* ZLT_RESTRICT dst, const float scale[2], int* silent);

// Closes what src holds: a file descriptor is closed (never standard input),
// a coprocess's pipe is closed and the coprocess waited for (its ending goes
// to src->coprocess_exit). src keeps its format fields and flags, its kind
// becomes none. Safe to call twice.
void close_audio_source(AudioSource* src);

// After close_audio_source: whether the decoder of a coprocess input failed
// on its own: its output came to its end and it exited with a nonzero code
// or was ended by a signal, so the audio stops where the decoder stopped.
// Then writes "decoder 'flac' exited with status 3" or "decoder 'flac' was
// ended by signal 9" into text (capacity cap) and returns true. False for
// other sources, for a decoder that exited with 0, and for one the encoder
// stopped reading before its end (or after an interrupt): its ending is then
// the encoder's doing (a closed pipe).
[[nodiscard]] bool audio_source_decoder_failed(const AudioSource* src, char* text, size_t cap);

// After close_audio_source: true when deleting the input cannot lose audio
// that was not read: the input is a regular file (never standard input or a
// device), reading met no error and no interrupt, the stream did not end
// before the length its header gave, and a coprocess (if any) exited with
// code 0.
[[nodiscard]] bool audio_source_input_deletable(const AudioSource* src);

}  // namespace zlt
