// Clear-voice detection: a harmonic voice is found at its period and its
// harmonics are marked where i * 1024 / period puts them; silence and noise
// mark nothing; one-voice mode never writes second-voice marks.
#include "encode/voice_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "encode/analysis_windows.h"
#include "encode/fft.h"
#include "encode/signal_kernels.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr double PI = 3.14159265358979323846;

unsigned test_seed() {
    const char* env = std::getenv("ZLT_TEST_SEED");
    return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261222u;
}

// The portable detection (signal_forms_test holds the other forms to its bits).
class VoiceDetect : public testing::Test {
protected:
    void SetUp() override { codec_init(); }
    bool detect_voice(const AnalysisWindows& w, const float* buffer, int cvd, uint8_t* marks,
                      VoiceResult* info = nullptr) const {
        return kernels_.detect_voice(w, buffer, cvd, marks, info);
    }
    const AnalysisWindows& win_ = hann_windows();
    const SignalKernels kernels_ = signal_kernels(SignalForm::portable);
};

// harmonics of f0 Hz at fs, amplitude amp * decay^(h - 1) for harmonic h.
std::vector<float> harmonic_voice(double f0, double fs, int harmonics, double amp, double decay) {
    std::vector<float> x(VOICE_BUFFER_SAMPLES);
    for (int j = 0; j < VOICE_BUFFER_SAMPLES; ++j) {
        double v = 0, a = amp;
        for (int h = 1; h <= harmonics; ++h, a *= decay)
            v += a * std::sin(2 * PI * h * f0 * j / fs);
        x[j] = static_cast<float>(v);
    }
    return x;
}

// The marks a period gives by definition: lines trunc(i * 1024 / q) and the
// line above for i = 1 .. trunc(q * 300 / 1024).
void expected_marks(float q, uint8_t value, uint8_t* marks) {
    const int count = static_cast<int>(q * 0.29296875f);
    for (int i = 1; i <= count; ++i) {
        const int p = static_cast<int>(static_cast<float>(i) * 1024.0f / q);
        marks[p] = marks[p + 1] = value;
    }
}

TEST_F(VoiceDetect, harmonic_voice_of_150_hz_is_found_at_its_period) {
    const std::vector<float> x = harmonic_voice(150, 44100, 39, 8000, 0.9);
    uint8_t marks[VOICE_MARK_BYTES];
    std::memset(marks, 0xAB, sizeof marks);
    VoiceResult info{};
    ASSERT_TRUE(detect_voice(win_, x.data(), 1, marks, &info));
    EXPECT_EQ(info.first_index, 294);
    EXPECT_NEAR(info.first_period, 293.97, 0.05);
    EXPECT_EQ(info.second_period, 0.0f);
    EXPECT_EQ(static_cast<int>(info.first_period * 0.29296875f), 86);

    uint8_t want[VOICE_MARK_BYTES] = {};
    expected_marks(info.first_period, VOICE_MARK_FIRST, want);
    for (int k = 0; k < VOICE_MARK_BYTES; ++k) ASSERT_EQ(marks[k], want[k]) << "line " << k;
    // The highest pair sits at lines 299 and 300; the first at trunc(3.48) = 3.
    EXPECT_EQ(marks[299], VOICE_MARK_FIRST);
    EXPECT_EQ(marks[300], VOICE_MARK_FIRST);
    EXPECT_EQ(marks[301], 0);
    EXPECT_EQ(marks[3], VOICE_MARK_FIRST);
    EXPECT_EQ(marks[4], VOICE_MARK_FIRST);
    EXPECT_EQ(marks[2], 0);
}

TEST_F(VoiceDetect, found_period_follows_the_pitch_and_does_not_depend_on_level) {
    struct Case {
        double f0;
        int harmonics;
        double amp;
    };
    // Enough harmonics to fill the analysed log spectrum (up to about 11 kHz).
    const Case cases[] = {
        {200, 40, 20000}, {200, 40, 50}, {250, 40, 5000}, {300, 20, 3000}, {400, 20, 8000}};
    for (const Case& c : cases) {
        const std::vector<float> x = harmonic_voice(c.f0, 44100, c.harmonics, c.amp, 0.9);
        uint8_t marks[VOICE_MARK_BYTES];
        VoiceResult info{};
        ASSERT_TRUE(detect_voice(win_, x.data(), 1, marks, &info)) << c.f0 << " Hz";
        EXPECT_NEAR(info.first_period, 44100 / c.f0, 0.5) << c.f0 << " Hz";
    }
}

TEST_F(VoiceDetect, second_voice_alone_marks_when_the_first_is_not_confident) {
    // With only 20 harmonics of 150 Hz the first voice fails its confidence,
    // while the folded search finds a short second period.
    const std::vector<float> x = harmonic_voice(150, 44100, 20, 8000, 0.9);
    uint8_t marks[VOICE_MARK_BYTES];
    VoiceResult info{};
    EXPECT_FALSE(detect_voice(win_, x.data(), 1, marks, &info));
    EXPECT_EQ(info.first_period, 0.0f);
    ASSERT_TRUE(detect_voice(win_, x.data(), 2, marks, &info));
    EXPECT_EQ(info.first_period, 0.0f);
    ASSERT_GT(info.second_period, 0.0f);
    uint8_t want[VOICE_MARK_BYTES] = {};
    expected_marks(info.second_period, VOICE_MARK_SECOND, want);
    for (int k = 0; k < VOICE_MARK_BYTES; ++k) ASSERT_EQ(marks[k], want[k]) << "line " << k;
}

TEST_F(VoiceDetect, silence_marks_nothing) {
    const std::vector<float> x(VOICE_BUFFER_SAMPLES, 0.0f);
    for (int cvd : {1, 2}) {
        uint8_t marks[VOICE_MARK_BYTES];
        std::memset(marks, 0xAB, sizeof marks);
        VoiceResult info{};
        EXPECT_FALSE(detect_voice(win_, x.data(), cvd, marks, &info));
        EXPECT_EQ(info.first_index, 50);
        EXPECT_EQ(info.first_period, 0.0f);
        EXPECT_EQ(info.second_period, 0.0f);
        for (uint8_t v : marks) ASSERT_EQ(v, 0xAB);  // left untouched
    }
}

TEST_F(VoiceDetect, white_noise_marks_nothing) {
    const unsigned seed = test_seed();
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    for (int trial = 0; trial < 8; ++trial) {
        std::vector<float> x(VOICE_BUFFER_SAMPLES);
        for (float& v : x) v = noise(rng);
        uint8_t marks[VOICE_MARK_BYTES] = {};
        VoiceResult info{};
        EXPECT_FALSE(detect_voice(win_, x.data(), 1, marks, &info))
            << "seed " << seed << " trial " << trial << " q1 " << info.first_period;
    }
}

TEST_F(VoiceDetect, extreme_and_non_finite_samples_stay_inside_the_marks) {
    // 32-bit float input can carry any value; the detector must neither fail
    // nor write outside lines 0..301.
    const float specials[] = {std::numeric_limits<float>::infinity(), std::nanf(""), 3e38f, -3e38f,
                              1e-42f};
    std::mt19937 rng(test_seed());
    for (float special : specials) {
        std::vector<float> x = harmonic_voice(150, 44100, 39, 8000, 0.9);
        for (int i = 0; i < 40; ++i) x[rng() % VOICE_BUFFER_SAMPLES] = special;
        for (int cvd : {1, 2}) {
            uint8_t marks[VOICE_MARK_BYTES] = {};
            if (!detect_voice(win_, x.data(), cvd, marks)) continue;
            for (int k = 0; k < VOICE_MARK_BYTES; ++k) {
                ASSERT_TRUE(marks[k] == 0 || marks[k] == VOICE_MARK_FIRST ||
                            marks[k] == VOICE_MARK_SECOND);
                if (k > 301) {
                    ASSERT_EQ(marks[k], 0);
                }
            }
        }
    }
}

TEST_F(VoiceDetect, marks_hold_only_the_two_voice_values) {
    // One voice never writes 20; two-voice mode only ever writes 0, 20 or 100,
    // and its 20s lie on the second period's harmonics.
    const double pitches[] = {150, 220, 900, 1300};
    for (double f0 : pitches) {
        const std::vector<float> x =
            harmonic_voice(f0, 44100, static_cast<int>(18000 / f0), 8000, 0.85);
        for (int cvd : {1, 2}) {
            uint8_t marks[VOICE_MARK_BYTES] = {};
            VoiceResult info{};
            if (!detect_voice(win_, x.data(), cvd, marks, &info)) continue;
            uint8_t want[VOICE_MARK_BYTES] = {};
            if (info.first_period > 0) expected_marks(info.first_period, VOICE_MARK_FIRST, want);
            if (info.second_period > 0) expected_marks(info.second_period, VOICE_MARK_SECOND, want);
            for (int k = 0; k < VOICE_MARK_BYTES; ++k) {
                ASSERT_EQ(marks[k], want[k]) << f0 << " Hz, cvd " << cvd << ", line " << k;
                if (cvd == 1) {
                    ASSERT_NE(marks[k], VOICE_MARK_SECOND);
                }
            }
            for (int k = 302; k < VOICE_MARK_BYTES; ++k) ASSERT_EQ(marks[k], 0);
        }
    }
}

}  // namespace

// The peak search against its plain form on random scores and cepstra:
// coarse values (many ties among the scores and products), negative
// cepstrum values, scores around the shape minimum, and the empty case.
TEST(VoicePeakSearch, fast_search_chooses_the_plain_searchs_peak) {
    std::mt19937 rng(20261225u);
    std::uniform_int_distribution<int> level(0, 8);
    std::uniform_int_distribution<int> sign(0, 3);
    constexpr int N = VOICE_CEPSTRUM_LAST + 1;
    const int ranges[][3] = {{900, 50, 50}, {100, 26, 13}, {60, 60, 7}, {30, 2, 1}};
    int found_some = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<float> score(N), cep(N);
        for (int n = 0; n < N; ++n) {
            // Scores on a coarse grid through 0.85, so shape-minimum and tie
            // comparisons are exercised; trial 0 has no qualifying peak.
            score[n] = trial == 0 ? 0.5f : 0.8f + 0.025f * level(rng);
            cep[n] = (sign(rng) == 0 ? -0.25f : 0.25f) * (1 + level(rng) % 3);
        }
        for (const auto& r : ranges) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " range " << r[0]);
            const int plain = voice_find_peak_plain(score.data(), cep.data(), r[0], r[1], r[2]);
            ASSERT_EQ(voice_find_peak(score.data(), cep.data(), r[0], r[1], r[2]), plain);
            found_some += plain != r[2];
        }
    }
    EXPECT_GT(found_some, 100);  // the cases do reach real peaks
}

}  // namespace zlt
