// Packed real FFT (the portable form) against a plain double-precision DFT,
// and the fast arctangent and cosine against their table definitions.
#include "encode/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "encode/fast_trig.h"
#include "encode/signal_kernels.h"

namespace zlt {

namespace {

// Measures the FFT and the fast trigonometry against slower computations done here. The FFT tests
// let the transform overwrite a buffer, then read the packed result: slots 0 and 1 hold the two
// purely real bins, each later pair the cosine and sine sum of one bin. The trigonometry tests
// first pin the tables, then compare the fast functions with by_definition, which reads the same
// tables. Each fixture builds its tables in SetUp, before a test body needs them.
constexpr double PI = 3.14159265358979323846;

unsigned test_seed() {
    const char* s = std::getenv("ZLT_TEST_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261222u;
}

// The packed layout from a direct DFT with the plus-sine convention.
std::vector<double> packed_dft(const std::vector<float>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<double> out(n);
    for (int k = 0; k <= n / 2; ++k) {
        double r = 0.0, s = 0.0;
        for (int j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle below one turn, so cos and sin lose no
            // accuracy to a large argument. For n = 2048, j = 2047, k = 1024 the product 2096128
            // leaves 1024, half a turn.
            const double angle = 2.0 * PI * static_cast<double>((int64_t{j} * k) % n) / n;
            r += x[j] * std::cos(angle);
            s += x[j] * std::sin(angle);
        }
        // Bins 0 and n / 2 have no sine part for real input, so their cosine sums share slots 0
        // and 1. With n = 8, bins 1 to 3 fill slots 2 to 7.
        if (k == 0)
            out[0] = r;
        else if (k == n / 2)
            out[1] = r;
        else {
            out[2 * k] = r;
            out[2 * k + 1] = s;
        }
    }
    return out;
}

double snr_db(const float* got, const std::vector<double>& ref) {
    double err = 0.0, sig = 0.0;
    for (size_t i = 0; i < ref.size(); ++i) {
        err += (got[i] - ref[i]) * (got[i] - ref[i]);
        sig += ref[i] * ref[i];
    }
    // An exact match would divide by zero, so it returns 400, above both limits used here. A limit
    // of 120 dB allows an error energy of 1e-12 of the signal's.
    return err == 0.0 ? 400.0 : 10.0 * std::log10(sig / err);
}

// The portable transform (signal_forms_test holds the other forms to its bits).
class FftSizes : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { fft_tables_init(); }
    const SignalKernels kernels_ = signal_kernels(SignalForm::portable);
    void real_fft(int n, float* a) const { kernels_.real_fft(n, a); }
};

TEST_P(FftSizes, MatchesTheDirectTransformOfNoise) {
    const int n = GetParam();
    // Each size gets its own noise. The traced seed already includes n, so to repeat a failure set
    // the variable to that seed minus n: 20261230 at n = 8 means 20261222.
    const unsigned seed = test_seed() + static_cast<unsigned>(n);
    SCOPED_TRACE(::testing::Message() << "n " << n << " seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = 1000.0f * dist(rng);
    const std::vector<double> ref = packed_dft(x);
    std::vector<float> a = x;
    real_fft(n, a.data());
    EXPECT_GT(snr_db(a.data(), ref), 120.0);
    std::vector<float> b = x;
    real_fft_reference(n, b.data());
    EXPECT_GT(snr_db(b.data(), ref), 135.0);
}

// A single cosine or sine lands in its own bin with the plus-sine sign:
// x = sin(2 pi m j/n) gives I[m] = +n/2.
TEST_P(FftSizes, PureBinsLandWithThePlusSineSign) {
    const int n = GetParam();
    // m stays strictly between 0 and n / 2, from 2 at n = 8 to 257 at n = 2048, so slots 2m and 2m
    // + 1 are an ordinary pair and not the two real bins.
    const int m = n / 8 + 1;
    std::vector<float> c(n), s(n), alt(n);
    for (int j = 0; j < n; ++j) {
        c[j] = static_cast<float>(std::cos(2.0 * PI * m * j / n));
        s[j] = static_cast<float>(std::sin(2.0 * PI * m * j / n));
        alt[j] = j % 2 == 0 ? 1.0f : -1.0f;
    }
    real_fft(n, c.data());
    real_fft(n, s.data());
    real_fft(n, alt.data());
    const float tol = 1e-4f * static_cast<float>(n);
    EXPECT_NEAR(c[2 * m], n / 2.0f, tol);
    EXPECT_NEAR(c[2 * m + 1], 0.0f, tol);
    EXPECT_NEAR(s[2 * m], 0.0f, tol);
    EXPECT_NEAR(s[2 * m + 1], n / 2.0f, tol);
    EXPECT_NEAR(alt[1], static_cast<float>(n), tol);  // Nyquist in a[1]
    EXPECT_NEAR(alt[0], 0.0f, tol);
}

INSTANTIATE_TEST_SUITE_P(AllSizes, FftSizes,
                         ::testing::Values(8, 16, 32, 64, 128, 256, 512, 1024, 2048),
                         [](const ::testing::TestParamInfo<int>& size) {
                             std::string name = "n";
                             name += std::to_string(size.param);
                             return name;
                         });

class FastTrig : public ::testing::Test {
protected:
    void SetUp() override { init_fast_trig_tables(); }
};

TEST_F(FastTrig, TablesHoldTheBlendedValuesAndSlopes) {
    for (int c = -FAST_ATAN_HALF; c <= FAST_ATAN_HALF; ++c) {
        // lo and hi are the function at the two ends of the entry's cell. The value lies halfway
        // between the function at the centre and the mean of lo and hi, so the entry's line errs
        // by equal amounts, with opposite signs, at the centre and at the ends. The slope is the
        // rise over a whole cell.
        const double lo = std::atan((c - 0.5) / 64.0), hi = std::atan((c + 0.5) / 64.0);
        const FastTrigEntry& e = FAST_ATAN_TABLE[c + FAST_ATAN_HALF];
        EXPECT_EQ(e.value, static_cast<float>(0.5 * std::atan(c / 64.0) + 0.25 * (lo + hi))) << c;
        EXPECT_EQ(e.slope, static_cast<float>(hi - lo)) << c;
    }
    for (int d = -FAST_COS_HALF; d <= FAST_COS_HALF; ++d) {
        const double lo = std::cos((d - 0.5) / 64.0), hi = std::cos((d + 0.5) / 64.0);
        const FastTrigEntry& e = FAST_COS_TABLE[d + FAST_COS_HALF];
        EXPECT_EQ(e.value, static_cast<float>(0.5 * std::cos(d / 64.0) + 0.25 * (lo + hi))) << d;
        EXPECT_EQ(e.slope, static_cast<float>(hi - lo)) << d;
    }
}

// Bit for bit: t = 64 x, c = t rounded to nearest with ties to even,
// value[c] + (t - c) slope[c], in single precision.
float by_definition(const FastTrigEntry* table, int half, float x) {
    const float t = 64.0f * x;
    // nearbyint follows the current rounding mode, by default ties to even; std::round would take
    // 0.5 to 1 and pick another entry. Nothing clamps the index below, so callers must keep c
    // within -half..half.
    const float c = std::nearbyint(t);
    const FastTrigEntry& e = table[static_cast<int>(c) + half];
    const float frac = t - c;
    const float step = frac * e.slope;
    return e.value + step;
}

TEST_F(FastTrig, AtanFollowsItsDefinitionBitForBit) {
    std::mt19937 rng(test_seed());
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> xs = {-1.0f, 1.0f, 0.0f, -0.0f};
    for (int c = -64; c < 64; ++c) xs.push_back((c + 0.5f) / 64.0f);  // ties, to even
    for (int i = 0; i < 20000; ++i) xs.push_back(dist(rng));
    double worst = 0.0;
    for (float x : xs) {
        const float got = fast_atan(x);
        const float want = by_definition(FAST_ATAN_TABLE, FAST_ATAN_HALF, x);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "x " << x;
        worst = std::fmax(worst, std::fabs(got - std::atan(static_cast<double>(x))));
    }
    EXPECT_LT(worst, 2e-5);
}

TEST_F(FastTrig, CosFollowsItsDefinitionBitForBitUpToThirteenRadians) {
    std::mt19937 rng(test_seed() + 1);
    std::uniform_real_distribution<float> dist(-13.0f, 13.0f);
    std::vector<float> ys = {-13.0f, 13.0f, 0.0f};
    // The odd step makes d alternate between even and odd, so ties round both ways: -831.5 goes
    // down to -832, the next one, -824.5, up to -824.
    for (int d = -832; d < 832; d += 7) ys.push_back((d + 0.5f) / 64.0f);
    for (int i = 0; i < 20000; ++i) ys.push_back(dist(rng));
    double worst = 0.0;
    for (float y : ys) {
        const float got = fast_cos(y);
        const float want = by_definition(FAST_COS_TABLE, FAST_COS_HALF, y);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "y " << y;
        worst = std::fmax(worst, std::fabs(got - std::cos(static_cast<double>(y))));
    }
    // The bound is close at the cosine's peaks: at y = 0, cos(1/128) is about 3.05e-5 below 1, and
    // the blended value halves that to an error of about 1.53e-5.
    EXPECT_LT(worst, 2e-5);
    // The ends use the last entries exactly.
    EXPECT_EQ(fast_cos(13.0f), FAST_COS_TABLE[2 * FAST_COS_HALF].value);
    EXPECT_EQ(fast_cos(-13.0f), FAST_COS_TABLE[0].value);
}

// A NaN (from a damaged float input) must not index outside the tables.
TEST_F(FastTrig, NanArgumentStaysInsideTheTables) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Exact equality with a bare table value also demands that no slope term is added, so a
    // clamped argument must leave a fraction of zero. A NaN result would fail, as NaN equals
    // nothing.
    EXPECT_EQ(fast_atan(nan), FAST_ATAN_TABLE[0].value);
    EXPECT_EQ(fast_cos(nan), FAST_COS_TABLE[0].value);
    EXPECT_EQ(fast_atan(1e30f), FAST_ATAN_TABLE[2 * FAST_ATAN_HALF].value);
    EXPECT_EQ(fast_cos(-1e30f), FAST_COS_TABLE[0].value);
}

TEST_F(FastTrig, TiesRoundToTheEvenEntry) {
    // 64 x = 0.5 rounds to 0, 1.5 to 2: the result uses that entry's slope
    // with a fraction of +-0.5.
    const FastTrigEntry& e0 = FAST_ATAN_TABLE[FAST_ATAN_HALF];
    const FastTrigEntry& e2 = FAST_ATAN_TABLE[FAST_ATAN_HALF + 2];
    EXPECT_EQ(fast_atan(0.5f / 64.0f), e0.value + 0.5f * e0.slope);
    EXPECT_EQ(fast_atan(1.5f / 64.0f), e2.value + -0.5f * e2.slope);
}

}  // namespace

}  // namespace zlt
