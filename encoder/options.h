// zltcoder's settings and option parser: the process-wide EncoderSettings
// record (every field named after its option) and parse_options, which applies
// one group of "--" options to it and hands tag options to the tag item list.
// Owns the process-wide EncoderSettings; called by the encode driver, read by
// the driver, the profiles and the signal path.
#pragma once

#include <cstdint>

inline constexpr int AUX_COUNT = 10;
inline constexpr int WINDOW_COUNT = 4;  // analysis windows of the psychoacoustic model
inline constexpr float DEFAULT_WINDOW_SHAPE = -1.0f;

struct EncoderSettings {
    // Profile-fed fields (written by apply_quality, then by their options).
    float shortthr[2];     // short-FFT thresholds
    int minval;            // MinVal calculation (1 Ardley, 2/3 Tovik)
    int ltq;               // threshold-in-quiet model 0..5
    float ltq20;           // dB offset at 20 kHz
    float ltq_gain;        // dB offset of the threshold in quiet
    float tmn;             // tone masks noise, dB
    float nmt;             // noise masks tone, dB
    float minSMR;          // dB minimum SMR over the coded bandwidth
    float ltq_max;         // dB ceiling of the threshold in quiet
    float bw;              // Hz maximum bandwidth
    int tmpMask;           // temporal post-masking 0/1
    int cvd;               // clear-voice detection 0 off, 1 on, 2 dual
    float ltq_var;         // adaptive threshold in quiet, 0 off
    int ms;                // mid/side mode 0..15
    int newcomb;           // combination setting of the model
    int ans;               // noise-shaping order 0..6
    float pns;             // PNS threshold
    float transdetect[4];  // x1, x2, y1, y2 slew rates of the transient detector

    int profile;  // 5..15: quality row + 5; recomputed per file

    float kbd[3];                       // "--kbd" window shape values
    float window_shapes[WINDOW_COUNT];  // shapes in force for the next file's analysis
                                        // (the psychoacoustic model reads them when it lands;
                                        // the driver sets all four to -1 before each file's
                                        // options, so "--kbd" acts on one file only)
    bool resolution_correction_off;     // "--noco": the quantizer's resolution correction
                                        // table becomes all 1.0 (read by the coding stage)
    int aux[AUX_COUNT];                 // experimental parameters

    float skip;       // seconds skipped at the start of each input
    double dur;       // seconds encoded at most; 1e99 = no limit
    float fadein;     // seconds, >= 0
    float fadeout;    // seconds, >= 0
    float fadeshape;  // 0.001..1000
    float fadeFloor;  // start of the fade curve, derived from fadeshape
    float scale[2];   // linear gain per channel

    int overwriteMode;  // 0 overwrite, 1 never, 2 ask
    bool deleteInput;
    unsigned verbose;
    int apeVersion;         // 1000 or 2000
    int displayupdatetime;  // seconds between progress updates
    int predict;            // stored only; values above 31 become 32

    float sampleRate;  // Hz, set by the driver per file
    int maxBand;       // highest coded subband 0..31, set by the driver per file
};

// Fills s with the values in force before the first option: the quality-5
// profile, profile 10, scale 1/1, kbd 4,2,-1, window shapes -1, and the other
// start values of the fields' comments (dur 1e99, fadeshape 1 with its floor
// 0.0407906, overwriteMode 2, apeVersion 2000, displayupdatetime 1, rest 0).
void encoder_settings_init(EncoderSettings* s);

// The process-wide settings of zltcoder (initialised at program start by
// zltcoder_main through encoder_settings_init).
[[nodiscard]] EncoderSettings* encoder_settings();

// Sets every analysis window shape to DEFAULT_WINDOW_SHAPE.
void encoder_reset_window_shapes(EncoderSettings* s);

// 1 - sqrt(1 - 1 / (1 - ln(0.00001) / shape)): the fade position at which the
// fade gain is 0.00001 (-100 dB). 0.0407906 for shape 1.
[[nodiscard]] float fade_floor_for_shape(float shape);

// A single key press without echo, or -1 when there is no terminal to read
// one from (the prompt then takes "n").
using KeyReader = int (*)();

struct TagItems;

// What parse_options writes besides the settings. tags may be null only in
// callers that never see tag options (they are then dropped). read_key null
// means the terminal's key reader (platform keyboard adapter).
struct OptionContext {
    EncoderSettings* settings;
    TagItems* tags;
    KeyReader read_key;
};

inline constexpr int PARSE_FAILED = -1;

// Applies the options of args[position..count-1] left to right. Returns the
// position of the first argument that does not begin with "--" (the first file
// name of the group), count when the list ends, or PARSE_FAILED after a
// missing value, a malformed --kbd/--transdetect/--shortthr/--aux value or
// "n" at the unknown-option prompt (each prints its message first). An option
// that takes a value consumes the next argument whatever it looks like.
// Besides the settings it switches the console writer's silence
// ("--silent"), the process priority ("--priority") and the standard error
// stream ("--stderr"), and adds tag items ("--tag", "--tagfile", shortcuts).
[[nodiscard]] int parse_options(const OptionContext& context, int count, const char* const* args,
                                int position);
