// Synthesis filterbank: the window table against its published values and
// symmetry, and the portable synthesis against the textbook form of the
// filterbank in double precision (shift register of 16 matrixing outputs, the
// 64 x 32 cosine matrix applied directly, the 512-tap window).
#include "decoder/core/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "decoder/core/synthesis_tables.h"

namespace {

unsigned test_seed() {
    if (const char* env = std::getenv("ZLT_TEST_SEED")) return static_cast<unsigned>(std::atoi(env));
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
    const double row0[16] = {0.000000000,  -0.000442505, 0.003250122, -0.007003784,
                             0.031082153,  -0.078628540, 0.100311279, -0.572036743,
                             1.144989014,  0.572036743,  0.100311279, 0.078628540,
                             0.031082153,  0.007003784,  0.003250122, 0.000442505};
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
            synth_c(&d.interleaved[static_cast<size_t>(f) * FRAME_SAMPLES * 2 + c], &channels[c], Y, 2,
                    &d.stats);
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
            SCOPED_TRACE(testing::Message() << "levels " << level[0] << " " << level[1]
                                            << " lead " << lead);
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

TEST(Synthesis, ForcedPortableSelectsTheCForm) {
    ASSERT_EQ(setenv("ZLT_FORCE_PORTABLE", "1", 1), 0);
    EXPECT_EQ(select_synthesis(), &synth_c);
    unsetenv("ZLT_FORCE_PORTABLE");
}

}  // namespace
