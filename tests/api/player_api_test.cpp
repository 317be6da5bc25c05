// What a player's author looks for in the decoder's API: replay gain by mode
// with a pre-amp and clipping prevention (oracle: zltplay's --gain/--prev
// output; the header gain a pre-amp stands for), its composition with the
// volume, tags by key in any case, positions in seconds, the source's
// seekability, opening from a descriptor, and the system's reason behind
// ZLT_ERR_IO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/api_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_streams.h"
#include "zlt/zlt.h"

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

// Copies byte for byte, zero bytes included, because the range constructor doesn't stop at a
// terminator as one from a char pointer would; a binary stream therefore reaches write_file whole.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Reads raw samples in the host's byte order. The halved size drops an odd last byte, and memcpy
// avoids reading the string's chars through an int16_t pointer, which alignment and aliasing rules
// forbid. An empty string gives an empty vector, which callers have to rule out themselves.
Pcm pcm_of(const std::string& raw) {
    Pcm pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    return pcm;
}

// Collects everything from the current position to the end, so it works after a seek or a partial
// read too. The decoder counts sample frames while the vectors count samples, hence the factor
// channels, which must be the stream's own channel count or the buffer is too small.
template <typename Sample>
std::vector<Sample> read_rest(zlt_decoder* d, int channels) {
    std::vector<Sample> out;
    std::vector<Sample> buf(static_cast<size_t>(1000 * channels));
    for (;;) {
        int64_t n;
        // The choice is made at compile time by the sample's size; the branch not taken is
        // discarded, which it must be, since its call would not accept this buffer's pointer type.
        if constexpr (sizeof(Sample) == 2) {
            n = zlt_decoder_read_s16(d, buf.data(), 1000);
        } else {
            n = zlt_decoder_read_float(d, buf.data(), 1000);
        }
        // Damage is not the end: the loop asks again and keeps whatever decodes afterwards. Any
        // other negative result fails the test below and ends the loop with the samples gathered
        // so far.
        if (n == ZLT_ERR_DAMAGED) continue;
        // An EXPECT, because the ASSERT macros return without a value and so don't compile in a
        // function that returns one.
        EXPECT_GE(n, 0) << zlt_strerror(static_cast<int>(n));
        if (n <= 0) return out;
        out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    }
}

// Records a failure but still returns the null pointer, so a caller that goes on to use the
// decoder checks it with an ASSERT of its own. The callers keep the stream in a local variable
// that outlives the decoder, and close the decoder themselves.
zlt_decoder* open_memory(const Bytes& stream) {
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_memory(stream.data(), stream.size(), &error);
    EXPECT_NE(d, nullptr) << zlt_strerror(error);
    return d;
}

// A random stereo stream whose header carries these gains and peaks.
Bytes stream_with_gains(int16_t title_gain, uint16_t title_peak, int16_t album_gain,
                        uint16_t album_peak, uint32_t frames = 12) {
    // Streams made with the same frame count differ only in the four fields set here; the pre-amp
    // test compares the samples of two of them and relies on that.
    StreamHeaderFields h = test_streams::random_stream_header(frames, 700, 2);
    h.title_gain = title_gain;
    h.title_peak = title_peak;
    h.album_gain = album_gain;
    h.album_peak = album_peak;
    return test_streams::random_stream_with(h, 4242);
}

class PlayerApi : public ApiTest {};

// ---- replay gain ------------------------------------------------------------------

// Every gain mode, with and without clipping prevention, at volumes below,
// at and above 1: the 16-bit samples are zltplay's with --gain, --prev and
// --scale. The header's gains boost (so that clipping prevention damps)
// and cut; the album peak is unknown in one header (no damping then).
TEST_F(PlayerApi, ReplayGainIsThePlayersGainForEveryMode) {
    // Gains are in hundredths of a decibel: 600 is the factor 10^(600/2000) = 1.995. With a peak
    // of 20000 the largest factor that doesn't clip is 32767/20001 = 1.638, so at volume 1
    // clipping prevention has to damp by about 0.821.
    struct Header {
        const char* name;
        int16_t title_gain;
        uint16_t title_peak;
        int16_t album_gain;
        uint16_t album_peak;
    };
    const Header headers[] = {{"boost", 600, 20000, 950, 30000}, {"cut", -700, 9000, -250, 0}};
    for (const Header& h : headers) {
        SCOPED_TRACE(h.name);
        // One set of bytes serves both sides: written to a file for the player, and opened from
        // memory for the API.
        const Bytes stream =
            stream_with_gains(h.title_gain, h.title_peak, h.album_gain, h.album_peak);
        const std::string in = at("gains.zlt");
        write_file(in, text_of(stream));
        std::vector<Pcm> outputs;  // the settings must make a difference
        // The mode constants are consecutive and double as the numbers that --gain takes, so one
        // counter drives both the player and the decoder.
        for (int mode = ZLT_GAIN_NONE; mode <= ZLT_GAIN_ALBUM; ++mode) {
            for (const bool prev : {false, true}) {
                for (const double volume : {0.5, 1.0, 1.75}) {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << mode << " prev " << prev << " volume " << volume);
                    const std::string raw = at("out.raw");
                    // std::to_string prints six decimals, which is exact for 0.5, 1.0 and 1.75. A
                    // volume that needs more digits would reach the player rounded and the samples
                    // could differ.
                    std::vector<std::string> args = {"--silent", "--gain", std::to_string(mode),
                                                     "--scale", std::to_string(volume)};
                    args.push_back(prev ? "--prev" : "--noprev");
                    args.insert(args.end(), {"--raw", in, raw});
                    ASSERT_EQ(run_program(ZLTPLAY_PATH, args), 0);
                    const Pcm player = pcm_of(read_file(raw));
                    // Without this, a player that wrote nothing would agree with a decoder that
                    // read nothing.
                    ASSERT_FALSE(player.empty());
                    // Keeps one copy of each different output, for the count after the loops.
                    if (std::find(outputs.begin(), outputs.end(), player) == outputs.end()) {
                        outputs.push_back(player);
                    }

                    // Volume first and replay gain after, and the other way.
                    for (const bool volume_first : {true, false}) {
                        zlt_decoder* d = open_memory(stream);
                        ASSERT_NE(d, nullptr);
                        if (volume_first) {
                            ASSERT_EQ(zlt_decoder_set_gain(d, volume), ZLT_OK);
                        }
                        // The pre-amp stays 0 here because the player's command line sets none.
                        ASSERT_EQ(zlt_decoder_set_replay_gain(d, mode, 0.0, prev ? 1 : 0), ZLT_OK);
                        if (!volume_first) {
                            ASSERT_EQ(zlt_decoder_set_gain(d, volume), ZLT_OK);
                        }
                        EXPECT_TRUE(read_rest<int16_t>(d, 2) == player);
                        zlt_level level;
                        ASSERT_EQ(zlt_decoder_get_level(d, &level), ZLT_OK);
                        // The volume is reported as the caller set it, with neither the replay
                        // gain nor the damping mixed in; these have fields of their own.
                        EXPECT_EQ(level.volume, volume);
                        EXPECT_LE(level.damping, 1.0);
                        EXPECT_GT(level.damping, 0.0);
                        // The product is rounded to float before the exact comparison, as the
                        // level carries only float precision. The factors are multiplied in double
                        // first; rounding each one separately could change the last bit.
                        EXPECT_EQ(level.level,
                                  static_cast<float>(volume * level.damping * level.gain));
                        zlt_decoder_close(d);
                    }
                }
            }
        }
        // Proves that the settings reach the output at all. Some settings rightly coincide, so the
        // bound is lower than their number: in the "cut" header the title gain is a factor of
        // 0.447, far below its limit of 32767/9001 = 3.64, and clipping prevention changes
        // nothing.
        EXPECT_GE(outputs.size(), 9u) << "distinct outputs";
    }
}

// A pre-amp of p dB is a header gain 100 p higher: the same factors, the
// same samples. Clipping prevention damps to 32767 / (peak + 1) exactly.
TEST_F(PlayerApi, PreampAddsToTheHeadersGain) {
    // The two title gains lie 300 apart, which is 3 dB, and the peaks are equal, so a pre-amp of
    // 3.0 on the first stream must match the second one played without a pre-amp.
    const Bytes plain = stream_with_gains(-500, 12000, 0, 0);
    const Bytes raised = stream_with_gains(-200, 12000, 0, 0);
    struct Case {
        int mode;
        double preamp;
        const Bytes* stream;
        int16_t gain;  // hundredths of a decibel, all told
    };
    // The last column is the header's gain plus 100 times the pre-amp: -500 + 300 = -200, then
    // -200 + 0, then 0 - 200 because the mode without replay gain ignores the header but still
    // applies the pre-amp, and -500 + 1500 = 1000.
    const Case cases[] = {{ZLT_GAIN_TRACK, 3.0, &plain, -200},
                          {ZLT_GAIN_TRACK, 0.0, &raised, -200},
                          {ZLT_GAIN_NONE, -2.0, &plain, -200},
                          {ZLT_GAIN_TRACK, 15.0, &plain, 1000}};
    std::vector<Pcm> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preamp);
        zlt_decoder* d = open_memory(*c.stream);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(zlt_decoder_set_replay_gain(d, c.mode, c.preamp, 1), ZLT_OK);
        zlt_level level;
        ASSERT_EQ(zlt_decoder_get_level(d, &level), ZLT_OK);
        // Dividing by 2000 turns hundredths of a decibel into the exponent of an amplitude factor:
        // -200 gives 10^-0.1 = 0.794 and 1000 gives 10^0.5 = 3.162. The small tolerance allows for
        // another order of operations in the decoder.
        EXPECT_NEAR(level.gain, std::pow(10.0, c.gain / 2000.0), 1e-12);
        // 12001 is the title peak of both streams plus one, so the limit is about 2.730. Only the
        // last case exceeds it, and is damped to 2.730/3.162 = 0.863; the others keep a damping of
        // exactly 1.
        const double limit = 32767.0 / 12001.0;
        // Works from the gain the decoder reported rather than from the power computed above, so
        // that the division can be compared exactly.
        EXPECT_EQ(level.damping, level.gain > limit ? limit / level.gain : 1.0);
        outputs.push_back(read_rest<int16_t>(d, 2));
        zlt_decoder_close(d);
    }
    // The first three cases all come to -200 and must agree to the sample. The fourth must differ,
    // or the agreement could simply mean that the gain is ignored.
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] == outputs[2]);
    EXPECT_FALSE(outputs[0] == outputs[3]);
}

// A negative volume inverts the polarity, with clipping prevention too; a
// replay gain turned off again leaves the volume alone.
TEST_F(PlayerApi, VolumeComposesWithReplayGain) {
    const Bytes stream = stream_with_gains(900, 25000, 0, 0);
    // Opens a fresh decoder on each call, so no setting or position carries over between the runs
    // compared.
    const auto decode = [&](double volume, bool replay) {
        zlt_decoder* d = open_memory(stream);
        EXPECT_EQ(zlt_decoder_set_gain(d, volume), ZLT_OK);
        if (replay) {
            EXPECT_EQ(zlt_decoder_set_replay_gain(d, ZLT_GAIN_TRACK, 0.0, 1), ZLT_OK);
        }
        std::vector<float> out = read_rest<float>(d, 2);
        zlt_decoder_close(d);
        return out;
    };
    // The title gain of 900 is a factor of 2.818 against a limit of 32767/25001 = 1.311, so
    // clipping prevention is at work in both runs and must damp the negative volume just as much
    // as the positive one.
    const std::vector<float> up = decode(2.0, true);
    std::vector<float> down = decode(-2.0, true);
    ASSERT_EQ(up.size(), down.size());
    // Zero samples survive the change of sign, since -0.0 and 0.0 compare equal.
    for (float& v : down) v = -v;
    EXPECT_TRUE(up == down);

    zlt_decoder* d = open_memory(stream);
    ASSERT_NE(d, nullptr);
    // The 4 dB pre-amp is there to be undone: the later call with a pre-amp of 0 must replace it
    // as well as the mode, or the gain would not return to exactly 1.
    ASSERT_EQ(zlt_decoder_set_replay_gain(d, ZLT_GAIN_TRACK, 4.0, 1), ZLT_OK);
    ASSERT_EQ(zlt_decoder_set_gain(d, 0.25), ZLT_OK);
    ASSERT_EQ(zlt_decoder_set_replay_gain(d, ZLT_GAIN_NONE, 0.0, 0), ZLT_OK);
    zlt_level level;
    ASSERT_EQ(zlt_decoder_get_level(d, &level), ZLT_OK);
    EXPECT_EQ(level.gain, 1.0);
    EXPECT_EQ(level.damping, 1.0);
    // Exact although the level has float precision, because 0.25 is a power of two.
    EXPECT_EQ(level.level, 0.25);
    zlt_decoder_close(d);
}

// Settings that give no usable level are refused and change nothing.
TEST_F(PlayerApi, ReplayGainRefusesWhatGivesNoLevel) {
    // A gain of 5000 is 50 dB, a factor of 10^2.5 = 316. The peak is 0, so the level is not held
    // down by any known peak.
    const Bytes stream = stream_with_gains(5000, 0, 0, 0);
    zlt_decoder* d = open_memory(stream);
    ASSERT_NE(d, nullptr);
    // Accepted while no replay gain is set; it is the title gain on top, 1e5 x 316 = 3.16e7, that
    // passes the largest level in the table below.
    ASSERT_EQ(zlt_decoder_set_gain(d, 1e5), ZLT_OK);
    zlt_level before;
    ASSERT_EQ(zlt_decoder_get_level(d, &before), ZLT_OK);
    struct Case {
        int mode;
        double preamp;
    };
    // The two modes lie below and above the accepted ones. NaN needs a row of its own because each
    // ordered comparison with it is false, so a plain test against bounds can let it through.
    const Case refused[] = {{-1, 0.0},
                            {4, 0.0},
                            {ZLT_GAIN_NONE, NAN},
                            {ZLT_GAIN_NONE, INFINITY},
                            {ZLT_GAIN_TRACK, 0.0},    // 1e5 x 10^2.5 is beyond the largest level
                            {ZLT_GAIN_NONE, 1e300}};  // the factor overflows a double
    for (const Case& c : refused) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(zlt_decoder_set_replay_gain(d, c.mode, c.preamp, 0), ZLT_ERR_ARGUMENT);
        zlt_level after;
        ASSERT_EQ(zlt_decoder_get_level(d, &after), ZLT_OK);
        // Compares the bytes of the whole struct, so a refused call may not alter a single field,
        // not even by a rounding.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    }
    // The volume has to come down first, since the title gain was just refused at 1e5. Then the
    // limit is met from the other side: with the gain in force, it is the volume that is refused.
    ASSERT_EQ(zlt_decoder_set_gain(d, 1.0), ZLT_OK);
    ASSERT_EQ(zlt_decoder_set_replay_gain(d, ZLT_GAIN_TRACK, 0.0, 0), ZLT_OK);
    EXPECT_EQ(zlt_decoder_set_gain(d, 1e5), ZLT_ERR_ARGUMENT);  // with the gain, beyond 1e6
    EXPECT_EQ(zlt_decoder_set_replay_gain(nullptr, ZLT_GAIN_NONE, 0.0, 0), ZLT_ERR_ARGUMENT);
    EXPECT_EQ(zlt_decoder_get_level(d, nullptr), ZLT_ERR_ARGUMENT);
    zlt_decoder_close(d);
}

// ---- tags, seconds ---------------------------------------------------------------------

TEST_F(PlayerApi, TagsAreFoundByKeyInAnyCase) {
    int error = 0;
    zlt_encoder* e = zlt_encoder_create(44100, 2, &error);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(zlt_encoder_add_tag(e, "Artist", "Some Band"), ZLT_OK);
    // The value ends in a two-byte UTF-8 character and must come back with the same bytes.
    ASSERT_EQ(zlt_encoder_add_tag(e, "Title", "Caf\xC3\xA9"), ZLT_OK);
    const uint8_t cover[4] = {0, 1, 2, 3};
    ASSERT_EQ(zlt_encoder_add_tag_item(e, "Cover Art (Front)", cover, 4, ZLT_TAG_BINARY), ZLT_OK);
    const std::string path = at("tags.zlt");
    ASSERT_EQ(zlt_encoder_start_file(e, path.c_str()), ZLT_OK);
    // Interleaved stereo: 10000 samples make the 5000 frames that the write call is given and
    // returns.
    const std::vector<int16_t> pcm(2 * 5000, 100);
    ASSERT_EQ(zlt_encoder_write_s16(e, pcm.data(), 5000), 5000);
    // The file is opened for decoding only after the encoder has finished it.
    ASSERT_EQ(zlt_encoder_finish(e), ZLT_OK);
    zlt_encoder_destroy(e);

    zlt_decoder* d = zlt_decoder_open_file(path.c_str(), &error);
    ASSERT_NE(d, nullptr);
    // Besides changes of case, the table holds a key one letter short of "Artist" and one a
    // character longer, so that matching by prefix in either direction would show, and the empty
    // key.
    struct Case {
        const char* key;
        const char* value;  // nullptr: not found
    } const cases[] = {
        {"artist", "Some Band"},  {"ARTIST", "Some Band"},        {"Artist", "Some Band"},
        {"tItLe", "Caf\xC3\xA9"}, {"cover art (front)", nullptr},  // binary: no text
        {"Artis", nullptr},       {"Artist2", nullptr},           {"", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const char* got = zlt_decoder_tag_get(d, c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.value);
        }
    }
    EXPECT_EQ(zlt_decoder_tag_get(d, nullptr), nullptr);
    EXPECT_EQ(zlt_decoder_tag_get(nullptr, "artist"), nullptr);
    zlt_decoder_close(d);

    // ID3 version 1 fields under their APE names.
    Bytes with_id3 = test_streams::build_stream({3, 500, 2, 44100});
    // An ID3 version 1 tag is the last 128 bytes of a file: "TAG", the title from byte 3, and the
    // genre as a number in byte 127. The zero fill ends the title after "Song" and leaves the
    // other fields empty.
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, "Song", 4);
    tag[127] = 17;  // Rock
    with_id3.insert(with_id3.end(), tag.begin(), tag.end());
    d = open_memory(with_id3);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(zlt_decoder_tag_get(d, "title"), "Song");
    EXPECT_STREQ(zlt_decoder_tag_get(d, "genre"), "Rock");
    zlt_decoder_close(d);
}

// Seconds are sample frames over the rate; a seek to a time lands on the
// nearest frame and reads what a seek to that frame reads.
TEST_F(PlayerApi, SecondsAreFramesOverTheRate) {
    StreamHeaderFields h = test_streams::random_stream_header(20, 300, 2);
    // At this rate 125/512 of a second is exactly 7812.5 frames, and 125/512 has an exact binary
    // form, so the table can test a true half without a rounding error deciding it.
    h.sample_rate = 32000;
    const Bytes stream = test_streams::random_stream_with(h, 99);
    zlt_decoder* d = open_memory(stream);
    ASSERT_NE(d, nullptr);
    zlt_info info;
    ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
    ASSERT_EQ(info.sample_rate, 32000);
    EXPECT_EQ(zlt_decoder_length_seconds(d), static_cast<double>(info.length) / 32000.0);
    // The table also covers a tenth of a frame, which rounds to 0, and a time whose frame number
    // would not fit in 64 bits, which must end at the stream's length.
    struct Case {
        double seconds;
        int64_t frame;
    } const cases[] = {{0.0, 0},
                       {0.5, 16000},
                       {0.1 / 32000.0, 0},
                       {125.0 / 512.0, 7813},      // 7812.5 frames: a half rounds up
                       {7812.25 / 32000.0, 7812},  // below it, down
                       {1e300, info.length},
                       {static_cast<double>(info.length - 5) / 32000.0, info.length - 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_EQ(zlt_decoder_seek_seconds(d, c.seconds), ZLT_OK);
        EXPECT_EQ(zlt_decoder_tell(d), c.frame);
        EXPECT_EQ(zlt_decoder_tell_seconds(d), static_cast<double>(c.frame) / 32000.0);
        // Room for 100 stereo frames. Near the end fewer remain, 5 in the last case and none at
        // the end itself, so the second read is checked against the first one's count and not
        // against 100.
        std::vector<int16_t> by_time(200), by_frame(200);
        const int64_t n = zlt_decoder_read_s16(d, by_time.data(), 100);
        // The read by time has moved the position on, so the frame is sought again before the
        // second read.
        ASSERT_EQ(zlt_decoder_seek(d, c.frame), ZLT_OK);
        ASSERT_EQ(zlt_decoder_read_s16(d, by_frame.data(), 100), n);
        EXPECT_TRUE(by_time == by_frame);
    }
    // -0.0001 seconds is -3.2 frames: small negative times are refused, not rounded up to the
    // start.
    for (const double bad : {-1.0, -0.0001, static_cast<double>(NAN)}) {
        EXPECT_EQ(zlt_decoder_seek_seconds(d, bad), ZLT_ERR_ARGUMENT) << bad;
    }
    EXPECT_EQ(zlt_decoder_seek_seconds(nullptr, 1.0), ZLT_ERR_ARGUMENT);
    // These calls return a double and no error code, so a negative value stands for the failure.
    EXPECT_LT(zlt_decoder_length_seconds(nullptr), 0.0);
    EXPECT_LT(zlt_decoder_tell_seconds(nullptr), 0.0);
    zlt_decoder_close(d);
}

// A seek far past the end (further than the decoder decodes ahead, so that
// it starts again from the stream's start) ends at the end, as a short one
// does: zlt_decoder_tell gave the target before.
TEST_F(PlayerApi, FarSeekPastTheEndTellsTheEnd) {
    const Bytes stream = test_streams::random_stream(6, 900, 2, 5);
    zlt_decoder* d = open_memory(stream);
    ASSERT_NE(d, nullptr);
    zlt_info info;
    ASSERT_EQ(zlt_decoder_get_info(d, &info), ZLT_OK);
    // One frame past the end is within easy reach of decoding ahead, the others are not.
    for (const int64_t past : {int64_t{1}, int64_t{100000}, INT64_MAX}) {
        SCOPED_TRACE(past);
        int16_t pcm[4];
        ASSERT_EQ(zlt_decoder_seek(d, 0), ZLT_OK);
        ASSERT_EQ(zlt_decoder_read_s16(d, pcm, 2), 2);  // something decoded first
        // INT64_MAX is passed as it is, because adding the length to it would overflow a signed
        // integer, which is undefined.
        ASSERT_EQ(zlt_decoder_seek(d, past == INT64_MAX ? past : info.length + past), ZLT_OK);
        EXPECT_EQ(zlt_decoder_tell(d), info.length);
        EXPECT_EQ(zlt_decoder_read_s16(d, pcm, 2), 0);
        // Asked again because the read that returned 0 frames must not move the position either.
        EXPECT_EQ(zlt_decoder_tell(d), info.length);
    }
    zlt_decoder_close(d);
}

// ---- sources ---------------------------------------------------------------------------

int64_t pipe_read(void* user, void* buffer, size_t size) {
    // The user pointer holds the stream and the offset of the next byte. Each call copies what is
    // left, at most size bytes, and moves the offset on; once nothing is left it returns 0, the
    // end of the stream.
    auto* m = static_cast<std::pair<const Bytes*, size_t>*>(user);
    const size_t n = std::min(size, m->first->size() - m->second);
    std::memcpy(buffer, m->first->data() + m->second, n);
    m->second += n;
    return static_cast<int64_t>(n);
}

// Writes bytes into a descriptor on a thread of its own, as a producer at
// the other end of a pipe would.
class Producer {
public:
    // Takes over the descriptor and closes it after the last byte, which is what lets the reader
    // see the end. The bytes are captured by reference and must outlive the object.
    Producer(int fd, const Bytes& bytes)
        : thread_([fd, &bytes] {
              size_t done = 0;
              while (done < bytes.size()) {
                  // A pipe may take only part of what is offered, so the loop goes on from the
                  // count actually written.
                  const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                  if (n <= 0) break;
                  done += static_cast<size_t>(n);
              }
              ::close(fd);
          }) {}
    // Waits until everything is written. A pipe holds a limited amount, so the reader has to drain
    // it before the object goes out of scope, or this join would not return.
    ~Producer() { thread_.join(); }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

private:
    std::thread thread_;
};

// Files, memory, descriptors of files and callbacks with seek can seek;
// pipes, named pipes and callbacks without seek cannot, and decode the same
// samples forward.
TEST_F(PlayerApi, SourcesSayWhetherTheyCanSeek) {
    const Bytes stream = test_streams::random_stream(15, 800, 2, 7);
    const std::string path = at("s.zlt");
    write_file(path, text_of(stream));
    zlt_decoder* d = open_memory(stream);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zlt_decoder_seekable(d), 1);
    // The whole decode from a seekable source, against which the forward-only sources are compared
    // below.
    const Pcm full = read_rest<int16_t>(d, 2);
    zlt_decoder_close(d);

    int error = 0;
    // Starts at a value that is not the expected one, so that the 0 checked below must have been
    // stored by the call.
    int system_error = -1;
    d = zlt_decoder_open_file_errno(path.c_str(), &error, &system_error);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(error, ZLT_OK);
    EXPECT_EQ(system_error, 0);
    EXPECT_EQ(zlt_decoder_seekable(d), 1);
    EXPECT_EQ(zlt_decoder_system_error(d), 0);
    zlt_decoder_close(d);

    std::pair<const Bytes*, size_t> cursor{&stream, 0};
    // Only the read callback is set; the null seek is what makes this source forward-only.
    const zlt_io pipe_io{pipe_read, nullptr, nullptr, nullptr};
    d = zlt_decoder_open_callbacks(&pipe_io, &cursor, nullptr, nullptr, &error);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zlt_decoder_seekable(d), 0);
    zlt_decoder_close(d);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        // The inner block makes the producer join before the read end is closed after it.
        Producer producer(ends[1], stream);
        d = zlt_decoder_open_fd(ends[0], &error, &system_error);
        ASSERT_NE(d, nullptr) << zlt_strerror(error);
        EXPECT_EQ(zlt_decoder_seekable(d), 0);
        Pcm first(20);
        ASSERT_EQ(zlt_decoder_read_s16(d, first.data(), 10), 10);
        // Frame 0 lies behind the 10 frames already read, and a pipe cannot go back. The next seek
        // goes forward and succeeds, since frames can be decoded and dropped; it also shows that
        // the refusal left the decoder usable.
        EXPECT_EQ(zlt_decoder_seek(d, 0), ZLT_ERR_NOT_SEEKABLE);
        ASSERT_EQ(zlt_decoder_seek(d, 3000), ZLT_OK);
        const Pcm rest = read_rest<int16_t>(d, 2);
        // Frame 3000 of a stereo stream is sample 6000. The size check that follows shows that
        // nothing is missing at the end.
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), full.begin() + 6000));
        EXPECT_EQ(rest.size() + 6000, full.size());
        zlt_decoder_close(d);
    }
    EXPECT_EQ(::close(ends[0]), 0);  // still the caller's

    const std::string fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a named pipe for writing blocks until someone opens it for reading, and the reverse,
    // so the two opens need separate threads. The producer lives only for its own statement, so
    // this thread ends once all is written.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) Producer producer(fd, stream);
    });
    d = zlt_decoder_open_file_errno(fifo.c_str(), &error, &system_error);
    // Not an ASSERT: returning early would destroy a thread that is still joinable, which ends the
    // whole program.
    EXPECT_NE(d, nullptr) << zlt_strerror(error);
    if (d != nullptr) {
        EXPECT_EQ(zlt_decoder_seekable(d), 0);
        EXPECT_TRUE(read_rest<int16_t>(d, 2) == full);
        zlt_decoder_close(d);
    }
    // The thread uses this test's local variables by reference, so it must end before they do.
    writer.join();
    EXPECT_EQ(zlt_decoder_seekable(nullptr), ZLT_ERR_ARGUMENT);
}

// A descriptor is read from where it stands, and stays open and the
// caller's after the decoder is closed.
TEST_F(PlayerApi, DescriptorsAreReadFromTheirPosition) {
    const Bytes stream = test_streams::random_stream(9, 1000, 1, 11);
    const std::string prefix = "not part of the stream";
    const std::string path = at("prefixed.zlt");
    write_file(path, prefix + text_of(stream));
    zlt_decoder* d = open_memory(stream);
    ASSERT_NE(d, nullptr);
    const Pcm full = read_rest<int16_t>(d, 1);
    zlt_decoder_close(d);

    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Puts the descriptor on the stream's first byte, behind the 22 bytes of the prefix.
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(prefix.size()), SEEK_SET),
              static_cast<off_t>(prefix.size()));
    int error = 0;
    int system_error = -1;
    d = zlt_decoder_open_fd(fd, &error, &system_error);
    ASSERT_NE(d, nullptr) << zlt_strerror(error);
    EXPECT_EQ(system_error, 0);
    EXPECT_EQ(zlt_decoder_seekable(d), 1);
    EXPECT_TRUE(read_rest<int16_t>(d, 1) == full);
    // The decoder must count file offsets from where the descriptor stood at the open; counted
    // from the file's start, they would be 22 bytes off.
    ASSERT_EQ(zlt_decoder_seek(d, 100), ZLT_OK);  // back again, through the file
    Pcm again(50);
    ASSERT_EQ(zlt_decoder_read_s16(d, again.data(), 50), 50);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), full.begin() + 100));
    zlt_decoder_close(d);
    // fcntl with F_GETFD returns -1 for a closed descriptor, so this shows that closing the
    // decoder left it open.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(::close(fd), 0);
}

// Opens that fail with ZLT_ERR_IO say the system's reason; the others say
// none.
TEST_F(PlayerApi, FailedOpensGiveTheSystemsReason) {
    const std::string file = at("plain.zlt");
    write_file(file, text_of(test_streams::random_stream(3, 500, 2, 1)));
    write_file(at("text.txt"), "no stream here, only words of text");
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0700), 0);
    struct Case {
        std::string path;
        int error;
        int system_error;
    };
    // The text file opens and reads without trouble and fails only on its content, so its system
    // reason is 0; the other rows fail in the system itself.
    std::vector<Case> cases = {{at("missing.zlt"), ZLT_ERR_IO, ENOENT},
                               {at("dir"), ZLT_ERR_IO, EISDIR},
                               {file + "/inside", ZLT_ERR_IO, ENOTDIR},
                               {at("text.txt"), ZLT_ERR_NOT_ZLT, 0}};
    // Permissions hold only for a user who is not the superuser.
    const std::string locked = at("locked.zlt");
    write_file(locked, text_of(test_streams::random_stream(3, 500, 2, 1)));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    if (::geteuid() != 0) cases.push_back({locked, ZLT_ERR_IO, EACCES});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        int system_error = -1;
        EXPECT_EQ(zlt_decoder_open_file_errno(c.path.c_str(), &error, &system_error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(system_error, c.system_error) << std::strerror(system_error);
        // The plain open must give the same error for each path, only without the system's reason.
        EXPECT_EQ(zlt_decoder_open_file(c.path.c_str(), &error), nullptr);
        EXPECT_EQ(error, c.error);
    }

    // A directory can be opened for reading; it is reading from it that fails, with EISDIR.
    const int dir_fd = ::open(at("dir").c_str(), O_RDONLY);
    ASSERT_GE(dir_fd, 0);
    // Leaves a number that no longer names an open file. Nothing may be opened and kept open
    // before it is tried, because the system hands out the lowest free number and would make it
    // valid again.
    int closed_fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(closed_fd, 0);
    ASSERT_EQ(::close(closed_fd), 0);
    // A closed descriptor is found out by the system, EBADF, whereas -1 can never be a descriptor
    // and is refused as an argument, with no system reason.
    struct FdCase {
        int fd;
        int error;
        int system_error;
    } const fd_cases[] = {
        {dir_fd, ZLT_ERR_IO, EISDIR}, {closed_fd, ZLT_ERR_IO, EBADF}, {-1, ZLT_ERR_ARGUMENT, 0}};
    for (const FdCase& c : fd_cases) {
        SCOPED_TRACE(c.fd);
        int error = 0;
        int system_error = -1;
        EXPECT_EQ(zlt_decoder_open_fd(c.fd, &error, &system_error), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(system_error, c.system_error) << std::strerror(system_error);
    }
    ::close(dir_fd);
    // Both result pointers are null too: the call has to fail without storing through them.
    EXPECT_EQ(zlt_decoder_open_file_errno(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(zlt_decoder_system_error(nullptr), ZLT_ERR_ARGUMENT);
}

}  // namespace

}  // namespace zlt
