// Synthesis filterbank: the window table against its published values and
// symmetry, the portable synthesis against the textbook form of the
// filterbank in double precision (shift register of 16 matrixing outputs, the
// 64 x 32 cosine matrix applied directly, the 512-tap window), and every form
// (16-bit and float, mono and stereo, portable and processor-specific)
// against the plain form bit for bit.
#include "decode/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decode/synthesis_tables.h"

namespace zlt {

namespace {

unsigned test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED"))
        return static_cast<unsigned>(std::atoi(env));
    return 20261222;
}

using SlotFrame = BandSamples;  // y[band][slot]

// Double-precision synthesis of one channel: V[0..63] is always the newest
// matrixing output (the register shifts by 64 per slot), and out[j] =
// sum_i D[j + 32i] U[j + 32i] with U[64n + j] = V[128n + j], U[64n + 32 + j] =
// V[128n + 96 + j]. Outputs are rounded to nearest and clipped like the
// decoder's.
struct ReferenceSynthesis {
    double V[1024] = {};
    double max_magnitude = 0.0;  // largest |output| before rounding

    void run(const SlotFrame& Y, std::vector<int16_t>* out) {
        for (int slot = 0; slot < SUBBAND_SAMPLES; ++slot) {
            for (int i = 1023; i >= 64; --i) V[i] = V[i - 64];
            for (int i = 0; i < 64; ++i) {
                double sum = 0.0;
                for (int k = 0; k < SUBBANDS; ++k)
                    sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * Y[k][slot];
                V[i] = sum;
            }
            double U[512];
            for (int n = 0; n < 8; ++n)
                for (int j = 0; j < 32; ++j) {
                    U[64 * n + j] = V[128 * n + j];
                    U[64 * n + 32 + j] = V[128 * n + 96 + j];
                }
            for (int j = 0; j < 32; ++j) {
                double sum = 0.0;
                for (int i = 0; i < 16; ++i)
                    sum += SYNTH_WINDOW_FIXED[j + 32 * i] / 65536.0 * U[j + 32 * i];
                max_magnitude = std::fmax(max_magnitude, std::fabs(sum));
                const double n = std::nearbyint(sum);
                out->push_back(static_cast<int16_t>(n > 32767 ? 32767 : n < -32768 ? -32768 : n));
            }
        }
    }
};

void fill_random(SlotFrame& Y, std::mt19937* rng, float amplitude) {
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    for (auto& band : Y)
        for (float& y : band) y = value(*rng);
}

TEST(SynthesisWindow, RowZeroHasThePublishedValues) {
    const double row0[16] = {0.000000000, -0.000442505, 0.003250122, -0.007003784,
                             0.031082153, -0.078628540, 0.100311279, -0.572036743,
                             1.144989014, 0.572036743,  0.100311279, 0.078628540,
                             0.031082153, 0.007003784,  0.003250122, 0.000442505};
    for (int m = 0; m < SYNTH_WINDOW_TERMS; ++m)
        EXPECT_NEAR(SYNTH_WINDOW.by_term[m][0], row0[m], 5e-10) << "term " << m;
}

TEST(SynthesisWindow, FloatWindowIsTheIntegerColumnExactly) {
    for (int m = 0; m < SYNTH_WINDOW_TERMS; ++m)
        for (int j = 0; j < SYNTH_SLOT_OUTPUTS; ++j)
            ASSERT_EQ(SYNTH_WINDOW.by_term[m][j], SYNTH_WINDOW_FIXED[j + 32 * m] / 65536.0f)
                << "D[" << j + 32 * m << "]";
    // The two taps whose printed decimals are short of the true value.
    EXPECT_EQ(SYNTH_WINDOW.by_term[196 / 32][196 % 32], 0.0576171875f);
    EXPECT_EQ(SYNTH_WINDOW.by_term[316 / 32][316 % 32], -0.0576171875f);
}

// D[512 - i] = D[i] for multiples of 64, -D[i] otherwise.
TEST(SynthesisWindow, IsSymmetricAboutTheCentreTap) {
    for (int i = 1; i < SYNTH_WINDOW_TAPS; ++i) {
        const int32_t mirrored = SYNTH_WINDOW_FIXED[SYNTH_WINDOW_TAPS - i];
        EXPECT_EQ(mirrored, i % 64 == 0 ? SYNTH_WINDOW_FIXED[i] : -SYNTH_WINDOW_FIXED[i]) << i;
    }
}

struct Decoded {
    std::vector<int16_t> interleaved;
    std::vector<int16_t> reference[2];
    OverdriveStats stats{};
};

// Two channels of random frames through synth_c (interleaved, stride 2) and
// through the reference.
Decoded decode_random(unsigned seed, int frames, float amplitude) {
    Decoded d;
    std::mt19937 rng(seed);
    auto channels = std::make_unique<SynthesisChannel[]>(2);
    ReferenceSynthesis reference[2];
    for (int c = 0; c < 2; ++c) synthesis_channel_reset(&channels[c]);
    d.interleaved.resize(static_cast<size_t>(frames) * FRAME_SAMPLES * 2);
    SlotFrame Y;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) {
            fill_random(Y, &rng, amplitude);
            synth_c(&d.interleaved[static_cast<size_t>(f) * FRAME_SAMPLES * 2 + c], &channels[c], Y,
                    2, &d.stats);
            reference[c].run(Y, &d.reference[c]);
        }
    }
    return d;
}

TEST(Synthesis, MatchesTheDirectFilterbankWithinOneUnit) {
    const unsigned seed = test_seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    // Five frames: 180 slots, so V wraps ten times per channel.
    constexpr int FRAMES = 5;
    const Decoded d = decode_random(seed, FRAMES, 2500.0f);
    int exact = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < FRAMES * FRAME_SAMPLES; ++i) {
            const int got = d.interleaved[static_cast<size_t>(i) * 2 + c];
            const int want = d.reference[c][static_cast<size_t>(i)];
            ASSERT_LE(std::abs(got - want), 1) << "channel " << c << " sample " << i;
            exact += got == want;
        }
    // One-unit differences only where the sum lies within a float step of .5.
    EXPECT_GT(exact, 2 * FRAMES * FRAME_SAMPLES * 99 / 100);
}

TEST(Synthesis, LoudFramesClipLikeTheReference) {
    const Decoded d = decode_random(test_seed() + 1, 2, 40000.0f);
    uint32_t clipped = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2 * FRAME_SAMPLES; ++i) {
            const int got = d.interleaved[static_cast<size_t>(i) * 2 + c];
            const int want = d.reference[c][static_cast<size_t>(i)];
            ASSERT_LE(std::abs(got - want), 1) << "channel " << c << " sample " << i;
            clipped += got == 32767 || got == -32768;
        }
    EXPECT_GT(d.stats.count, 0u);
    EXPECT_LE(d.stats.count, clipped);
}

// Constant subband-0 input: after the filter delay the output is that
// constant (the prototype's polyphase components each sum to unity, with a
// ripple well below one unit at this level).
TEST(Synthesis, DcInSubbandZeroGivesDc) {
    SynthesisChannel channel;
    synthesis_channel_reset(&channel);
    SlotFrame Y = {};
    for (float& y : Y[0]) y = 10000.0f;
    OverdriveStats stats{};
    std::vector<int16_t> out(2 * FRAME_SAMPLES);
    synth_c(out.data(), &channel, Y, 1, &stats);
    synth_c(out.data() + FRAME_SAMPLES, &channel, Y, 1, &stats);
    for (int i = 512; i < 2 * FRAME_SAMPLES; ++i) EXPECT_NEAR(out[i], 10000, 1) << i;
    EXPECT_EQ(stats.count, 0u);
}

TEST(Synthesis, SilentFramesGiveExactZeros) {
    SynthesisChannel channel;
    synthesis_channel_reset(&channel);
    const SlotFrame Y = {};
    OverdriveStats stats{};
    std::vector<int16_t> out(FRAME_SAMPLES, 123);
    for (int frame = 0; frame < 3; ++frame) {
        synth_c(out.data(), &channel, Y, 1, &stats);
        for (int i = 0; i < FRAME_SAMPLES; ++i) ASSERT_EQ(out[i], 0) << frame << ":" << i;
    }
    EXPECT_EQ(stats.count, 0u);
}

// Outputs far beyond the binade of the rounding offset: a loud negative level
// must clip negative, and the maximum level must be the real one.
TEST(Synthesis, VeryLoudOutputClipsWithItsTrueSignAndLevel) {
    for (const float level : {-1.0e8f, 1.0e6f}) {
        SCOPED_TRACE(level);
        SynthesisChannel channel;
        synthesis_channel_reset(&channel);
        SlotFrame Y = {};
        for (float& y : Y[0]) y = level;
        OverdriveStats stats{};
        std::vector<int16_t> out(2 * FRAME_SAMPLES);
        ReferenceSynthesis reference;
        std::vector<int16_t> expected;
        for (int frame = 0; frame < 2; ++frame) {
            synth_c(out.data() + frame * FRAME_SAMPLES, &channel, Y, 1, &stats);
            reference.run(Y, &expected);
        }
        for (int i = 512; i < 2 * FRAME_SAMPLES; ++i)
            ASSERT_EQ(out[i], level > 0 ? 32767 : -32768) << i;
        EXPECT_NEAR(stats.max_level, reference.max_magnitude, reference.max_magnitude * 1e-5);
    }
}

TEST(Synthesis, ResetForgetsThePreviousStream) {
    std::mt19937 rng(test_seed() + 2);
    SlotFrame noise;
    SlotFrame probe;
    fill_random(probe, &rng, 1000.0f);
    OverdriveStats stats{};
    std::vector<int16_t> fresh(FRAME_SAMPLES);
    std::vector<int16_t> reused(FRAME_SAMPLES);

    SynthesisChannel a;
    synthesis_channel_reset(&a);
    synth_c(fresh.data(), &a, probe, 1, &stats);

    SynthesisChannel b;
    synthesis_channel_reset(&b);
    for (int i = 0; i < 3; ++i) {  // leaves a nonzero offset and history
        fill_random(noise, &rng, 1000.0f);
        synth_c(reused.data(), &b, noise, 1, &stats);
    }
    synthesis_channel_reset(&b);
    synth_c(reused.data(), &b, probe, 1, &stats);
    EXPECT_EQ(reused, fresh);
}

// ---- Every form against the plain form -------------------------------------------

// Music-like subband frames: in each band a tone whose level falls with the
// band, its phase running on from frame to frame, with a little noise.
struct ToneFrames {
    double phase[SUBBANDS] = {};
    std::mt19937 rng;
    float peak;
    ToneFrames(unsigned seed, float peak_level) : rng(seed), peak(peak_level) {}
    void next(SlotFrame& Y) {
        std::normal_distribution<float> noise(0.0f, peak * 0.01f);
        for (int s = 0; s < SUBBAND_SAMPLES; ++s)
            for (int k = 0; k < SUBBANDS; ++k) {
                phase[k] += 0.37 + 0.11 * k;
                const double level = peak / (1.0 + 0.6 * k);
                Y[k][s] = static_cast<float>(level * std::sin(phase[k])) + noise(rng);
            }
    }
};

// Frames of one kind at one level: random samples or tones.
struct FrameSource {
    bool tones;
    float level;
    std::mt19937 rng;
    ToneFrames tone;
    FrameSource(bool tones_, float level_, unsigned seed)
        : tones(tones_), level(level_), rng(seed), tone(seed + 1, level_) {}
    void next(SlotFrame& Y) {
        if (tones) {
            tone.next(Y);
        } else {
            fill_random(Y, &rng, level);
        }
    }
};

// The bytes of two sample vectors are the same (floats by their bits: a
// -0 where the plain form has +0 differs).
template <class T>
::testing::AssertionResult same_bytes(const std::vector<T>& got, const std::vector<T>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << +got[i] << " against " << +want[i];
    }
    return ::testing::AssertionSuccess();
}

class SynthesisFormTest : public ::testing::TestWithParam<SynthesisForm> {
protected:
    void SetUp() override {
        f_ = synthesis_functions(GetParam());
        if (f_.mono == nullptr) GTEST_SKIP() << "not on this processor";
        ASSERT_NE(f_.stereo, nullptr);
        ASSERT_NE(f_.mono_float, nullptr);
        ASSERT_NE(f_.stereo_float, nullptr);
    }
    SynthesisFunctions f_{};
};

// Levels from silence to far beyond clipping (subband samples of 1e7 give
// sums far outside the rounding offset's binade).
constexpr float LEVELS[] = {0.0f, 0.4f, 3.0f, 2500.0f, 20000.0f, 40000.0f, 1.0e7f};

// Mono at strides 1..3, 16-bit and float, on random and tone frames: the
// samples, the samples between a stride's (untouched), V, the offset and the
// clip statistics all as the plain form's, over enough frames for V to wrap.
TEST_P(SynthesisFormTest, MonoIsThePlainFormBitForBit) {
    const unsigned seed = test_seed() + 3;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    uint64_t clipped = 0;  // the loud cases must clip for the counts to mean anything
    for (const bool tones : {false, true}) {
        for (const float level : LEVELS) {
            for (const int stride : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << (tones ? "tones" : "random") << " level "
                                                << level << " stride " << stride);
                FrameSource source(tones, level, seed);
                SynthesisChannel form[2];
                SynthesisChannel plain[2];  // [0]: 16-bit, [1]: float
                for (int i = 0; i < 2; ++i) {
                    synthesis_channel_reset(&form[i]);
                    synthesis_channel_reset(&plain[i]);
                }
                OverdriveStats form_stats{};
                OverdriveStats plain_stats{};
                const size_t n = FRAME_SAMPLES * static_cast<size_t>(stride);
                std::vector<int16_t> form_out(n, 7);
                std::vector<int16_t> plain_out(form_out);
                std::vector<float> form_float(n, 7.0f);
                std::vector<float> plain_float(form_float);
                SlotFrame Y;
                for (int frame = 0; frame < 4; ++frame) {
                    source.next(Y);
                    f_.mono(form_out.data(), &form[0], Y, stride, &form_stats);
                    synth_reference(plain_out.data(), &plain[0], Y, stride, &plain_stats);
                    f_.mono_float(form_float.data(), &form[1], Y, stride);
                    synth_reference_float(plain_float.data(), &plain[1], Y, stride);
                    ASSERT_TRUE(same_bytes(form_out, plain_out)) << "frame " << frame;
                    ASSERT_TRUE(same_bytes(form_float, plain_float)) << "frame " << frame;
                    for (int i = 0; i < 2; ++i) {
                        ASSERT_EQ(form[i].offset, plain[i].offset);
                        ASSERT_EQ(std::memcmp(form[i].V, plain[i].V, sizeof form[i].V), 0);
                    }
                }
                EXPECT_EQ(form_stats.count, plain_stats.count);
                EXPECT_EQ(form_stats.max_level, plain_stats.max_level);
                clipped += plain_stats.count;
            }
        }
    }
    EXPECT_GT(clipped, 0u);
}

// Stereo, 16-bit and float: the plain form on each channel with stride 2,
// with the two channels at different levels (one may clip while the other
// does not) and at different offsets in V.
TEST_P(SynthesisFormTest, StereoIsThePlainFormPerChannelBitForBit) {
    const unsigned seed = test_seed() + 4;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    const float levels[][2] = {{0.0f, 0.0f},       {0.4f, 3.0f},     {2500.0f, 2500.0f},
                               {40000.0f, 100.0f}, {100.0f, 1.0e7f}, {1.0e7f, 40000.0f}};
    for (const bool tones : {false, true}) {
        for (const auto& level : levels) {
            for (const int lead : {0, 1, 5}) {  // frames the left channel has seen before
                SCOPED_TRACE(testing::Message() << (tones ? "tones" : "random") << " levels "
                                                << level[0] << " " << level[1] << " lead " << lead);
                FrameSource source[MAX_CHANNELS] = {{tones, level[0], seed},
                                                    {tones, level[1], seed + 7}};
                // [0]: 16-bit, [1]: float; each a pair of channels.
                auto form = std::make_unique<SynthesisChannel[]>(2 * MAX_CHANNELS);
                auto plain = std::make_unique<SynthesisChannel[]>(2 * MAX_CHANNELS);
                for (int c = 0; c < 2 * MAX_CHANNELS; ++c) {
                    synthesis_channel_reset(&form[c]);
                    synthesis_channel_reset(&plain[c]);
                }
                OverdriveStats form_stats{};
                OverdriveStats plain_stats{};
                auto Y = std::make_unique<BandSamples[]>(MAX_CHANNELS);
                std::vector<int16_t> scratch(FRAME_SAMPLES);
                std::vector<float> scratch_float(FRAME_SAMPLES);
                // The left channel gets a history of its own and a write
                // offset apart from the right one's.
                for (int i = 0; i < lead; ++i) {
                    source[0].next(Y[0]);
                    for (int k = 0; k < 2; ++k) {
                        synth_reference(scratch.data(), &form[2 * k], Y[0], 1, &form_stats);
                        synth_reference(scratch.data(), &plain[2 * k], Y[0], 1, &plain_stats);
                    }
                }
                for (int k = 0; k < 2; ++k)
                    form[2 * k].offset = plain[2 * k].offset = (lead * 3 % 18) * 64;
                std::vector<int16_t> form_out(2 * FRAME_SAMPLES, 7);
                std::vector<int16_t> plain_out(form_out);
                std::vector<float> form_float(2 * FRAME_SAMPLES, 7.0f);
                std::vector<float> plain_float(form_float);
                for (int frame = 0; frame < 4; ++frame) {
                    for (int c = 0; c < MAX_CHANNELS; ++c) source[c].next(Y[c]);
                    f_.stereo(form_out.data(), &form[0], Y.get(), &form_stats);
                    f_.stereo_float(form_float.data(), &form[2], Y.get());
                    for (int c = 0; c < MAX_CHANNELS; ++c) {
                        synth_reference(plain_out.data() + c, &plain[c], Y[c], 2, &plain_stats);
                        synth_reference_float(plain_float.data() + c, &plain[2 + c], Y[c], 2);
                    }
                    ASSERT_TRUE(same_bytes(form_out, plain_out)) << "frame " << frame;
                    ASSERT_TRUE(same_bytes(form_float, plain_float)) << "frame " << frame;
                    for (int c = 0; c < 2 * MAX_CHANNELS; ++c) {
                        ASSERT_EQ(form[c].offset, plain[c].offset);
                        ASSERT_EQ(std::memcmp(form[c].V, plain[c].V, sizeof form[c].V), 0);
                    }
                }
                EXPECT_EQ(form_stats.count, plain_stats.count);
                EXPECT_EQ(form_stats.max_level, plain_stats.max_level);
            }
        }
    }
}

// A float sample times 32768, rounded to the nearest integer (ties to even)
// and clipped, is the 16-bit sample, also where the sum lies within a hair of
// .5 and where it clips.
TEST_P(SynthesisFormTest, FloatSamplesRoundToTheSixteenBitSamples) {
    const unsigned seed = test_seed() + 5;
    for (const float level : LEVELS) {
        SCOPED_TRACE(level);
        FrameSource source(false, level, seed);
        auto channels = std::make_unique<SynthesisChannel[]>(2 * MAX_CHANNELS);
        for (int c = 0; c < 2 * MAX_CHANNELS; ++c) synthesis_channel_reset(&channels[c]);
        auto Y = std::make_unique<BandSamples[]>(MAX_CHANNELS);
        OverdriveStats stats{};
        std::vector<int16_t> s16(2 * FRAME_SAMPLES);
        std::vector<float> f(2 * FRAME_SAMPLES);
        for (int frame = 0; frame < 3; ++frame) {
            for (int c = 0; c < MAX_CHANNELS; ++c) source.next(Y[c]);
            f_.stereo(s16.data(), &channels[0], Y.get(), &stats);
            f_.stereo_float(f.data(), &channels[2], Y.get());
            for (size_t i = 0; i < s16.size(); ++i) {
                const float v = std::nearbyint(f[i] * 32768.0f);
                const float clipped = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
                ASSERT_EQ(static_cast<int>(clipped), s16[i]) << "frame " << frame << " " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SynthesisFormTest, ::testing::ValuesIn(SYNTHESIS_FORMS),
                         [](const ::testing::TestParamInfo<SynthesisForm>& p) {
                             return std::string(synthesis_form_name(p.param));
                         });

// The choice on this processor: the widest form it runs, the portable one
// when asked for, and the functions of each form.
TEST(SynthesisForms, SelectionFollowsTheProcessor) {
    EXPECT_EQ(synthesis_functions(SynthesisForm::portable).mono, &synth_c);
    EXPECT_EQ(synthesis_functions(SynthesisForm::portable).stereo, &synth_stereo_c);
    EXPECT_EQ(synthesis_functions(SynthesisForm::portable).mono_float, &synth_float_c);
    EXPECT_EQ(synthesis_functions(SynthesisForm::portable).stereo_float, &synth_stereo_float_c);
    SynthesisForm want = SynthesisForm::portable;
#if defined(__x86_64__)
    __builtin_cpu_init();
    want = SynthesisForm::sse2;
    if (__builtin_cpu_supports("avx2")) want = SynthesisForm::avx2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        want = SynthesisForm::avx512;
#endif
    EXPECT_EQ(select_synthesis_form(false), want);
    EXPECT_NE(synthesis_functions(want).mono, nullptr);
    EXPECT_EQ(select_synthesis_form(true), SynthesisForm::portable);
}

}  // namespace

}  // namespace zlt
