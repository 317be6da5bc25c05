// The demo's signal (zltsynth, 15 seconds) encoded by zltcoder --standard and
// decoded by the library's stream loop with every synthesis form this
// processor has, to 16-bit samples and to floats, and with the plain
// reference frame decoder: every decode gives the same bytes (the floats by
// their bits), the floats rounded as the 16-bit path rounds give the 16-bit
// samples, and the stream decodes to exactly the signal's length. The fuzz
// corpus gets the same comparison from decode_diff_fuzz's corpus replay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "api/file_io.h"
#include "decode/decoder_stream.h"
#include "decode/synthesis.h"
#include "runtime/codec_init.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

constexpr int SECONDS = 15;
constexpr long READ_FRAMES = 4000;  // not whole frames: reads straddle slots

struct Decoded {
    std::vector<int16_t> pcm;
    std::vector<float> pcm_float;
    int64_t damaged = -1;
};

template <class Sample>
void read_all(DecoderStream* s, std::vector<Sample>* out) {
    std::vector<Sample> buffer(static_cast<size_t>(READ_FRAMES) * MAX_CHANNELS);
    for (long got; (got = decoder_stream_read(s, buffer.data(), READ_FRAMES,
                                              std::is_same_v<Sample, float>)) != 0;) {
        if (got < 0) break;
        out->insert(out->end(), buffer.begin(),
                    buffer.begin() + got * static_cast<long>(s->channels));
    }
}

Decoded decode(const std::string& stream, const SynthesisFunctions& forms, bool reference) {
    Decoded d;
    for (const bool as_float : {false, true}) {
        MemoryRange memory{reinterpret_cast<const uint8_t*>(stream.data()),
                           static_cast<int64_t>(stream.size()), 0};
        auto s = std::make_unique<DecoderStream>();
        if (decoder_stream_open(s.get(), memory_io(), &memory, nullptr, nullptr) != ZLT_OK)
            return d;
        s->synthesis = forms;
        s->decoder.reference_reader = reference;
        if (as_float) {
            read_all(s.get(), &d.pcm_float);
        } else {
            read_all(s.get(), &d.pcm);
        }
        d.damaged = s->damaged_frames;
    }
    return d;
}

bool same_bytes(const Decoded& a, const Decoded& b) {
    return a.damaged == b.damaged && a.pcm == b.pcm && a.pcm_float.size() == b.pcm_float.size() &&
           std::memcmp(a.pcm_float.data(), b.pcm_float.data(),
                       a.pcm_float.size() * sizeof(float)) == 0;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

TEST(DemoSignal, DecodesToTheSameBytesInEveryFormAndWithEitherFrameDecoder) {
    codec_init();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string wav = dir.at("demo.wav");
    const std::string zlt = dir.at("demo.zlt");
    ASSERT_EQ(std::system((quoted(ZLTSYNTH_PATH) + " --seconds " + std::to_string(SECONDS) + " " +
                           quoted(wav) + " > /dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system((quoted(ZLTCODER_PATH) + " --silent --standard " + quoted(wav) + " " +
                           quoted(zlt) + " < /dev/null > /dev/null 2>&1")
                              .c_str()),
              0);
    const std::string stream = read_file(zlt);
    ASSERT_GT(stream.size(), 100000u);

    const Decoded portable = decode(stream, synthesis_functions(SynthesisForm::portable), false);
    ASSERT_EQ(portable.damaged, 0);
    ASSERT_EQ(portable.pcm.size(), size_t{SECONDS} * 44100 * 2);
    ASSERT_EQ(portable.pcm_float.size(), portable.pcm.size());
    for (size_t i = 0; i < portable.pcm.size(); ++i) {
        const float v = std::nearbyint(portable.pcm_float[i] * 32768.0f);
        const float clipped = v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v;
        ASSERT_EQ(static_cast<int>(clipped), portable.pcm[i]) << "sample " << i;
    }
    int forms = 0;
    for (const SynthesisForm form : SYNTHESIS_FORMS) {
        const SynthesisFunctions f = synthesis_functions(form);
        if (f.mono == nullptr) continue;
        ++forms;
        EXPECT_TRUE(same_bytes(decode(stream, f, false), portable)) << synthesis_form_name(form);
    }
    EXPECT_GE(forms, 1);
    EXPECT_TRUE(same_bytes(decode(stream, synthesis_functions(select_synthesis_form(false)), true),
                           portable))
        << "the reference frame decoder";
}

}  // namespace

}  // namespace zlt
