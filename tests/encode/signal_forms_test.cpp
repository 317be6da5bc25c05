// The processor-specific forms of the real FFT and the spectrum operations
// against the portable ones, bit for bit (the same kernels built for another
// instruction set, without fused multiply-adds), on noise, tone mixtures
// with a wide dynamic range and nearly silent blocks, then the whole model
// (spectra, unpredictability, thresholds) frame by frame, the clear-voice
// detection and the analysis filterbank, each form from a kernel record of
// its own; and the choice of the form at start-up. Also the model's portable
// fast paths against their plain forms.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "encode/analysis_filterbank.h"
#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/psy_model.h"
#include "encode/signal_kernels.h"
#include "encode/signal_params.h"
#include "encode/spectrum.h"
#include "encode/threshold_quiet.h"
#include "encode/transient_detect.h"
#include "encode/voice_detect.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

unsigned test_seed() {
    const char* s = std::getenv("ZLT_TEST_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261224u;
}

bool fast_form_available() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// Signals of the kinds the model sees: white noise at full scale, a mixture
// of tones 90 dB apart with a little noise, and a block of tiny values.
std::vector<float> test_signal(int kind, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) {
        switch (kind) {
            case 0:
                x[j] = 32767.0f * dist(rng);
                break;
            case 1:
                x[j] =
                    static_cast<float>(20000.0 * std::sin(0.0371 * j) +
                                       0.6 * std::cos(1.7 * j + 0.3) + 3000.0 * std::sin(0.9 * j)) +
                    0.01f * dist(rng);
                break;
            default:
                x[j] = 1e-20f * dist(rng);
                break;
        }
    }
    return x;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class SignalForms : public ::testing::Test {
protected:
    void SetUp() override {
        codec_init();
        set_windows(&win_, -1.0f, -1.0f, -1.0f, -1.0f);
        if (!fast_form_available()) GTEST_SKIP() << "no processor-specific form on this processor";
        forms_[0] = signal_kernels(SignalForm::portable);
        forms_[1] = signal_kernels(SignalForm::avx2);
    }
    AnalysisWindows win_{};
    SignalKernels forms_[2];  // portable, AVX2
};

TEST_F(SignalForms, BestIsTheFastForm) {
    EXPECT_EQ(select_signal_form(false), SignalForm::avx2);
    EXPECT_EQ(select_signal_form(true), SignalForm::portable);
    // Every kernel of both records is there (only the portable form leaves
    // the powers to std::pow).
    for (const SignalKernels& k : forms_) {
        EXPECT_NE(k.real_fft, nullptr);
        EXPECT_NE(k.spectrum64, nullptr);
        EXPECT_NE(k.spectrum256, nullptr);
        EXPECT_NE(k.spectrum1024, nullptr);
        EXPECT_NE(k.spectrum_mid_side, nullptr);
        EXPECT_NE(k.spectrum2048, nullptr);
        EXPECT_NE(k.cosine_transform, nullptr);
        EXPECT_NE(k.unpredictability, nullptr);
        EXPECT_NE(k.detect_voice, nullptr);
        EXPECT_NE(k.analysis_filterbank, nullptr);
    }
    EXPECT_EQ(forms_[0].pow_lanes, nullptr);
    EXPECT_NE(forms_[1].pow_lanes, nullptr);
}

TEST_F(SignalForms, RealFftGivesThePortableBitsAtEverySize) {
    for (int n = FFT_MIN_SIZE; n <= FFT_MAX_SIZE; n *= 2) {
        for (int kind = 0; kind < 3; ++kind) {
            const unsigned seed = test_seed() + static_cast<unsigned>(n * 3 + kind);
            SCOPED_TRACE(::testing::Message() << "n " << n << " kind " << kind << " seed " << seed);
            std::vector<float> fast = test_signal(kind, n, seed);
            std::vector<float> plain = fast;
            forms_[1].real_fft(n, fast.data());
            forms_[0].real_fft(n, plain.data());
            EXPECT_TRUE(same_bits(fast, plain));
        }
    }
}

// Every spectrum operation once under each form, outputs compared bit for
// bit (powers, phases, the mid/side powers and the cosine transform), with
// the Hann windows and with the KBD shapes of the options.
TEST_F(SignalForms, SpectraGiveThePortableBits) {
    for (int shapes = 0; shapes < 2; ++shapes) {
        if (shapes == 0)
            set_windows(&win_, -1.0f, -1.0f, -1.0f, -1.0f);
        else
            set_windows(&win_, WINDOW_KBD_DEFAULTS[0], WINDOW_KBD_DEFAULTS[1],
                        WINDOW_KBD_DEFAULTS[2], 4.0f);
        for (int kind = 0; kind < 3; ++kind) {
            const unsigned seed = test_seed() + static_cast<unsigned>(100 * shapes + kind);
            SCOPED_TRACE(::testing::Message()
                         << "windows " << shapes << " kind " << kind << " seed " << seed);
            const std::vector<float> left = test_signal(kind, 2048, seed);
            const std::vector<float> right = test_signal((kind + 1) % 3, 2048, seed + 7);
            std::vector<float> out[2];
            for (int f = 0; f < 2; ++f) {
                const SignalKernels& k = forms_[f];
                std::vector<float>& o = out[f];
                o.assign(32 + 128 + 512 + 512 + 512 + 512 + 1024 + 1025, -1.0f);
                float* p = o.data();
                k.spectrum64(win_, left.data(), p);
                p += 32;
                k.spectrum256(win_, left.data(), p);
                p += 128;
                k.spectrum1024(win_, left.data(), p, p + 512);
                p += 1024;
                k.spectrum_mid_side(win_, left.data(), right.data(), p, p + 512);
                p += 1024;
                k.spectrum2048(win_, left.data(), p);
                p += 1024;
                std::vector<float> v(left.begin(), left.begin() + SPECTRUM_COSINE_VALUES);
                k.cosine_transform(v.data(), 1024, p);
            }
            EXPECT_TRUE(same_bits(out[0], out[1]));
        }
    }
}

// The filterbank under each form on the same frames, at every band limit
// the matrixing distinguishes (the lower half of the rows only, all rows):
// the same subband samples and the same state, bit for bit.
TEST_F(SignalForms, FilterbankGivesThePortableBits) {
    for (int max_band : {0, 7, 15, 16, 31}) {
        FilterbankState states[2];
        for (FilterbankState& st : states) filterbank_reset(&st);
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(::testing::Message() << "maxBand " << max_band << " frame " << f);
            const std::vector<float> in =
                test_signal(f % 3, FILTERBANK_INPUT_SAMPLES, test_seed() + 40 * max_band + f);
            std::vector<float> out[2];
            for (int v = 0; v < 2; ++v) {
                out[v].assign(FILTERBANK_SUBBANDS * FILTERBANK_SUBBAND_SAMPLES, -1.0f);
                forms_[v].analysis_filterbank(max_band, in.data(), &states[v], out[v].data());
            }
            EXPECT_TRUE(same_bits(out[0], out[1]));
            EXPECT_EQ(std::memcmp(&states[0], &states[1], sizeof states[0]), 0);
        }
    }
}

// The clear-voice detection under each form on voiced buffers (harmonic
// series at several pitches, one with a second voice an octave up), noise
// and near silence: the same decision, peaks, periods and marks.
TEST_F(SignalForms, VoiceDetectionGivesThePortableBits) {
    constexpr double PI = 3.14159265358979323846;
    const double pitches[] = {0.0, 110.0, 163.0, 241.0, 330.0};
    int voiced = 0;  // the cases have to reach the marking, not only the search
    for (double pitch : pitches) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(::testing::Message() << "pitch " << pitch << " kind " << kind);
            std::vector<float> buf = test_signal(kind, VOICE_BUFFER_SAMPLES, test_seed() + 77);
            for (int i = 0; i < VOICE_BUFFER_SAMPLES && pitch > 0.0; ++i) {
                double v = 0.0;
                for (int h = 1; h <= 12; ++h) {
                    v += std::pow(0.85, h) * std::sin(2.0 * PI * pitch * h * i / 44100.0);
                    if (kind == 1)
                        v += 0.5 * std::pow(0.8, h) * std::sin(4.0 * PI * pitch * h * i / 44100.0);
                }
                buf[i] = 0.001f * buf[i] + static_cast<float>(8000.0 * v);
            }
            for (int cvd = 1; cvd <= 2; ++cvd) {
                uint8_t marks[2][VOICE_MARK_BYTES];
                VoiceResult info[2];
                bool found[2];
                for (int v = 0; v < 2; ++v) {
                    std::memset(marks[v], 0xAA, sizeof marks[v]);
                    info[v] = VoiceResult{};
                    found[v] = forms_[v].detect_voice(win_, buf.data(), cvd, marks[v], &info[v]);
                }
                EXPECT_EQ(found[0], found[1]) << "cvd " << cvd;
                voiced += found[0] ? 1 : 0;
                EXPECT_EQ(std::memcmp(marks[0], marks[1], sizeof marks[0]), 0) << "cvd " << cvd;
                EXPECT_EQ(std::memcmp(&info[0], &info[1], sizeof info[0]), 0) << "cvd " << cvd;
            }
        }
    }
    EXPECT_GE(voiced, 6);
}

// The branch-free subband-edge limit against its plain form, bit for bit:
// random thresholds over a wide range, runs of equal values (ties keep the
// line), zeros of both signs and lines where a mirror is limited too.
TEST(SubbandEdgeLimit, FastFormGivesThePlainBits) {
    std::mt19937 rng(test_seed() + 900);
    std::uniform_real_distribution<float> exponent(-30.0f, 10.0f);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        float fast[PSY_LINES];
        for (int k = 0; k < PSY_LINES; ++k) {
            switch (trial % 4) {
                case 0:
                    fast[k] = std::exp2(exponent(rng));
                    break;
                case 1:
                    fast[k] = (k / 5) % 2 == 0 ? 1.0f : std::exp2(exponent(rng));
                    break;
                case 2:
                    fast[k] = k % 7 == 0 ? (k % 2 == 0 ? 0.0f : -0.0f) : std::exp2(exponent(rng));
                    break;
                default:
                    fast[k] = 1e-3f * static_cast<float>(k % 16 + 1);
                    break;
            }
        }
        float plain[PSY_LINES];
        std::memcpy(plain, fast, sizeof plain);
        psy_limit_at_subband_edges(fast);
        psy_limit_at_subband_edges_plain(plain);
        ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0);
    }
}

// Two models fed the same stereo frames, one under each form: every SMR,
// transient flag and line threshold equal bit for bit, frame after frame
// (the unpredictability carries each form's history along), with the
// clear-voice detection, mid/side and temporal masking on.
TEST_F(SignalForms, ModelFramesGiveThePortableBits) {
    SignalParams p{};
    p.sampleRate = 44100.0f;
    p.maxBand = 31;
    p.tmn = 18.0f;
    p.nmt = 6.5f;
    p.minval = 1;
    p.ms = 11;
    p.cvd = 2;
    p.tmpMask = 1;
    p.ans = 6;
    p.ltq = 5;
    p.ltq_max = 76.0f;
    p.bw = 20000.0f;
    p.transdetect[0] = p.transdetect[2] = 1.5f;
    p.transdetect[1] = p.transdetect[3] = 2.0f;
    p.shortthr[0] = p.shortthr[1] = 1.0f;
    std::unique_ptr<PsyModel> models[2];
    for (int v = 0; v < 2; ++v) {
        auto& m = models[v];
        m = std::make_unique<PsyModel>();
        *m = PsyModel{};
        psy_init(m.get(), forms_[v]);
        p.maxBand = setup_thresholds(m.get(), &m->ltq, p);
        transient_setup(&m->transient, p);
        psy_reset(m.get());
    }
    constexpr int FRAMES = 8;
    const int total = PSY_BUFFER_SAMPLES + FRAMES * 1152;
    const std::vector<float> noise = test_signal(0, total, test_seed() + 500);
    const std::vector<float> tones = test_signal(1, total, test_seed() + 501);
    std::vector<float> stereo(2 * PSY_BUFFER_SAMPLES);
    auto results = std::make_unique<PsyResult[]>(2);
    for (int f = 0; f < FRAMES; ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        // Left: tones with noise bursts in every third frame; right: the
        // tones quieter and a little delayed.
        for (int i = 0; i < PSY_BUFFER_SAMPLES; ++i) {
            const int t = 1152 * f + i;
            stereo[i] = tones[t] + (f % 3 == 2 ? 0.05f * noise[t] : 0.0f);
            stereo[PSY_BUFFER_SAMPLES + i] = 0.5f * tones[t < 3 ? 0 : t - 3];
        }
        for (int v = 0; v < 2; ++v) {
            results[v] = PsyResult{};
            psy_analyse_frame(models[v].get(), p, stereo.data(), p.maxBand, p.ans, &results[v]);
        }
        EXPECT_EQ(std::memcmp(&results[0], &results[1], sizeof(PsyResult)), 0);
    }
}

// The fast form's powers against std::pow over the bases and exponents the
// model uses (tonality ratios, post-masking levels up to the largest
// floats, exponents between -2 and 2) and at the edges of the range: every
// result within one unit, nearly all of them exact.
TEST_F(SignalForms, PowersLieWithinOneUnitOfStdPow) {
    std::mt19937 rng(test_seed() + 900);
    std::uniform_real_distribution<float> decade(-37.5f, 38.5f);
    std::uniform_real_distribution<float> power(-2.0f, 2.0f);
    constexpr int N = 4096;
    std::vector<float> x(N), y(N), plain(N), fast(N);
    const float edges[][2] = {
        {FLT_MIN, 1.0f},     {FLT_MAX, 1.0f},   {FLT_MAX, 0.2f}, {1.0f, 2.0f},  {1.0000001f, 0.8f},
        {0.9999999f, -2.0f}, {FLT_MIN, -0.25f}, {3.0f, 0.0f},    {1e30f, 1.2f}, {1e-30f, 1.2f}};
    for (int i = 0; i < N; ++i) {
        x[i] = std::pow(10.0f, decade(rng));
        y[i] = power(rng);
        if (i < static_cast<int>(std::size(edges))) {
            x[i] = edges[i][0];
            y[i] = edges[i][1];
        }
        if (!std::isnormal(x[i])) x[i] = FLT_MIN;
    }
    // The portable form has no fast powers: its model calls std::pow.
    for (int i = 0; i < N; ++i) plain[i] = std::pow(x[i], y[i]);
    forms_[1].pow_lanes(x.data(), y.data(), fast.data(), N);
    int exact = 0;
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(::testing::Message() << x[i] << " ^ " << y[i]);
        if (std::isinf(plain[i])) {
            EXPECT_EQ(fast[i], plain[i]);
            exact += fast[i] == plain[i];
            continue;
        }
        const int32_t a = std::bit_cast<int32_t>(plain[i]);
        const int32_t b = std::bit_cast<int32_t>(fast[i]);
        EXPECT_LE(std::abs(a - b), 1) << plain[i] << " against " << fast[i];
        exact += a == b;
    }
    EXPECT_GT(exact, N * 99 / 100);
}

}  // namespace

}  // namespace zlt
