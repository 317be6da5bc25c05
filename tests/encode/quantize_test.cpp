// Quantizer tables against their listed values, the quantizer (plain and
// with error feedback) against a direct evaluation of its formulas, and the
// noise-shaping design against a double-precision solution of the same
// filter problem.
#include "encode/quantize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "encode/quantizer_tables.h"

namespace zlt {

namespace {

constexpr double PI = 3.14159265358979323846;

// The seed can be overridden through the environment to repeat or vary the random tests. The text
// is read as decimal, and text without leading digits gives seed 0. Some tests add 1, 2 or 3 to
// the result so that they don't draw the same sequence as the others.
unsigned test_seed() {
    const char* s = std::getenv("ZLT_TEST_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261224u;
}

// Comparing the representation is stricter than comparing the values: +0 and -0 differ, and a
// difference in the last mantissa bit shows up. It serves the checks where a result has to be
// reproduced exactly, not within a tolerance.
uint32_t bits(float x) {
    return std::bit_cast<uint32_t>(x);
}

// ---------------------------------------------------------------------------
// Quantizer tables

struct TableRow {
    int r;
    float step, inverse_step;
    int32_t min, max, range;
    float correction;
};

// The table of the resolution classes as published for the format.
constexpr TableRow TABLE[QUANT_RES_COUNT] = {
    {0, 65536.0f, 0.0f, 0, 0, 0, 1.0f},
    {1, 13107.2f, 7.62939453e-05f, 0, 0, 0, 1.0f},
    {2, 0.0f, 0.0f, 0, 0, 0, 1.0f},
    {3, 21845.334f, 4.57763672e-05f, -1, 1, 2, 0.884621024f},
    {4, 13107.2f, 7.62939453e-05f, -2, 2, 4, 0.935711026f},
    {5, 9362.28613f, 0.000106811523f, -3, 3, 6, 0.97082901f},
    {6, 7281.77783f, 0.000137329102f, -4, 4, 8, 0.987941027f},
    {7, 5957.81836f, 0.00016784668f, -5, 5, 10, 0.991128027f},
    {8, 4369.06689f, 0.000228881836f, -7, 7, 14, 0.994315028f},
    {9, 3120.76196f, 0.00032043457f, -10, 10, 20, 0.996070504f},
    {10, 2114.06445f, 0.000473022461f, -15, 15, 30, 0.99782598f},
    {11, 1040.25403f, 0.000961303711f, -31, 31, 62, 0.999743998f},
    {12, 516.031494f, 0.00193786621f, -64, 63, 127, 1.0f},
    {13, 257.003937f, 0.00389099121f, -128, 127, 255, 1.0f},
    {14, 128.250488f, 0.00779724121f, -256, 255, 511, 1.0f},
    {15, 64.062561f, 0.0156097412f, -512, 511, 1023, 1.0f},
    {16, 32.0156326f, 0.0312347412f, -1024, 1023, 2047, 1.0f},
    {17, 16.0039082f, 0.0624847412f, -2048, 2047, 4095, 1.0f},
    {18, 8.00097656f, 0.124984741f, -4096, 4095, 8191, 1.0f},
    {19, 4.00024414f, 0.249984741f, -8192, 8191, 16383, 1.0f},
    {20, 2.00006104f, 0.499984741f, -16384, 16383, 32767, 1.0f},
    {21, 1.00001526f, 0.999984741f, -32768, 32767, 65535, 1.0f},
};

// Each row is checked twice: against the listed decimal values, which are written with enough
// digits to fix the float, and then against the formula that produces them. The formula part
// starts at QUANT_RES_MIN, since an entry such as class 2 with step 0 doesn't follow it.
TEST(QuantizerTables, MatchThePublishedTableBitForBit) {
    quantizer_tables_init();
    const QuantizerTables& t = quantizer_tables();
    for (const TableRow& row : TABLE) {
        SCOPED_TRACE(row.r);
        EXPECT_EQ(bits(t.step[row.r]), bits(row.step));
        EXPECT_EQ(bits(t.inverse_step[row.r]), bits(row.inverse_step));
        EXPECT_EQ(t.min[row.r], row.min);
        EXPECT_EQ(t.max[row.r], row.max);
        EXPECT_EQ(t.range[row.r], row.range);
        EXPECT_EQ(bits(RESOLUTION_CORRECTION[row.r]), bits(row.correction));
        if (row.r >= QUANT_RES_MIN) {
            // Steps follow from the odd level count in single precision;
            // from class 12 on one offset more than the levels is stored.
            const int32_t levels = quantizer_levels(row.r);
            // Class 12 shows the asymmetry: max is 63, so there are 2 * 63 + 1 = 127 levels and
            // the step is 65536 / 127 = 516.03, yet min is -64 and the offsets run from 0 to 127,
            // which is 128 values.
            EXPECT_EQ(levels, 2 * row.max + 1);
            EXPECT_EQ(bits(t.step[row.r]), bits(65536.0f / static_cast<float>(levels)));
            EXPECT_EQ(bits(t.inverse_step[row.r]), bits(static_cast<float>(levels) / 65536.0f));
        }
    }
}

// The hand-picked cases target the usual shortcuts. Adding 0.5 and truncating fails for
// 0.49999997, because the float sum rounds up to 1.0 and gives 1 instead of 0. The values near
// 4194304 = 2^22 check that ties still go to even where neighbouring floats are only a quarter or
// a half apart.
TEST(QuantizerTables, RoundToIntIsNearestTiesToEven) {
    const struct {
        float x;
        int32_t expected;
    } cases[] = {{0.5f, 0},
                 {1.5f, 2},
                 {2.5f, 2},
                 {-0.5f, 0},
                 {-1.5f, -2},
                 {-2.5f, -2},
                 {63.5f, 64},
                 {-63.5f, -64},
                 {0.49999997f, 0},
                 {-0.50000006f, -1},
                 {4194303.5f, 4194304},
                 {-4194302.5f, -4194302}};
    for (const auto& c : cases) EXPECT_EQ(round_to_int(c.x), c.expected) << c.x;
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<float> dist(-4194303.0f, 4194303.0f);
    for (int i = 0; i < 100000; ++i) {
        // Odd rounds use the full range, where floats have few fraction bits left; even rounds
        // shrink the value to about ±419, where the fraction is fine-grained. The expected value
        // relies on nearbyint running in the default rounding mode, nearest with ties to even.
        const float x = i % 2 != 0 ? dist(rng) : dist(rng) * 1e-4f;
        ASSERT_EQ(round_to_int(x), static_cast<int32_t>(std::nearbyint(x))) << x;
    }
}

// ---------------------------------------------------------------------------
// Quantization

// Offsets of the plain quantizer, evaluated directly.
int32_t reference_offset(float x, int r, const float* correction = RESOLUTION_CORRECTION) {
    const QuantizerTables& t = quantizer_tables();
    // The two table values are multiplied first and the sample last. Regrouping the product
    // changes the float rounding and can move a value across a tie, which the resolution 9 and 11
    // cases of SingleSampleValues pin down.
    const float a = std::nearbyint(x * (t.inverse_step[r] * correction[r]));
    // Subtracting min, which is zero or negative, turns the signed integer into an offset from 0
    // to range. For class 12 and x = 32768 the product is 63.5, which rounds to 64; 64 + 64 = 128
    // is above the range and is cut to 127.
    const int32_t offset = static_cast<int32_t>(a) - t.min[r];
    return offset < 0 ? 0 : offset > t.range[r] ? t.range[r] : offset;
}

// The error-feedback quantizer as its loop reads: e[i] of earlier samples,
// zero before the subband starts.
void reference_shaped(const float* x, int r, const float* a, int order, int32_t* q) {
    const QuantizerTables& t = quantizer_tables();
    const float corr = RESOLUTION_CORRECTION[r];
    float e[SUBBAND_SAMPLES];
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        float fb = 0.0f;
        for (int m = 1; m <= order && i - m >= 0; ++m) fb += a[m - 1] * e[i - m];
        // The correction is applied to the sample before the feedback is subtracted, so the
        // feedback itself isn't scaled by it and the next line multiplies by the bare inverse
        // step.
        const float w = corr * x[i] - fb;
        const float aq = std::nearbyint(w * t.inverse_step[r]);
        // The error uses aq before the clamp below. With a correction of 1, a sample beyond the
        // range therefore feeds back its rounding error of about half a step at most, not the much
        // larger clipping distance, which would disturb the samples after it.
        e[i] = aq * t.step[r] - corr * w;
        const float clamped =
            std::fmin(std::fmax(aq, static_cast<float>(t.min[r])), static_cast<float>(t.max[r]));
        q[i] = static_cast<int32_t>(clamped) - t.min[r];
    }
}

// The fixture gives each test a frame with recognisable contents, so that a test can tell what
// quantize_channel wrote from what it left alone. Tests that loop over cases call SetUp again
// themselves, because quantizing can change Res and SCF as well as Q.
class Quantize : public ::testing::Test {
protected:
    void SetUp() override {
        quantizer_tables_init();
        noise_shaping_init();
        // A repeated SetUp frees the previous frame here, so a pointer obtained from band() must
        // not be kept across it.
        f = std::make_unique<CodingFrame>();
        *f = {};
        for (auto& ch : f->frame.SCF)
            for (auto& band : ch)
                for (int8_t& s : band) s = 40;
        // Stored integers are offsets from min and so never negative, which makes -7 impossible to
        // confuse with a real result.
        for (auto& ch : f->frame.Q)
            for (auto& band : ch)
                for (int32_t& q : band) q = -7;  // marks integers never written
    }
    void TearDown() override { quantizer_tables_init(); }

    // The samples of a channel lie subband after subband, each with its SUBBAND_SAMPLES time
    // samples in a row. Writes through this pointer reach the input that quantize_channel reads.
    float* band(int c, int k) { return f->samples[c] + k * SUBBAND_SAMPLES; }
    void fill(int c, int k, float v) {
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(c, k)[i] = v;
    }

    std::unique_ptr<CodingFrame> f;
};

// Each case fills a whole subband with one value, so all samples must give the same offset. At
// resolution 3, 12000 shows what the correction does: 12000 * 4.5776e-05 = 0.549 rounds to 1,
// offset 2, but times 0.8846 it is 0.486 and rounds to 0, offset 1.
TEST_F(Quantize, SingleSampleValues) {
    const struct {
        const char* name;
        int r;
        float x;
        bool noco;
        int32_t offset;
    } cases[] = {
        {"res 3, 16000 -> A 1", 3, 16000.0f, false, 2},
        {"res 3, -16000 -> A -1", 3, -16000.0f, false, 0},
        {"res 3, 5000 -> A 0", 3, 5000.0f, false, 1},
        {"res 3, 12000 -> round(0.486)", 3, 12000.0f, false, 1},
        {"noco: res 3, 16000 -> round(0.732)", 3, 16000.0f, true, 2},
        {"noco: res 3, 12000 -> round(0.549)", 3, 12000.0f, true, 2},
        {"res 12, 63.5 rounds to 64, clamped to 63", 12, 32768.0f, false, 127},
        {"res 12, -63.5 rounds to -64, in range", 12, -32768.0f, false, 0},
        {"res 21, far above the range", 21, 40000.0f, false, 65535},
        {"res 21, far below", 21, -40000.0f, false, 0},
        // x * (inverse_step * correction) = 0.49999997, while
        // (x * correction) * inverse_step would round to 1.
        {"res 9, product of the table values first", 9, 1566.53674f, false, 10},
        {"res 11, likewise", 11, 2601.30103f, false, 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        f->resolution_correction_off = c.noco;
        fill(0, 0, c.x);
        f->frame.Res[0][0] = static_cast<int8_t>(c.r);
        quantize_channel(f.get(), 0, 0, false);
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) ASSERT_EQ(f->frame.Q[0][0][i], c.offset) << i;
        // The reference is held to the same literal offsets, so that the random tests below rest
        // on a model that has itself been checked.
        EXPECT_EQ(reference_offset(c.x, c.r, correction_table(*f)), c.offset);
        // A subband of zeros loses its resolution.
        const bool zero = c.offset == -quantizer_tables().min[c.r];
        EXPECT_EQ(f->frame.Res[0][0], zero ? 0 : c.r);
        for (int t = 0; t < SCF_PER_BAND; ++t) EXPECT_EQ(f->frame.SCF[0][0][t], zero ? -64 : 40);
    }
}

// Classes and amplitudes are drawn independently. The peak falls from 32767 in subband 0 to about
// 1 in subband 15 and then starts again, so the mix runs from clamped values to subbands that
// quantize entirely to zero.
TEST_F(Quantize, RandomSubbandsMatchTheDirectFormula) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<float> amp(-32767.0f, 32767.0f);
    std::uniform_int_distribution<int> res(QUANT_RES_MIN, QUANT_RES_MAX);
    for (int round = 0; round < 40; ++round) {
        SetUp();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < SUBBANDS; ++k) {
                // Scale per subband so that coarse and fine classes both see
                // values around their steps.
                const float scale = std::ldexp(1.0f, -(k % 16));
                for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(c, k)[i] = amp(rng) * scale;
                f->frame.Res[c][k] = static_cast<int8_t>(res(rng));
            }
        // The copy is needed for the resolutions: quantize_channel sets Res to 0 for a subband
        // that comes out all zero, and the reference has to use the class that was in force when
        // the integers were computed.
        const CodingFrame before = *f;
        quantize_channel(f.get(), 0, SUBBANDS - 1, false);
        quantize_channel(f.get(), 1, SUBBANDS - 1, false);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < SUBBANDS; ++k) {
                const int r = before.frame.Res[c][k];
                for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                    ASSERT_EQ(f->frame.Q[c][k][i],
                              reference_offset(before.samples[c][k * 36 + i], r))
                        << "c " << c << " k " << k << " i " << i << " r " << r;
            }
    }
}

// The scalefactors belong to thirds of 12 samples, and a third counts as zero by its quantized
// integers, not by its samples. In subband 0 the first third holds 4213, nonzero as input, but
// 4213 * 1.0681e-04 * 0.9708 = 0.44 rounds to 0, so its scalefactor becomes -64.
TEST_F(Quantize, ZeroThirdsAreMarkedAndAZeroSubbandIsDropped) {
    // Subband 0: third 0 below half a step at resolution 5, thirds 1, 2 not.
    // Subband 1: third 2 zero only. Subband 2: all zero at resolution 21.
    // Subband 3: only the last sample of third 1 is nonzero.
    const float half_step5 = quantizer_tables().step[5] / 2.0f;
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        band(0, 0)[i] = i < 12 ? half_step5 * 0.9f : 20000.0f;
        band(0, 1)[i] = i < 24 ? -20000.0f : 100.0f;
        band(0, 2)[i] = 0.4f;
        // Sample 23 is the last one of the middle third, so a zero test that stops one sample
        // early, or that places the boundary at 23, gives the wrong marks.
        band(0, 3)[i] = i == 23 ? 30000.0f : 0.0f;
    }
    f->frame.Res[0][0] = 5;
    f->frame.Res[0][1] = 5;
    f->frame.Res[0][2] = 21;
    f->frame.Res[0][3] = 3;
    quantize_channel(f.get(), 0, 3, false);
    const struct {
        int k, res;
        int scf[3];
    } expected[] = {{0, 5, {-64, 40, 40}},
                    {1, 5, {40, 40, -64}},
                    {2, 0, {-64, -64, -64}},
                    {3, 3, {-64, 40, -64}}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.k);
        EXPECT_EQ(f->frame.Res[0][e.k], e.res);
        for (int t = 0; t < 3; ++t) EXPECT_EQ(f->frame.SCF[0][e.k][t], e.scf[t]) << t;
    }
    // The zeros are still written as offsets (the middle of the range).
    EXPECT_EQ(f->frame.Q[0][0][0], 3);
    EXPECT_EQ(f->frame.Q[0][2][0], 32768);
}

TEST_F(Quantize, LeavesUncodedNoiseAndHigherSubbandsAlone) {
    for (int k = 0; k < SUBBANDS; ++k) fill(1, k, 20000.0f);
    f->frame.Res[1][0] = 0;
    f->frame.Res[1][1] = 1;
    f->frame.Res[1][2] = 8;
    f->frame.Res[1][3] = 8;  // above maxBand
    f->frame.Res[0][2] = 8;  // other channel
    // Shaping is requested, but SetUp left the filter orders at 0, so subband 2 still gets the
    // plain result: 20000 * 2.2888e-04 * 0.9943 = 4.55 rounds to 5, stored as 5 + 7 = 12.
    quantize_channel(f.get(), 1, 2, true);
    for (int k : {0, 1, 3}) {
        SCOPED_TRACE(k);
        for (int i = 0; i < SUBBAND_SAMPLES; ++i) ASSERT_EQ(f->frame.Q[1][k][i], -7);
        for (int t = 0; t < 3; ++t) EXPECT_EQ(f->frame.SCF[1][k][t], 40);
    }
    // Class 1 must survive unchanged: the rule that turns a subband of zeros into Res 0 applies to
    // quantized subbands, not to those that are skipped.
    EXPECT_EQ(f->frame.Res[1][1], 1);
    EXPECT_EQ(f->frame.Q[1][2][0], 5 + 7);  // round(4.55) - min
    EXPECT_EQ(f->frame.Q[0][2][0], -7);
}

// The filters are written straight into the frame, without running the design. Orders thus go up
// to SHAPING_MAX_ORDER in any subband, beyond what shaping_max_order would allow there, and the
// quantizer has to follow the stored order.
TEST_F(Quantize, ShapedMatchesTheFeedbackLoop) {
    std::mt19937 rng(test_seed() + 1);
    std::uniform_real_distribution<float> amp(-1.0f, 1.0f);
    const int classes[] = {3, 4, 5, 7, 11, 12, 13, 16, 21};
    for (int round = 0; round < 30; ++round) {
        SetUp();
        for (int k = 0; k < SHAPING_SUBBANDS; ++k) {
            const int r = classes[(round + k) % 9];
            const int order = 1 + (round + 2 * k) % SHAPING_MAX_ORDER;
            // Full-scale subbands every few rounds drive the quantizer into
            // its clamp, where the error still uses the unclamped integer.
            const float peak = round % 3 == 0 ? 32767.0f : quantizer_tables().step[r] * 6.0f;
            for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(0, k)[i] = amp(rng) * peak;
            f->frame.Res[0][k] = static_cast<int8_t>(r);
            f->shaping[0].order[k] = static_cast<uint8_t>(order);
            for (int m = 0; m < order; ++m) f->shaping[0].coef[k][m] = 0.6f * amp(rng);
        }
        // The snapshot has two uses: it supplies the original samples, classes and filters to the
        // references, and it restores the frame before the unshaped run, since the first run may
        // have cleared some resolutions.
        const CodingFrame before = *f;
        quantize_channel(f.get(), 0, SHAPING_SUBBANDS - 1, true);
        for (int k = 0; k < SHAPING_SUBBANDS; ++k) {
            const int r = before.frame.Res[0][k];
            int32_t q[SUBBAND_SAMPLES];
            reference_shaped(before.samples[0] + k * 36, r, before.shaping[0].coef[k],
                             before.shaping[0].order[k], q);
            for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                ASSERT_EQ(f->frame.Q[0][k][i], q[i])
                    << "round " << round << " k " << k << " i " << i;
        }
        // Without shaping the same filters are ignored.
        *f = before;
        // The orders are still nonzero in the restored frame, so matching the plain formula here
        // shows that the flag alone switches the feedback off.
        quantize_channel(f.get(), 0, SHAPING_SUBBANDS - 1, false);
        for (int k = 0; k < SHAPING_SUBBANDS; ++k)
            for (int i = 0; i < SUBBAND_SAMPLES; ++i)
                ASSERT_EQ(f->frame.Q[0][k][i],
                          reference_offset(before.samples[0][k * 36 + i], before.frame.Res[0][k]));
    }
}

// This checks the property itself without the reference loop. Since w = x - fb and the output is w
// + e, the difference between output and input is e - fb, and the error can be solved for again
// from the output alone.
TEST_F(Quantize, ShapedNoiseIsTheErrorThroughThePredictionErrorFilter) {
    // From class 12 on (correction 1) the reconstruction error A*step - x is
    // the quantizer's own error e, at most half a step, filtered by
    // A(z) = 1 - a1 z^-1 - a2 z^-2: the feedback shapes the noise and keeps
    // its sign convention.
    const int r = 14;
    const float a1 = 0.9f, a2 = -0.4f;
    std::mt19937 rng(test_seed() + 2);
    // The amplitude must stay clear of the clamp, or the clipping distance would be counted as
    // error. Class 14 reaches down to -256 * 128.25 = -32832 and up to 255 * 128.25 = 32704, while
    // the samples plus a feedback of at most 1.3 half steps stay near 20000.
    std::uniform_real_distribution<float> amp(-20000.0f, 20000.0f);
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) band(0, 4)[i] = amp(rng);
    f->frame.Res[0][4] = static_cast<int8_t>(r);
    f->shaping[0].order[4] = 2;
    f->shaping[0].coef[4][0] = a1;
    f->shaping[0].coef[4][1] = a2;
    quantize_channel(f.get(), 0, 4, true);
    const QuantizerTables& t = quantizer_tables();
    double e[SUBBAND_SAMPLES];
    for (int i = 0; i < SUBBAND_SAMPLES; ++i) {
        const double y = (f->frame.Q[0][4][i] + t.min[r]) * static_cast<double>(t.step[r]);
        const double n = y - band(0, 4)[i];
        // Recover e from n = e - a1 e[i-1] - a2 e[i-2].
        e[i] = n + (i >= 1 ? a1 * e[i - 1] : 0.0) + (i >= 2 ? a2 * e[i - 2] : 0.0);
        // The recovered error is bounded by half a step, about 64.1 for class 14; the small
        // addition allows for the single-precision arithmetic of the quantizer.
        ASSERT_LE(std::fabs(e[i]), t.step[r] * 0.5 + 1e-3) << i;
    }
}

// ---------------------------------------------------------------------------
// Noise-shaping design

TEST(NoiseShaping, MaximumOrders) {
    // The list ends at subband 15 and the remaining entries are zero-initialized, so the loop also
    // requires order 0, meaning no shaping, from subband 16 up.
    const int expected[SUBBANDS] = {6, 5, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1};
    for (int k = 0; k < SUBBANDS; ++k) EXPECT_EQ(shaping_max_order(k), expected[k]) << k;
    EXPECT_EQ(shaping_max_order(-1), 0);
    EXPECT_EQ(shaping_max_order(SUBBANDS), 0);
}

// The design in double precision, with the predictor of each order solved
// from its normal equations by elimination (not by the recursion).
struct ReferenceDesign {
    // Order 0 with gain 1 stands for leaving the subband unshaped. A filter has to beat that gain,
    // so a subband where no order helps keeps these defaults.
    int order = 0;
    double coef[SHAPING_MAX_ORDER] = {};
    double gain = 1.0;
    // Smallest relative distance of any order's gain from the decision
    // against the best so far, and of S from the SMR: cases closer than
    // float rounding can move are not compared.
    double margin = 1e30;
};

// The threshold is treated as the wanted noise spectrum. Linear prediction on its inverse yields a
// filter A whose |A|^2 approximates the threshold's shape, so white quantizer error sent through A
// ends up where more noise is tolerated. The orders are solved separately and the one with the
// highest gain wins. Thresholds must be positive, since each one is inverted.
ReferenceDesign reference_design(const float* thr16, bool reversed, int max_order, double smr) {
    double v[16], w[16], inv[16];
    double d = 1e-30, w_min = 1e12;
    for (int n = 0; n < 16; ++n) {
        v[n] = thr16[reversed ? 15 - n : n];
        d += v[n];
    }
    for (int n = 0; n < 16; ++n) {
        // Dividing by the mean makes the result depend on the shape of the threshold and not on
        // its level. The tiny start value of d only keeps this division defined.
        w[n] = v[n] * 16.0 / d;
        inv[n] = 1.0 / w[n];
        w_min = std::fmin(w_min, w[n]);
    }
    double r[SHAPING_MAX_ORDER + 1];
    for (int i = 0; i <= max_order; ++i) {
        r[i] = 0.0;
        // These are the autocorrelation values of a signal whose power spectrum is the inverse
        // weight, taken at the angles n * PI / 16.
        for (int n = 0; n < 16; ++n) r[i] += inv[n] * std::cos(i * n * PI / 16.0) / 16.0;
    }
    ReferenceDesign out;
    for (int j = 1; j <= max_order; ++j) {
        double m[SHAPING_MAX_ORDER][SHAPING_MAX_ORDER + 1];
        for (int row = 0; row < j; ++row) {
            for (int col = 0; col < j; ++col) m[row][col] = r[std::abs(row - col)];
            m[row][j] = r[row + 1];
        }
        // Elimination without pivoting is sufficient: a matrix of autocorrelation values from a
        // strictly positive spectrum is positive definite, so the pivots stay above zero.
        for (int p = 0; p < j; ++p)
            for (int row = p + 1; row < j; ++row) {
                const double s = m[row][p] / m[p][p];
                for (int col = p; col <= j; ++col) m[row][col] -= s * m[p][col];
            }
        double a[SHAPING_MAX_ORDER];
        for (int row = j - 1; row >= 0; --row) {
            double s = m[row][j];
            for (int col = row + 1; col < j; ++col) s -= m[row][col] * a[col];
            a[row] = s / m[row][row];
        }
        // After the loop k is the largest factor for which k * |A|^2 stays at or below the weight
        // on all 16 lines, and s is the sum of |A|^2 over them.
        double k = 1e12, s = 1e-30;
        for (int n = 0; n < 16; ++n) {
            double re = 1.0, im = 0.0;
            for (int q = 1; q <= j; ++q) {
                re -= a[q - 1] * std::cos(q * n * PI / 16.0);
                im += a[q - 1] * std::sin(q * n * PI / 16.0);
            }
            const double g = re * re + im * im;
            k = std::fmin(k, w[n] / g);
            s += g;
        }
        // Flat noise is limited by the lowest weight, shaped noise by k. The gain is k / w_min
        // divided by the filter's mean power gain s / 16.
        const double gain = 16.0 * k / (s * w_min);
        // The margins have to be taken before the update below: once out.gain has been replaced by
        // this gain, the distance would be 0 for each accepted order.
        out.margin = std::fmin(out.margin, std::fabs(gain - out.gain) / out.gain);
        out.margin = std::fmin(out.margin, std::fabs(s - smr) / smr);
        // A later order replaces the best one only when it is strictly better, so a tie keeps the
        // shorter filter. The loop goes on after an order that fails, as a higher one may still
        // succeed.
        if (gain > out.gain && s < smr) {
            out.gain = gain;
            out.order = j;
            for (int q = 0; q < SHAPING_MAX_ORDER; ++q) out.coef[q] = q < j ? a[q] : 0.0;
        }
    }
    return out;
}

// SetUp puts each subband in a state that permits shaping: equal scalefactors in the three thirds,
// no transient and a high SMR. The threshold is flat, so a test gets a filter just where it adds a
// slope. The cost starts at 1.25 rather than 1 so that a multiplied cost can be told from an
// overwritten one.
class NoiseShapingDesign : public ::testing::Test {
protected:
    void SetUp() override {
        quantizer_tables_init();
        noise_shaping_init();
        f = std::make_unique<CodingFrame>();
        *f = {};
        for (int k = 0; k < SUBBANDS; ++k) {
            for (int c = 0; c < 2; ++c) {
                f->scfCost[c][k] = 1.25f;
                for (int t = 0; t < 3; ++t) f->frame.SCF[c][k][t] = 50;
            }
            lr_smr[k] = ms_smr[k] = 1000.0f;
        }
        for (int n = 0; n < 256; ++n) lr_thr[n] = ms_thr[n] = 3.0f;
        // Stale filters that the design must clear.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < SUBBANDS; ++k) {
                f->shaping[c].order[k] = 1;
                for (float& a : f->shaping[c].coef[k]) a = 0.5f;
            }
    }

    // A threshold rising by `db_per_line` over the 16 lines of subband k.
    static void slope(float* thr, int k, float db_per_line) {
        for (int n = 0; n < 16; ++n)
            thr[16 * k + n] = 1e3f * std::pow(10.0f, db_per_line * static_cast<float>(n) / 10.0f);
    }

    void design(int c, int maxBand) {
        noise_shaping_design(f.get(), c, maxBand, lr_thr, ms_thr, lr_smr, ms_smr);
    }

    // The comparisons are exact on purpose. The stale order 1 and coefficients 0.5 from SetUp must
    // have been cleared, and the cost must not have been multiplied even by a factor close to 1.
    void expect_unshaped(int c, int k) {
        EXPECT_EQ(f->shaping[c].order[k], 0) << "subband " << k;
        for (float a : f->shaping[c].coef[k]) EXPECT_EQ(a, 0.0f) << "subband " << k;
        EXPECT_EQ(f->scfCost[c][k], 1.25f) << "subband " << k;
    }

    std::unique_ptr<CodingFrame> f;
    float lr_thr[256], ms_thr[256];
    float lr_smr[32], ms_smr[32];
};

TEST_F(NoiseShapingDesign, FlatThresholdGivesNoFilter) {
    design(0, SUBBANDS - 1);
    for (int k = 0; k < SUBBANDS; ++k) expect_unshaped(0, k);
}

TEST_F(NoiseShapingDesign, SlopeGivesAFilterAndMultipliesScfCost) {
    for (int k = 0; k < SHAPING_SUBBANDS; ++k) slope(lr_thr, k, 1.5f);
    design(0, SUBBANDS - 1);
    for (int k = 0; k < SHAPING_SUBBANDS; ++k) {
        SCOPED_TRACE(k);
        const ReferenceDesign ref =
            reference_design(lr_thr + 16 * k, k % 2 != 0, shaping_max_order(k), lr_smr[k]);
        // A decision that float rounding could tip would make the comparison meaningless, so the
        // chosen slope is first required to be a clear case.
        ASSERT_GT(ref.margin, 1e-4);
        ASSERT_GT(ref.order, 0);
        EXPECT_GT(ref.gain, 1.5);
        EXPECT_EQ(f->shaping[0].order[k], ref.order);
        for (int m = 0; m < SHAPING_MAX_ORDER; ++m)
            EXPECT_NEAR(f->shaping[0].coef[k][m], ref.coef[m], 1e-4) << m;
        EXPECT_NEAR(f->scfCost[0][k], 1.25 * ref.gain, 1.25 * ref.gain * 1e-4);
    }
    // A rising threshold in an even subband wants the noise high up: a
    // high-pass A(z) = 1 - a_1 z^-1 - ... with a positive a_1; the odd
    // subbands see the lines reversed and get a low-pass.
    EXPECT_GT(f->shaping[0].coef[4][0], 0.0f);
    EXPECT_LT(f->shaping[0].coef[5][0], 0.0f);
}

TEST_F(NoiseShapingDesign, OddSubbandsReadTheirLinesReversed) {
    // Subbands 4 and 5 both try orders 1 and 2: the mirrored threshold in 5
    // gives bit for bit the filter of 4.
    slope(lr_thr, 4, 2.0f);
    for (int n = 0; n < 16; ++n) lr_thr[16 * 5 + n] = lr_thr[16 * 4 + 15 - n];
    design(0, 5);
    // Without this the equalities below would also hold for two subbands that are both left
    // unshaped.
    ASSERT_GT(f->shaping[0].order[4], 0);
    EXPECT_EQ(f->shaping[0].order[5], f->shaping[0].order[4]);
    for (int m = 0; m < SHAPING_MAX_ORDER; ++m)
        EXPECT_EQ(bits(f->shaping[0].coef[5][m]), bits(f->shaping[0].coef[4][m])) << m;
    EXPECT_EQ(bits(f->scfCost[0][5]), bits(f->scfCost[0][4]));
    EXPECT_GT(f->scfCost[0][4], 1.25f);
}

TEST_F(NoiseShapingDesign, RandomThresholdsMatchTheDoubleDesign) {
    std::mt19937 rng(test_seed() + 3);
    std::normal_distribution<float> step_db(0.0f, 3.0f);
    std::uniform_real_distribution<float> log_smr(0.5f, 4.5f);
    int compared = 0, shaped = 0;
    for (int round = 0; round < 60; ++round) {
        // The design multiplies scfCost in place, so each round needs a fresh 1.25; otherwise the
        // gains of earlier rounds would pile up.
        SetUp();
        for (int k = 0; k < SHAPING_SUBBANDS; ++k) {
            float level_db = 30.0f;
            for (int n = 0; n < 16; ++n) {
                level_db += step_db(rng);
                lr_thr[16 * k + n] = std::pow(10.0f, level_db / 10.0f);
            }
            // The SMR runs from about 3.2 to 31600. The low end makes the limit on S reject
            // filters, while staying above 1 avoids the separate rule for an SMR below 1, which
            // the reference doesn't model.
            lr_smr[k] = std::pow(10.0f, log_smr(rng));
        }
        design(0, SHAPING_SUBBANDS - 1);
        for (int k = 0; k < SHAPING_SUBBANDS; ++k) {
            const ReferenceDesign ref =
                reference_design(lr_thr + 16 * k, k % 2 != 0, shaping_max_order(k), lr_smr[k]);
            if (ref.margin < 1e-4) continue;
            ++compared;
            shaped += ref.order > 0;
            SCOPED_TRACE(testing::Message() << "round " << round << " subband " << k);
            ASSERT_EQ(f->shaping[0].order[k], ref.order);
            for (int m = 0; m < SHAPING_MAX_ORDER; ++m)
                EXPECT_NEAR(f->shaping[0].coef[k][m], ref.coef[m], 1e-3) << m;
            EXPECT_NEAR(f->scfCost[0][k], 1.25 * ref.gain, 1.25 * ref.gain * 1e-3);
        }
    }
    // The set covers both outcomes.
    EXPECT_GT(compared, 800);
    EXPECT_GT(shaped, 100);
    EXPECT_LT(shaped, compared - 100);
}

TEST_F(NoiseShapingDesign, SubbandsThatAreNeverShaped) {
    // Each setup breaks one condition in subband k alone. The SMR of 12 is above 1 but below any S
    // the filters can reach: with one coefficient a, S is 16 + 16a^2 - 2a, which is at least
    // 15.94.
    const struct {
        const char* name;
        int k;
        void (*setup)(CodingFrame*, float* smr, int k);
    } cases[] = {
        {"subband 16", 16, [](CodingFrame*, float*, int) {}},
        {"subband 31", 31, [](CodingFrame*, float*, int) {}},
        {"transient", 2, [](CodingFrame* fr, float*, int k) { fr->transient[k] = 1; }},
        {"third 2 differs", 0, [](CodingFrame* fr, float*, int k) { fr->frame.SCF[0][k][2] = 51; }},
        {"third 0 differs", 7, [](CodingFrame* fr, float*, int k) { fr->frame.SCF[0][k][0] = 49; }},
        {"SMR below 1", 3, [](CodingFrame*, float* smr, int k) { smr[k] = 0.99f; }},
        {"S not below the SMR", 8, [](CodingFrame*, float* smr, int k) { smr[k] = 12.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int k = 0; k < SUBBANDS; ++k) slope(lr_thr, k, 1.5f);
        c.setup(f.get(), lr_smr, c.k);
        design(0, SUBBANDS - 1);
        expect_unshaped(0, c.k);
        // Its neighbour below is shaped as usual.
        const int other = c.k == 0 ? 1 : c.k >= 16 ? 15 : c.k - 1;
        EXPECT_GT(f->shaping[0].order[other], 0);
    }
}

TEST_F(NoiseShapingDesign, MidSideSubbandsUseTheMidSideInputs) {
    // Left/right: flat thresholds; mid/side: a slope.
    for (int k = 0; k < SHAPING_SUBBANDS; ++k) slope(ms_thr, k, 1.5f);
    f->frame.MS[2] = 1;
    f->frame.MS[3] = 1;
    ms_smr[3] = 0.5f;  // mid/side SMR below 1
    lr_smr[2] = 0.5f;  // not the one that counts for subband 2
    design(1, SUBBANDS - 1);
    EXPECT_GT(f->shaping[1].order[2], 0);
    EXPECT_GT(f->scfCost[1][2], 1.25f);
    // Subbands 0, 1 and 4 read the flat left/right threshold. Subband 3 has the slope but fails on
    // its mid/side SMR.
    for (int k : {0, 1, 3, 4}) expect_unshaped(1, k);
    // Channel 0 is untouched by a design of channel 1.
    EXPECT_EQ(f->shaping[0].order[2], 1);
}

TEST_F(NoiseShapingDesign, StopsAtMaxBandAndClearsTheChannel) {
    for (int k = 0; k < SUBBANDS; ++k) slope(lr_thr, k, 1.5f);
    design(0, 5);
    for (int k = 0; k <= 5; ++k) EXPECT_GT(f->shaping[0].order[k], 0) << k;
    // These subbands held stale filters, so the whole channel is cleared, not just the part up to
    // maxBand.
    for (int k = 6; k < SUBBANDS; ++k) expect_unshaped(0, k);
    // An empty frame designs nothing and still clears the stale filters.
    SetUp();
    design(1, -1);
    for (int k = 0; k < SUBBANDS; ++k) expect_unshaped(1, k);
}

// A zero line has no finite inverse weight, and in subband 1 the sum used for scaling is zero too.
// Both must end without a filter, and the exact comparisons with 0 and 1.25 would also fail on a
// NaN that leaked into the coefficients or the cost.
TEST_F(NoiseShapingDesign, ZeroThresholdLineGivesNoFilter) {
    slope(lr_thr, 0, 1.5f);
    lr_thr[5] = 0.0f;
    for (int n = 0; n < 16; ++n) lr_thr[16 + n] = 0.0f;
    design(0, 1);
    expect_unshaped(0, 0);
    expect_unshaped(0, 1);
}

}  // namespace

}  // namespace zlt
