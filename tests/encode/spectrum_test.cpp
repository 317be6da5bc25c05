// Windows and the spectrum operations of the portable kernels against their
// formulas: window shapes from
// the Bessel function of the standard library, powers and phases from a plain
// double-precision DFT of the windowed input, the cosine transform from its
// direct cosine sum.
#include "encode/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encode/analysis_windows.h"
#include "encode/fast_trig.h"
#include "encode/fft.h"
#include "encode/signal_kernels.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr double PI = 3.14159265358979323846;

// Reads the environment each time it is called, so one run can be repeated with another seed
// without rebuilding. The text is parsed as decimal, and strtoul turns text without a leading
// number into 0, which is then used as the seed.
unsigned test_seed() {
    const char* s = std::getenv("ZLT_TEST_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261222u;
}

struct Dft {
    std::vector<double> re, im;  // bins 0..n/2, plus-sine imaginary part
};

Dft dft(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    Dft d{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
    for (int k = 0; k <= n / 2; ++k) {
        for (int j = 0; j < n; ++j) {
            // Reducing j * k modulo n first keeps the angle below 2 pi, where cos and sin lose no
            // accuracy to large arguments. With n = 1024, j = 1000 and k = 3 the product 3000
            // becomes 952.
            const double angle = 2.0 * PI * static_cast<double>((int64_t{j} * k) % n) / n;
            d.re[k] += x[j] * std::cos(angle);
            d.im[k] += x[j] * std::sin(angle);
        }
    }
    return d;
}

// power[0] = R[0]^2 + R[n/2]^2, power[k] = R^2 + I^2.
std::vector<double> dft_power(const Dft& d) {
    // A DFT of n = 64 has 33 bins, so half is 32: the Nyquist bin folds into entry 0 and 32 powers
    // remain, the length the kernels write.
    const int half = static_cast<int>(d.re.size()) - 1;
    std::vector<double> p(half);
    p[0] = d.re[0] * d.re[0] + d.re[half] * d.re[half];
    for (int k = 1; k < half; ++k) p[k] = d.re[k] * d.re[k] + d.im[k] * d.im[k];
    return p;
}

// Uses the first n samples of x, which may be longer. The product is rounded to float before it is
// widened, so the reference DFT starts from single-precision windowed samples and differs from a
// float kernel in the transform alone.
std::vector<double> windowed(const std::vector<float>& x, const float* w, int n) {
    std::vector<double> out(n);
    for (int j = 0; j < n; ++j) out[j] = static_cast<double>(static_cast<float>(x[j] * w[j]));
    return out;
}

// The allowance has a part relative to the strongest bin and a part relative to the bin itself.
// With a peak of 1e6, a bin of 100 may be off by about 10, because float rounding from the peak
// spreads over the weak bins. got must hold at least want.size() values.
void expect_power_close(const float* got, const std::vector<double>& want, const char* what) {
    double peak = 0.0;
    for (double v : want) peak = std::fmax(peak, v);
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-5 * peak + 1e-4 * want[k]) << what << " bin " << k;
}

// A sine over a noise floor, so the spectra have one dominant peak as well as energy in the other
// bins. The same seed gives the same samples.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) x[j] = 3000.0f * dist(rng) + 8000.0f * std::sin(0.3f * j);
    return x;
}

class Spectrum : public ::testing::Test {
protected:
    void SetUp() override {
        codec_init();
        // The values belong to the 64, 256, 1024 and 1792 sample windows in that order, and -1
        // selects Hann for each.
        set_windows(&win_, -1.0f, -1.0f, -1.0f, -1.0f);
    }
    // A test may set other shapes here; GoogleTest builds a new fixture for each test, so the
    // change does not carry over.
    AnalysisWindows win_{};
    // The portable operations (signal_forms_test holds the others to their bits).
    const SignalKernels k_ = signal_kernels(SignalForm::portable);
};

// Reference window shapes, straight from the definitions.
double kbd_squared(int n, double alpha, int j) {
    // The rising half is a running sum of half + 1 Kaiser samples divided by their total, and the
    // falling half is its mirror. No square root is taken, hence the squared shape.
    const int half = n / 2;
    if (j >= half) j = n - 1 - j;
    double total = 0.0, run = 0.0;
    for (int m = 0; m <= half; ++m) {
        // r runs from -1 at m = 0 to 1 at m = half. The fmax below keeps rounding from handing
        // sqrt a negative number at those ends.
        const double r = 4.0 * m / n - 1.0;
        const double k =
            std::cyl_bessel_i(0.0, PI * alpha * std::sqrt(std::fmax(0.0, 1.0 - r * r)));
        total += k;
        if (m <= j) run += k;
    }
    // The factor 0.25 / sqrt(n) is shared by the three reference shapes; for n = 1024 it is 1/128.
    return run / total * 0.25 / std::sqrt(n);
}

// The half-sample offset makes entries j and n - 1 - j equal, with no zero at either end.
double hann(int n, int j) {
    const double s = std::sin(PI * (j + 0.5) / n);
    return s * s * 0.25 / std::sqrt(n);
}

// Since sin(pi/2 * y) is at least y for y between 0 and 1, this shape lies on or above the Hann
// window of the same length.
double sine_of_squared_sine(int n, int j) {
    const double s = std::sin(PI * (j + 0.5) / n);
    return std::sin(PI / 2.0 * s * s) * 0.25 / std::sqrt(n);
}

// v picks the shape: 0 and above is the KBD alpha, from -1 up to 0 gives Hann, and below -1 gives
// the sine of the squared sine.
struct WindowCase {
    const char* name;
    int n;
    float v;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowShapes : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowShapes, FollowTheirFormulas) {
    const WindowCase& c = GetParam();
    std::vector<float> w(c.n);
    make_window(c.n, c.v, w.data());
    for (int j = 0; j < c.n; ++j) {
        double want;
        if (c.v >= 0.0f)
            want = kbd_squared(c.n, c.v, j);
        else if (c.v >= -1.0f)
            want = hann(c.n, j);
        else
            want = sine_of_squared_sine(c.n, j);
        EXPECT_NEAR(w[j], want, 1e-6 * want + 1e-12) << c.name << " j " << j;
        // Exact equality, unlike the formula check: both halves have to hold the same floats, not
        // merely close ones.
        EXPECT_EQ(w[j], w[c.n - 1 - j]) << c.name << " j " << j;
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WindowShapes,
    ::testing::Values(WindowCase{"kbd4_64", 64, 4.0f}, WindowCase{"kbd2_256", 256, 2.0f},
                      WindowCase{"kbd0_1024", 1024, 0.0f}, WindowCase{"kbd7_1024", 1024, 7.5f},
                      WindowCase{"hann_1792", 1792, -1.0f}, WindowCase{"hann_half_64", 64, -0.5f},
                      WindowCase{"sinsq_256", 256, -2.0f}),
    [](const auto& shape) { return std::string(shape.param.name); });

// With alpha 0 each Kaiser sample is I0(0) = 1, so the running sum climbs in equal steps: before
// scaling, 1/129 at j = 0 and 128/129 at j = 127.
TEST(Windows, AlphaZeroIsATriangleNotARectangle) {
    constexpr int n = 256;
    std::vector<float> w(n);
    make_window(n, 0.0f, w.data());
    for (int j = 0; j < n / 2; ++j)
        EXPECT_FLOAT_EQ(w[j], static_cast<float>((j + 1) / (n / 2 + 1.0) * 0.25 / std::sqrt(n)))
            << j;
}

TEST(Windows, OptionValuesSelectKbdForShortWindowsAndHannForLong) {
    AnalysisWindows w;
    set_windows(&w, WINDOW_KBD_DEFAULTS[0], WINDOW_KBD_DEFAULTS[1], WINDOW_KBD_DEFAULTS[2], -1.0f);
    for (int j = 0; j < 64; ++j) EXPECT_NEAR(w.w64[j], kbd_squared(64, 4.0, j), 1e-8) << j;
    for (int j = 0; j < 256; ++j) EXPECT_NEAR(w.w256[j], kbd_squared(256, 2.0, j), 1e-8) << j;
    for (int j = 0; j < 1024; ++j) EXPECT_NEAR(w.w1024[j], hann(1024, j), 1e-9) << j;
    for (int j = 0; j < 1792; ++j) EXPECT_NEAR(w.w1792[j], hann(1792, j), 1e-9) << j;
    // The reset's windows (built by the library's set-up) are Hann everywhere.
    codec_init();
    // w still holds KBD shapes in its two short windows at this point, so the Hann checks below
    // depend on this assignment.
    w = hann_windows();
    for (int j = 0; j < 64; ++j) EXPECT_NEAR(w.w64[j], hann(64, j), 1e-9) << j;
    for (int j = 0; j < 256; ++j) EXPECT_NEAR(w.w256[j], hann(256, j), 1e-9) << j;
}

// The Hann weights sum to 512 / 128 = 4 with the scale included. A unit cosine puts half of that,
// 2, into its own bin and half as much again, 1, into each neighbour, which gives powers 4, 1 and
// 1.
TEST_F(Spectrum, HannToneGivesOneFourOneAndTheNegatedPhase) {
    std::vector<float> x(1024);
    for (int j = 0; j < 1024; ++j)
        x[j] = static_cast<float>(std::cos(2.0 * PI * 37 * j / 1024 + 0.7));
    std::vector<float> power(512), phase(512);
    k_.spectrum1024(win_, x.data(), power.data(), phase.data());
    EXPECT_NEAR(power[36], 1.0f, 1e-4f);
    EXPECT_NEAR(power[37], 4.0f, 1e-4f);
    EXPECT_NEAR(power[38], 1.0f, 1e-4f);
    for (int k = 0; k < 512; ++k)
        if (k < 36 || k > 38) {
            EXPECT_LT(power[k], 1e-8f) << k;
        }
    EXPECT_NEAR(phase[37], -0.7f, 1e-4f);
}

// The alternating input is a pure Nyquist tone, which sums the whole window: amplitude 4, power 16
// in entry 0. Bin 511 is its Hann neighbour with amplitude 2 and power 4, while bin 1 next to DC
// stays empty.
TEST_F(Spectrum, PowerZeroCarriesTheNyquistTerm) {
    std::vector<float> x(1024);
    for (int j = 0; j < 1024; ++j) x[j] = j % 2 == 0 ? 1.0f : -1.0f;
    std::vector<float> power(512), phase(512);
    k_.spectrum1024(win_, x.data(), power.data(), phase.data());
    EXPECT_NEAR(power[0], 16.0f, 1e-4f);
    EXPECT_NEAR(power[511], 4.0f, 1e-4f);
    EXPECT_NEAR(power[1], 0.0f, 1e-6f);
}

TEST_F(Spectrum, ShortSpectraMatchTheDirectTransform) {
    set_windows(&win_, 4.0f, 2.0f, -1.0f, -1.0f);
    const std::vector<float> x = noise(256, test_seed());
    std::vector<float> p64(32), p256(128);
    k_.spectrum64(win_, x.data(), p64.data());
    k_.spectrum256(win_, x.data(), p256.data());
    expect_power_close(p64.data(), dft_power(dft(windowed(x, win_.w64, 64))), "64");
    expect_power_close(p256.data(), dft_power(dft(windowed(x, win_.w256, 256))), "256");
}

TEST_F(Spectrum, LongSpectrumPowerAndPhaseMatchTheDirectTransform) {
    const std::vector<float> x = noise(1024, test_seed() + 1);
    std::vector<float> power(512), phase(512);
    k_.spectrum1024(win_, x.data(), power.data(), phase.data());
    const Dft d = dft(windowed(x, win_.w1024, 1024));
    const std::vector<double> want = dft_power(d);
    expect_power_close(power.data(), want, "1024");
    double peak = 0.0;
    for (double v : want) peak = std::fmax(peak, v);
    // Starts at 1 because entry 0 combines two real bins and has no single DFT phase to compare
    // with.
    for (int k = 1; k < 512; ++k) {
        EXPECT_GT(phase[k], -1.25 * PI - 1e-6) << k;
        EXPECT_LE(phase[k], 0.75 * PI + 1e-6) << k;
        if (want[k] < 1e-6 * peak) continue;  // phase of a bin lost in rounding
        // The two phases may use different turns of the circle: -pi - 0.001 and pi - 0.001 are the
        // same angle. remainder folds the difference into -pi to pi, so whole turns drop out.
        const double diff = std::remainder(phase[k] - std::atan2(d.im[k], d.re[k]), 2.0 * PI);
        EXPECT_LT(std::fabs(diff), 1e-3) << k;
    }
}

// The long spectrum's vectorized phase pass gives spectrum_phase of every
// packed pair bit for bit, zero pairs included.
TEST_F(Spectrum, LongSpectrumPhasesAreThoseOfEachPackedPair) {
    std::vector<float> x = noise(1024, test_seed() + 6);
    for (int j = 0; j < 1024; j += 2) x[j] = 0.0f;  // some exact zeros and sign mixes
    for (const std::vector<float>& input : {x, std::vector<float>(1024, 0.0f), noise(1024, 9)}) {
        std::vector<float> power(512), phase(512);
        k_.spectrum1024(win_, input.data(), power.data(), phase.data());
        std::vector<float> a(1024);
        // Repeats the windowing in float, because the exact comparison below needs the same FFT
        // input as the kernel's.
        for (int j = 0; j < 1024; ++j) a[j] = input[j] * win_.w1024[j];
        k_.real_fft(1024, a.data());
        for (int k = 0; k < 512; ++k) {
            const float want = spectrum_phase(a[2 * k], a[2 * k + 1]);
            EXPECT_EQ(phase[k], want) << k;
        }
    }
}

// Halving the power corresponds to mid and side defined as (l + r) / sqrt(2) and (l - r) /
// sqrt(2). For l equal to r the mid power is twice that of one channel and the side power is 0.
TEST_F(Spectrum, MidSideIsHalfThePowerOfSumAndDifference) {
    const std::vector<float> l = noise(1024, test_seed() + 2);
    const std::vector<float> r = noise(1024, test_seed() + 3);
    std::vector<float> sum(1024), diff(1024);
    for (int j = 0; j < 1024; ++j) {
        sum[j] = l[j] + r[j];
        diff[j] = l[j] - r[j];
    }
    std::vector<float> pm(512), ps(512);
    k_.spectrum_mid_side(win_, l.data(), r.data(), pm.data(), ps.data());
    std::vector<double> wm = dft_power(dft(windowed(sum, win_.w1024, 1024)));
    std::vector<double> ws = dft_power(dft(windowed(diff, win_.w1024, 1024)));
    for (double& v : wm) v *= 0.5;
    for (double& v : ws) v *= 0.5;
    expect_power_close(pm.data(), wm, "mid");
    expect_power_close(ps.data(), ws, "side");
}

TEST_F(Spectrum, Spectrum2048PadsTheWindowedBlockWithZeros) {
    const std::vector<float> x = noise(1792, test_seed() + 4);
    std::vector<double> padded(2048, 0.0);
    const std::vector<double> w = windowed(x, win_.w1792, 1792);
    // 128 zeros, 1792 samples and 128 zeros make 2048. The offset affects phases but not powers,
    // so the result is the same wherever the block fits.
    for (int j = 0; j < 1792; ++j) padded[128 + j] = w[j];
    std::vector<float> power(1024);
    k_.spectrum2048(win_, x.data(), power.data());
    expect_power_close(power.data(), dft_power(dft(padded)), "2048");
}

// The 1025 inputs are one half of an even sequence of 2048: inner values occur twice and the two
// end values once, and the sum is divided by 2048.
TEST_F(Spectrum, CosineTransformIsTheEvenCosineSum) {
    std::mt19937 rng(test_seed() + 5);
    std::uniform_real_distribution<float> dist(-5.0f, 5.0f);
    std::vector<float> v(SPECTRUM_COSINE_VALUES);
    for (float& x : v) x = dist(rng);
    constexpr int COUNT = 906;
    // count is the last index written, so 906 yields 907 values; the extra element keeps its 777
    // as a guard.
    std::vector<float> out(COUNT + 2, 777.0f);
    k_.cosine_transform(v.data(), COUNT, out.data());
    for (int i = 0; i <= COUNT; ++i) {
        double sum = v[0] + (i % 2 == 0 ? 1.0 : -1.0) * v[1024];
        for (int j = 1; j < 1024; ++j)
            sum +=
                2.0 * v[j] * std::cos(PI * static_cast<double>((int64_t{i} * j) % 2048) / 1024.0);
        EXPECT_NEAR(out[i], sum / 2048.0, 2e-5) << i;
    }
    EXPECT_EQ(out[COUNT + 1], 777.0f);  // nothing past count
    std::vector<float> all(1025);
    k_.cosine_transform(v.data(), 1024, all.data());
    // At i = 1024 the cosine is +1 for even j and -1 for odd j, so the largest allowed count is
    // checked without calling cos.
    double last = v[0] + v[1024];
    for (int j = 1; j < 1024; ++j) last += 2.0 * v[j] * (j % 2 == 0 ? 1.0 : -1.0);
    EXPECT_NEAR(all[1024], last / 2048.0, 2e-5);
}

struct PhaseCase {
    const char* name;
    float re, im;
    double want;
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.name;
}

class PhaseQuadrants : public ::testing::TestWithParam<PhaseCase> {
protected:
    // The trig tables are enough here, since these cases use neither windows nor kernels.
    void SetUp() override { init_fast_trig_tables(); }
};

// Compared without folding whole turns, so the branch of the angle matters: (-1, 0) has to give
// -pi, not the +pi of atan2, and (-1, 0.001) goes slightly below -pi, while (-1, 1) lands on the
// upper bound 0.75 pi.
TEST_P(PhaseQuadrants, StayWithinTheirRange) {
    const PhaseCase& c = GetParam();
    EXPECT_NEAR(spectrum_phase(c.re, c.im), c.want, 2e-5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseQuadrants,
    ::testing::Values(PhaseCase{"zero", 0.0f, 0.0f, 0.0}, PhaseCase{"plus_re", 2.0f, 0.0f, 0.0},
                      PhaseCase{"plus_im", 0.0f, 3.0f, PI / 2},
                      PhaseCase{"minus_im", 0.0f, -3.0f, -PI / 2},
                      PhaseCase{"minus_re", -1.0f, 0.0f, -PI},
                      PhaseCase{"minus_re_small_plus_im", -1.0f, 0.001f, -PI - std::atan(0.001)},
                      PhaseCase{"upper_bound", -1.0f, 1.0f, 0.75 * PI},
                      PhaseCase{"third_quadrant_diagonal", -1.0f, -1.0f, -0.75 * PI},
                      PhaseCase{"first_diagonal", 1.0f, 1.0f, 0.25 * PI},
                      PhaseCase{"steep", 0.3f, -2.0f, std::atan2(-2.0, 0.3)}),
    [](const auto& phase_case) { return std::string(phase_case.param.name); });

}  // namespace

}  // namespace zlt
