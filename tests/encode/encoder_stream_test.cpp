// The stream encoder on kernel records of its own: encoders that live side by
// side in one process, fed frame by frame in turn, each run on the record it
// was given (a counting filterbank sees the frames of its own encoder only),
// and every form of the kernels codes the same stream, on one thread and on
// three.
#include "encode/encoder_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encode/signal_kernels.h"
#include "runtime/codec_init.h"

namespace zlt {

namespace {

constexpr double RATE = 44100.0;
constexpr int INPUT_FRAMES = 60;  // about 1.6 s
constexpr uint64_t LENGTH = uint64_t{INPUT_FRAMES} * FRAME_SAMPLES;

// Stereo music-like input on the 16-bit scale: a chord of harmonic tones, a
// bass, and decaying noise bursts (attacks), the channels mixed differently.
float input_sample(int channel, uint64_t n) {
    const double t = static_cast<double>(n) / RATE;
    double v = 0.0;
    const double chord[3] = {261.63, 329.63, 392.0};
    for (int k = 0; k < 3; ++k)
        for (int h = 1; h <= 8; ++h)
            v += std::pow(0.7, h) * std::sin(2.0 * 3.14159265358979 * chord[k] * h * t + h) *
                 (channel == 0 ? 0.4 + 0.2 * k : 0.8 - 0.2 * k);
    v += 1.5 * std::sin(2.0 * 3.14159265358979 * 65.41 * t);
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u + static_cast<uint32_t>(channel);
    x ^= x >> 15;
    const double noise =
        (static_cast<double>(x & 0xFFFF) / 65536.0 - 0.5) * std::exp(-std::fmod(t, 0.3) * 25.0);
    return static_cast<float>(2500.0 * (v + 2.0 * noise));
}

int64_t write_to_vector(void* user, const void* data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return static_cast<int64_t>(size);
}

// One encoder with its input position and output.
struct Encoding {
    std::unique_ptr<EncoderStream> stream = std::make_unique<EncoderStream>();
    std::vector<uint8_t> bytes;
    uint64_t fed = 0;
    std::vector<float> rows = std::vector<float>(MAX_CHANNELS * ENCODER_ROW_STRIDE);

    Encoding(const SignalKernels& kernels, int threads) {
        encoder_stream_init(stream.get(), RATE, 2, kernels);
        stream->length = LENGTH;
        stream->threads = threads;
        zlt_io io{};
        io.write = write_to_vector;
        EXPECT_EQ(encoder_stream_start(stream.get(), io, &bytes), ZLT_OK);
    }
    // Feeds the next read the encoder asks for; false once it asks for none.
    bool feed() {
        const int want = encoder_stream_wanted(*stream);
        if (want == 0) return false;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < want; ++k)
                rows[c * ENCODER_ROW_STRIDE + k] = input_sample(c, fed + k);
        fed += static_cast<uint64_t>(want);
        EXPECT_EQ(encoder_stream_feed(stream.get(), rows.data(), ENCODER_ROW_STRIDE, want, false),
                  ZLT_OK);
        return true;
    }
    void finish() {
        EXPECT_EQ(encoder_stream_flush(stream.get()), ZLT_OK);
        EXPECT_EQ(encoder_stream_close(stream.get()), ZLT_OK);
    }
};

std::atomic<int> g_counted_frames{0};

void counting_filterbank(int max_band, const float* input, FilterbankState* state, float* output) {
    g_counted_frames.fetch_add(1, std::memory_order_relaxed);
    signal_kernels(SignalForm::portable).analysis_filterbank(max_band, input, state, output);
}

class EncoderStreamKernels : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { codec_init(); }
};

TEST_P(EncoderStreamKernels, EachEncoderRunsOnItsOwnRecordAndEveryFormCodesTheSameStream) {
    const int threads = GetParam();
    SignalKernels counting = signal_kernels(SignalForm::portable);
    counting.analysis_filterbank = counting_filterbank;
    g_counted_frames.store(0);
    std::vector<std::unique_ptr<Encoding>> encoders;
    encoders.push_back(std::make_unique<Encoding>(counting, threads));
    encoders.push_back(std::make_unique<Encoding>(signal_kernels(SignalForm::portable), threads));
    const SignalKernels avx2 = signal_kernels(SignalForm::avx2);
    if (avx2.real_fft != nullptr) encoders.push_back(std::make_unique<Encoding>(avx2, threads));
    // In turn, a read each, so that the encoders' frames interleave.
    for (bool more = true; more;) {
        more = false;
        for (auto& e : encoders) more = e->feed() || more;
    }
    for (auto& e : encoders) e->finish();

    const uint64_t frames = encoders[0]->stream->frames_coded;
    EXPECT_GE(frames, uint64_t{INPUT_FRAMES});
    // Both channels of every frame of the first encoder, and of no other.
    EXPECT_EQ(g_counted_frames.load(), static_cast<int>(2 * frames));
    ASSERT_GT(encoders[0]->bytes.size(), 1000u);
    for (size_t i = 1; i < encoders.size(); ++i)
        EXPECT_EQ(encoders[i]->bytes, encoders[0]->bytes) << "encoder " << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, EncoderStreamKernels, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "threads" + std::to_string(p.param);
                         });

}  // namespace

}  // namespace zlt
