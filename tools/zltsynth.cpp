// zltsynth: writes a short music-like stereo test signal as a 16-bit PCM
// WAVE file, for listening tests and the demo's encode-decode comparison.
//
// The piece: 120 beats per minute, a four-bar loop of chords (A minor, F, C,
// G) struck as plucked strings with decaying inharmonic partials, spread
// left, centre and right; a bass on every beat; an arpeggio of eighth notes
// that moves across the stereo image with a small delay between the
// channels; drums from the second bar on (a pitch-swept kick with a click,
// a snare of tone and noise, closed and open hats); and a quiet decorrelated
// noise floor in each channel. It fades in and out over a few milliseconds
// and is normalised to a peak of -1 dBFS. The output depends on the options
// alone: every random value comes from a generator seeded by --seed.
//
// usage: zltsynth [--seconds S] [--rate HZ] [--seed N] OUT.wav

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/files.h"
#include "tools/cli_numbers.h"
#include "tools/write_all.h"

namespace zlt {

namespace {

struct Options {
    double seconds = 15.0;
    uint32_t sample_rate = 44100;
    uint64_t seed = 1;
    const char* output = nullptr;
};

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double BEAT_S = 0.5;
constexpr int BEATS_PER_BAR = 4;
constexpr double BAR_S = BEAT_S * BEATS_PER_BAR;
constexpr double PEAK_DBFS = -1.0;
constexpr double FADE_IN_S = 0.005;
constexpr double FADE_OUT_S = 0.05;
constexpr int WAVE_HEADER_BYTES = 44;

// The chord of each bar of the loop (MIDI note numbers) and its bass root.
constexpr int LOOP_BARS = 4;
constexpr int CHORDS[LOOP_BARS][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
constexpr int BASS_ROOTS[LOOP_BARS] = {45, 41, 48, 43};
// Chord tones (index into the bar's chord, plus an octave) of the eight
// arpeggio notes of a bar.
constexpr int ARPEGGIO[8] = {0, 1, 2, 1, 2, 0, 1, 2};

// The whole signal, one row per channel, in units of full scale.
struct Mix {
    std::vector<double> left;
    std::vector<double> right;
    uint32_t rate;
};

// splitmix64: a small generator whose sequence is the same everywhere.
struct Random {
    uint64_t state;
};
uint64_t random_next(Random* r) {
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// Uniform in [-1, 1).
double random_signed(Random* r) {
    return static_cast<double>(random_next(r) >> 11) * 0x1.0p-52 - 1.0;
}

double note_hz(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Constant-power gains for a position from -1 (left) to +1 (right).
void pan_gains(double pan, double* gl, double* gr) {
    const double a = (pan + 1.0) * std::numbers::pi / 4.0;
    *gl = std::cos(a);
    *gr = std::sin(a);
}

// Adds v at sample i of both rows, the right row delayed by delay_samples.
void add_stereo(Mix* m, size_t i, double v, double gl, double gr, size_t delay_samples) {
    if (i < m->left.size()) m->left[i] += gl * v;
    if (i + delay_samples < m->right.size()) m->right[i + delay_samples] += gr * v;
}

struct Tone {
    double start_s;
    double length_s;
    double freq_hz;
    double level;
    double decay_s;     // time constant of the fundamental; higher partials die faster
    double brightness;  // amplitude ratio between neighbouring partials
    int partials;
    double pan;
    double delay_s;  // of the right channel behind the left
};

// A plucked or struck string: partials k * f * sqrt(1 + B k^2) (a stiff
// string's stretched overtones), a 4 ms attack, exponential decays and a
// 20 ms release at the end of the note.
void add_tone(Mix* m, const Tone& t) {
    constexpr double STIFFNESS = 0.0004;
    constexpr double ATTACK_S = 0.004;
    constexpr double RELEASE_S = 0.02;
    const double rate = m->rate;
    const size_t first = static_cast<size_t>(std::llround(t.start_s * rate));
    const size_t count = static_cast<size_t>(std::llround(t.length_s * rate));
    const size_t delay = static_cast<size_t>(std::llround(t.delay_s * rate));
    double gl = 0;
    double gr = 0;
    pan_gains(t.pan, &gl, &gr);
    double freq[16];
    double amp[16];
    double decay[16];
    int partials = 0;
    for (int k = 1; k <= t.partials && k <= 16; ++k) {
        const double f = k * t.freq_hz * std::sqrt(1.0 + STIFFNESS * k * k);
        if (f >= 0.45 * rate) break;
        freq[partials] = TWO_PI * f / rate;
        amp[partials] = t.level * std::pow(t.brightness, k - 1) / k;
        decay[partials] = 1.0 / (t.decay_s * rate / (1.0 + 0.6 * (k - 1)));
        ++partials;
    }
    for (size_t n = 0; n < count; ++n) {
        const double ts = n / rate;
        double env = ts < ATTACK_S ? ts / ATTACK_S : 1.0;
        const double left_s = t.length_s - ts;
        if (left_s < RELEASE_S) env *= left_s / RELEASE_S;
        double v = 0;
        for (int k = 0; k < partials; ++k) {
            v += amp[k] * std::exp(-decay[k] * n) * std::sin(freq[k] * n);
        }
        add_stereo(m, first + n, env * v, gl, gr, delay);
    }
}

// A kick drum: a sine swept from 155 Hz down to 45 Hz with a noise click.
void add_kick(Mix* m, double start_s, double level, Random* rnd) {
    const double rate = m->rate;
    const size_t first = static_cast<size_t>(std::llround(start_s * rate));
    const size_t count = static_cast<size_t>(0.4 * rate);
    for (size_t n = 0; n < count; ++n) {
        const double t = n / rate;
        const double phase = TWO_PI * (45.0 * t + 110.0 * 0.035 * (1.0 - std::exp(-t / 0.035)));
        const double v =
            std::sin(phase) * std::exp(-t / 0.18) + 0.3 * random_signed(rnd) * std::exp(-t / 0.002);
        add_stereo(m, first + n, level * v, std::sqrt(0.5), std::sqrt(0.5), 0);
    }
}

// A snare drum: a 185 Hz tone and high-passed noise with separate decays.
void add_snare(Mix* m, double start_s, double level, Random* rnd) {
    const double rate = m->rate;
    const size_t first = static_cast<size_t>(std::llround(start_s * rate));
    const size_t count = static_cast<size_t>(0.3 * rate);
    double gl = 0;
    double gr = 0;
    pan_gains(-0.15, &gl, &gr);
    double previous = 0;
    for (size_t n = 0; n < count; ++n) {
        const double t = n / rate;
        const double noise = random_signed(rnd);
        const double v = 0.5 * std::sin(TWO_PI * 185.0 * t) * std::exp(-t / 0.06) +
                         (noise - previous) * 0.6 * std::exp(-t / 0.1);
        previous = noise;
        add_stereo(m, first + n, level * v, gl, gr, 0);
    }
}

// A hi-hat: noise through two first differences (a steep high pass), with
// a short decay when closed and a long one when open.
void add_hat(Mix* m, double start_s, double level, bool open, Random* rnd) {
    const double rate = m->rate;
    const double decay_s = open ? 0.15 : 0.025;
    const size_t first = static_cast<size_t>(std::llround(start_s * rate));
    const size_t count = static_cast<size_t>((open ? 0.5 : 0.1) * rate);
    double gl = 0;
    double gr = 0;
    pan_gains(0.5, &gl, &gr);
    double n1 = 0;
    double n2 = 0;
    for (size_t n = 0; n < count; ++n) {
        const double noise = random_signed(rnd);
        const double v = 0.5 * (noise - 2.0 * n1 + n2) * std::exp(-(n / rate) / decay_s);
        n2 = n1;
        n1 = noise;
        add_stereo(m, first + n, level * v, gl, gr, 0);
    }
}

// A quiet, slightly low-passed noise floor, independent in each channel.
void add_noise_floor(Mix* m, double level, Random* rnd) {
    double sl = 0;
    double sr = 0;
    for (size_t n = 0; n < m->left.size(); ++n) {
        sl = 0.7 * sl + 0.3 * random_signed(rnd);
        sr = 0.7 * sr + 0.3 * random_signed(rnd);
        m->left[n] += level * sl;
        m->right[n] += level * sr;
    }
}

void compose(Mix* m, double seconds, Random* rnd) {
    const int bars = static_cast<int>(std::ceil(seconds / BAR_S));
    constexpr double CHORD_PANS[3] = {-0.8, 0.0, 0.8};
    for (int bar = 0; bar < bars; ++bar) {
        const int c = bar % LOOP_BARS;
        const double t0 = bar * BAR_S;
        for (int v = 0; v < 3; ++v) {
            // Strummed: each string 15 ms after the one below.
            add_tone(m, {t0 + 0.015 * v, BAR_S, note_hz(CHORDS[c][v]), 0.12, 0.9, 0.62, 12,
                         CHORD_PANS[v], 0.0});
        }
        for (int beat = 0; beat < BEATS_PER_BAR; ++beat) {
            const double tb = t0 + beat * BEAT_S;
            const int bass = BASS_ROOTS[c] + (beat % 2 == 1 ? 7 : 0);
            add_tone(m, {tb, 0.45, note_hz(bass), 0.30, 0.35, 0.45, 5, 0.0, 0.0});
            if (bar == 0) continue;
            if (beat % 2 == 0) {
                add_kick(m, tb, 0.55, rnd);
            } else {
                add_snare(m, tb, 0.30, rnd);
            }
        }
        for (int e = 0; e < 8; ++e) {
            const double te = t0 + e * BEAT_S / 2;
            // The arpeggio sweeps from left to right over a bar; the far
            // channel lags by up to 0.4 ms.
            const double pan = -0.7 + 1.4 * e / 7.0;
            add_tone(m, {te, 0.3, note_hz(CHORDS[c][ARPEGGIO[e]] + 12), 0.09, 0.2, 0.75, 14, pan,
                         0.0004 * (pan + 0.7) / 1.4});
            if (bar == 0) continue;
            const bool open = c == LOOP_BARS - 1 && e == 7;
            add_hat(m, te, e % 2 == 1 ? 0.09 : 0.06, open, rnd);
        }
    }
    add_noise_floor(m, 0.004, rnd);
}

// Fades, normalises and converts to interleaved little-endian 16-bit PCM
// after a WAVE header.
std::vector<uint8_t> wave_bytes(const Mix& m) {
    const size_t frames = m.left.size();
    const double rate = m.rate;
    double peak = 0;
    for (size_t n = 0; n < frames; ++n) {
        peak = std::fmax(peak, std::fmax(std::fabs(m.left[n]), std::fabs(m.right[n])));
    }
    const double gain = peak > 0 ? 32767.0 * std::pow(10.0, PEAK_DBFS / 20.0) / peak : 0.0;

    std::vector<uint8_t> out;
    out.reserve(WAVE_HEADER_BYTES + 4 * frames);
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t data_bytes = static_cast<uint32_t>(4 * frames);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(WAVE_HEADER_BYTES - 8 + data_bytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);  // integer PCM
    put(2, 2);
    put(m.rate, 4);
    put(m.rate * 4, 4);
    put(4, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(data_bytes, 4);
    for (size_t n = 0; n < frames; ++n) {
        const double t_in = n / rate;
        const double t_out = (frames - n) / rate;
        const double fade = std::fmin(1.0, std::fmin(t_in / FADE_IN_S, t_out / FADE_OUT_S));
        for (const double v : {m.left[n], m.right[n]}) {
            const long s = std::lround(std::fmax(-32768.0, std::fmin(32767.0, v * gain * fade)));
            put(static_cast<uint32_t>(s) & 0xFFFFu, 2);
        }
    }
    return out;
}

// ---- program -----------------------------------------------------------------------

void usage() {
    std::fprintf(stderr,
                 "usage: zltsynth [--seconds S] [--rate HZ] [--seed N] OUT.wav\n"
                 "  writes a music-like 16-bit stereo WAVE file lasting S seconds\n"
                 "  (default 15 s at 44100 Hz, seed 1)\n");
}

// Returns false after printing what was wrong.
bool parse_options(int argc, char** argv, Options* o) {
    const bool walked = walk_options(
        "zltsynth", argc, argv, one_output_name("zltsynth", &o->output),
        [o](const char* a, const char* v) {
            double d = 0;
            if (std::strcmp(a, "--seconds") == 0)
                return option_value(parse_double(v, 0.01, 600, &o->seconds));
            if (std::strcmp(a, "--rate") == 0) {
                const bool ok = parse_double(v, 8000, 192000, &d) && d == std::floor(d);
                o->sample_rate = static_cast<uint32_t>(d);
                return option_value(ok);
            }
            if (std::strcmp(a, "--seed") == 0) return option_value(parse_u64(v, &o->seed));
            return OptionValue::unknown;
        });
    return walked && have_output_name("zltsynth", o->output);
}

int run(const Options& o) {
    const size_t frames = static_cast<size_t>(std::llround(o.seconds * o.sample_rate));
    if (frames == 0) {
        std::fprintf(stderr, "zltsynth: %.6g s at %u Hz is no sample at all\n", o.seconds,
                     o.sample_rate);
        return 1;
    }
    Mix m;
    m.left.assign(frames, 0.0);
    m.right.assign(frames, 0.0);
    m.rate = o.sample_rate;
    Random rnd{o.seed};
    compose(&m, o.seconds, &rnd);
    const std::vector<uint8_t> bytes = wave_bytes(m);

    const int fd = platform_create(o.output);
    if (fd < 0) {
        std::fprintf(stderr, "zltsynth: cannot create %s: %s\n", o.output, platform_error_text());
        return 1;
    }
    bool ok = write_all(fd, bytes);
    if (platform_close(fd) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "zltsynth: cannot write %s: %s\n", o.output, platform_error_text());
        return 1;
    }
    std::printf("zltsynth: %s: %zu sample frames (%.3f s at %u Hz, 2 ch, 16 bit)\n", o.output,
                frames, static_cast<double>(frames) / o.sample_rate, o.sample_rate);
    return 0;
}

}  // namespace

int program_main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        usage();
        return 2;
    }
    return run(o);
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
