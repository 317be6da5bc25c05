// Synthesis filterbank: the window table against its published values and
// symmetry, and the portable synthesis against the textbook form of the
// filterbank in double precision (shift register of 16 matrixing outputs, the
// 64 x 32 cosine matrix applied directly, the 512-tap window).
#include "decode/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decode/synthesis_tables.h"

namespace {

unsigned test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED"))
        return static_cast<unsigned>(std::atoi(env));
    return 20261222;
}

using SlotFrame = float[SUBBAND_SAMPLES][SUBBANDS];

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
                    sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0) * Y[slot][k];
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
    for (auto& slot : Y)
        for (float& y : slot) y = value(*rng);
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
    for (auto& slot : Y) slot[0] = 10000.0f;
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
        for (auto& slot : Y) slot[0] = level;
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

// The fast portable form is the plain one operation for operation: equal
// samples and equal clip statistics, at levels from silence to far beyond
// clipping, mono and interleaved, over enough frames for V to wrap.
TEST(Synthesis, PortableFormIsBitIdenticalToThePlainForm) {
    const unsigned seed = test_seed() + 3;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    std::mt19937 rng(seed);
    for (const float amplitude : {0.0f, 0.4f, 3.0f, 2500.0f, 40000.0f, 1.0e7f}) {
        for (const int stride : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "amplitude " << amplitude << " stride " << stride);
            SynthesisChannel fast;
            SynthesisChannel plain;
            synthesis_channel_reset(&fast);
            synthesis_channel_reset(&plain);
            OverdriveStats fast_stats{};
            OverdriveStats plain_stats{};
            std::vector<int16_t> fast_out(FRAME_SAMPLES * static_cast<size_t>(stride), 7);
            std::vector<int16_t> plain_out(fast_out);
            SlotFrame Y;
            for (int frame = 0; frame < 4; ++frame) {
                fill_random(Y, &rng, amplitude);
                synth_c(fast_out.data(), &fast, Y, stride, &fast_stats);
                synth_reference(plain_out.data(), &plain, Y, stride, &plain_stats);
                ASSERT_EQ(fast_out, plain_out) << "frame " << frame;
            }
            EXPECT_EQ(fast_stats.count, plain_stats.count);
            EXPECT_EQ(fast_stats.max_level, plain_stats.max_level);
        }
    }
}

// The stereo form is the plain form on each channel with stride 2: equal
// samples and clip statistics, with the two channels at different levels
// (one may clip while the other does not) and at different offsets in V.
TEST(Synthesis, StereoFormIsBitIdenticalToThePlainFormPerChannel) {
    const unsigned seed = test_seed() + 4;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    std::mt19937 rng(seed);
    const float levels[][2] = {{0.0f, 0.0f},       {0.4f, 3.0f},     {2500.0f, 2500.0f},
                               {40000.0f, 100.0f}, {100.0f, 1.0e7f}, {1.0e7f, 40000.0f}};
    for (const auto& level : levels) {
        for (const int lead : {0, 1, 5}) {  // frames the left channel has seen before
            SCOPED_TRACE(testing::Message()
                         << "levels " << level[0] << " " << level[1] << " lead " << lead);
            auto fast = std::make_unique<SynthesisChannel[]>(MAX_CHANNELS);
            auto plain = std::make_unique<SynthesisChannel[]>(MAX_CHANNELS);
            for (int c = 0; c < MAX_CHANNELS; ++c) {
                synthesis_channel_reset(&fast[c]);
                synthesis_channel_reset(&plain[c]);
            }
            OverdriveStats fast_stats{};
            OverdriveStats plain_stats{};
            auto Y = std::make_unique<float[][SUBBAND_SAMPLES][SUBBANDS]>(MAX_CHANNELS);
            std::vector<int16_t> scratch(FRAME_SAMPLES);
            // The left channel gets a history of its own and a write offset
            // apart from the right one's.
            for (int i = 0; i < lead; ++i) {
                fill_random(Y[0], &rng, level[0]);
                synth_c(scratch.data(), &fast[0], Y[0], 1, &fast_stats);
                synth_reference(scratch.data(), &plain[0], Y[0], 1, &plain_stats);
            }
            fast[0].offset = plain[0].offset = (lead * 3 % 18) * 64;
            std::vector<int16_t> fast_out(2 * FRAME_SAMPLES, 7);
            std::vector<int16_t> plain_out(fast_out);
            for (int frame = 0; frame < 4; ++frame) {
                for (int c = 0; c < MAX_CHANNELS; ++c) fill_random(Y[c], &rng, level[c]);
                synth_stereo_c(fast_out.data(), fast.get(), Y.get(), &fast_stats);
                for (int c = 0; c < MAX_CHANNELS; ++c)
                    synth_reference(plain_out.data() + c, &plain[c], Y[c], 2, &plain_stats);
                ASSERT_EQ(fast_out, plain_out) << "frame " << frame;
                ASSERT_EQ(fast[0].offset, plain[0].offset);
                ASSERT_EQ(fast[1].offset, plain[1].offset);
            }
            EXPECT_EQ(fast_stats.count, plain_stats.count);
            EXPECT_EQ(fast_stats.max_level, plain_stats.max_level);
        }
    }
}

// ---- The processor-specific forms ----------------------------------------------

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
                Y[s][k] = static_cast<float>(level * std::sin(phase[k])) + noise(rng);
            }
    }
};

struct FormCase {
    SynthesisForm form;
    const char* name;
    bool exact;  // the same bits as synth_c, else within one unit
};
constexpr FormCase FAST_FORMS[] = {{SynthesisForm::sse2, "sse2", true},
                                   {SynthesisForm::avx2_fma, "avx2_fma", false}};

// Samples of a form against synth_c's: equal, or within one unit in rare
// samples (at most one in a thousand); `differing` counts the latter.
void expect_close(const std::vector<int16_t>& got, const std::vector<int16_t>& want, bool exact,
                  size_t* differing) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(got[i] - want[i]);
        ASSERT_LE(d, exact ? 0 : 1) << "sample " << i;
        *differing += d != 0;
    }
}

// Every form this processor has, mono at strides 1..3 and stereo (the two
// channels at different levels and offsets in V), on random and tone frames
// from silence to far beyond clipping: the matrixing is exact in every form
// (V and the offsets bit for bit), the samples equal or within one unit, the
// samples between a stride's untouched, the clipping counts equal. Levels up
// to a few times full scale: far beyond it (subband samples of 1e7) the
// rounding error of either form's sums grows past one unit, and the forms
// then agree only to within that error.
TEST(SynthesisForms, AgreeWithThePortableForm) {
    const unsigned seed = test_seed() + 5;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (ZLT_TEST_SEED overrides)");
    int tested = 0;
    for (const FormCase& fc : FAST_FORMS) {
        const SynthesisFunctions f = synthesis_functions(fc.form);
        if (f.mono == nullptr) continue;
        ASSERT_NE(f.stereo, nullptr);
        ++tested;
        SCOPED_TRACE(fc.name);
        size_t differing = 0;
        size_t compared = 0;
        uint64_t clipped = 0;  // the loud cases must clip for the counts to mean anything
        std::mt19937 rng(seed);
        for (const bool tones : {false, true}) {
            for (const float amplitude : {0.0f, 0.4f, 3.0f, 2500.0f, 20000.0f, 40000.0f}) {
                ToneFrames tone(seed + 1, amplitude);
                ToneFrames tone2(seed + 2, amplitude * 0.3f);
                auto make = [&](SlotFrame& Y, ToneFrames* t) {
                    if (tones)
                        t->next(Y);
                    else
                        fill_random(Y, &rng, t->peak);
                };
                for (const int stride : {1, 2, 3}) {
                    SCOPED_TRACE(testing::Message() << (tones ? "tones" : "random") << " amplitude "
                                                    << amplitude << " stride " << stride);
                    SynthesisChannel fast;
                    SynthesisChannel plain;
                    synthesis_channel_reset(&fast);
                    synthesis_channel_reset(&plain);
                    OverdriveStats fast_stats{};
                    OverdriveStats plain_stats{};
                    std::vector<int16_t> fast_out(FRAME_SAMPLES * static_cast<size_t>(stride), 7);
                    std::vector<int16_t> plain_out(fast_out);
                    SlotFrame Y;
                    for (int frame = 0; frame < 4; ++frame) {
                        make(Y, &tone);
                        f.mono(fast_out.data(), &fast, Y, stride, &fast_stats);
                        synth_c(plain_out.data(), &plain, Y, stride, &plain_stats);
                        expect_close(fast_out, plain_out, fc.exact, &differing);
                        compared += plain_out.size();
                        ASSERT_EQ(fast.offset, plain.offset);
                        ASSERT_EQ(std::memcmp(fast.V, plain.V, sizeof fast.V), 0)
                            << "frame " << frame;
                    }
                    EXPECT_EQ(fast_stats.count, plain_stats.count);
                    clipped += plain_stats.count;
                    EXPECT_LE(std::abs(static_cast<long>(fast_stats.max_level) -
                                       static_cast<long>(plain_stats.max_level)),
                              fc.exact ? 0 : 1);
                }
                SCOPED_TRACE(testing::Message() << (tones ? "tones" : "random") << " amplitude "
                                                << amplitude << " stereo");
                auto fast = std::make_unique<SynthesisChannel[]>(MAX_CHANNELS);
                auto plain = std::make_unique<SynthesisChannel[]>(MAX_CHANNELS);
                for (int c = 0; c < MAX_CHANNELS; ++c) {
                    synthesis_channel_reset(&fast[c]);
                    synthesis_channel_reset(&plain[c]);
                }
                // The channels' offsets apart: one lead frame of the left.
                OverdriveStats fast_stats{};
                OverdriveStats plain_stats{};
                auto Y = std::make_unique<float[][SUBBAND_SAMPLES][SUBBANDS]>(MAX_CHANNELS);
                std::vector<int16_t> scratch(FRAME_SAMPLES);
                make(Y[0], &tone);
                f.mono(scratch.data(), &fast[0], Y[0], 1, &fast_stats);
                synth_c(scratch.data(), &plain[0], Y[0], 1, &plain_stats);
                fast[0].offset = plain[0].offset = 5 * 64;
                std::vector<int16_t> fast_out(2 * FRAME_SAMPLES, 7);
                std::vector<int16_t> plain_out(fast_out);
                for (int frame = 0; frame < 4; ++frame) {
                    make(Y[0], &tone);
                    make(Y[1], &tone2);
                    f.stereo(fast_out.data(), fast.get(), Y.get(), &fast_stats);
                    synth_stereo_c(plain_out.data(), plain.get(), Y.get(), &plain_stats);
                    expect_close(fast_out, plain_out, fc.exact, &differing);
                    compared += plain_out.size();
                    for (int c = 0; c < MAX_CHANNELS; ++c) {
                        ASSERT_EQ(fast[c].offset, plain[c].offset);
                        ASSERT_EQ(std::memcmp(fast[c].V, plain[c].V, sizeof fast[c].V), 0);
                    }
                }
                EXPECT_EQ(fast_stats.count, plain_stats.count);
                EXPECT_LE(std::abs(static_cast<long>(fast_stats.max_level) -
                                   static_cast<long>(plain_stats.max_level)),
                          fc.exact ? 0 : 1);
            }
        }
        // One-unit differences only where a sum lies within a float step of .5.
        EXPECT_LE(differing, compared / 1000) << differing << " of " << compared;
        EXPECT_GT(clipped, 0u);
    }
#if defined(__x86_64__)
    EXPECT_GT(tested, 0) << "an x86-64 processor has SSE2";
#endif
}

// The choice on this processor: the widest form it runs, the portable one
// when asked for, and the functions of each form.
TEST(SynthesisForms, SelectionFollowsTheProcessor) {
    EXPECT_EQ(synthesis_functions(SynthesisForm::portable).mono, &synth_c);
    EXPECT_EQ(synthesis_functions(SynthesisForm::portable).stereo, &synth_stereo_c);
    SynthesisForm want = SynthesisForm::portable;
#if defined(__x86_64__)
    __builtin_cpu_init();
    want = SynthesisForm::sse2;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        want = SynthesisForm::avx2_fma;
#endif
    EXPECT_EQ(select_synthesis_form(false), want);
    EXPECT_NE(synthesis_functions(want).mono, nullptr);
    EXPECT_EQ(select_synthesis_form(true), SynthesisForm::portable);
}

}  // namespace
