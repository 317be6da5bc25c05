// The comparer's WAVE reader on crafted files (chunk order, padding, refused
// formats, damaged sizes, every truncation of a file) and its measures on
// signals whose SNR, segmental SNR and peak difference are known exactly.
#include "tools/pcm_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zlt {

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the n low bytes of v, lowest first, and drops the rest: put_le(&b, 0xFFFE, 2) adds FE
// FF.
void put_le(Bytes* b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Chunk {
    std::string id;
    Bytes body;
    // Being 64 bits wide, the field can hold 0xFFFFFFFF as a size to write and still have -1 free
    // as the mark for none given.
    int64_t size_field = -1;  // the size written; -1 for the body's size
};

// A RIFF WAVE file of the chunks, each odd-sized body followed by a pad byte.
Bytes riff(const std::vector<Chunk>& chunks) {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        // The size written leaves out the pad byte: a 5-byte body gets the size 5 and takes up 6
        // bytes. Padding follows the real body, even where size_field claims another length.
        put_le(&out, c.size_field >= 0 ? static_cast<uint64_t>(c.size_field) : c.body.size(), 4);
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 == 1) out.push_back(0);
    }
    // The RIFF size counts everything after its own field, so it can be filled in only when all
    // chunks are in place.
    const uint64_t riff_size = out.size() - 8;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff_size >> (8 * i));
    return out;
}

// With align left at -1 the block alignment is derived, for example 2 channels * 16 bits / 8 = 4.
// Passing another value makes a header that contradicts itself, as the wrong_alignment case does
// with 2.
Chunk fmt(int tag, int channels, uint32_t rate, int bits, int align = -1) {
    Bytes b;
    put_le(&b, static_cast<uint64_t>(tag), 2);
    put_le(&b, static_cast<uint64_t>(channels), 2);
    put_le(&b, rate, 4);
    put_le(&b, uint64_t{rate} * static_cast<uint64_t>(channels * bits / 8), 4);
    put_le(&b, static_cast<uint64_t>(align >= 0 ? align : channels * bits / 8), 2);
    put_le(&b, static_cast<uint64_t>(bits), 2);
    return {"fmt ", b};
}

// The extensible format with the given sub-format tag (1 integer PCM, 3 float).
Chunk fmt_extensible(int channels, int bits, int subformat) {
    Chunk c = fmt(0xFFFE, channels, 44100, bits);
    // 22 is the count of bytes that follow this field: 2 for the valid bits, 4 for the channel
    // mask, and 16 for the sub-format, made of the 2-byte tag and the 14-byte tail. The body grows
    // from 16 to 40 bytes.
    put_le(&c.body, 22, 2);
    put_le(&c.body, static_cast<uint64_t>(bits), 2);
    put_le(&c.body, 3, 4);
    put_le(&c.body, static_cast<uint64_t>(subformat), 2);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    c.body.insert(c.body.end(), tail, tail + 14);
    return c;
}

Chunk data(const std::vector<int16_t>& samples) {
    Bytes b;
    // The cast to uint16_t keeps the two's complement pattern of a negative sample: -2 is written
    // as FE FF.
    for (const int16_t s : samples) put_le(&b, static_cast<uint16_t>(s), 2);
    return {"data", b};
}

// Six samples make three stereo or six mono frames. They include both ends of the 16-bit range, so
// a sign or byte order error in reading shows.
const std::vector<int16_t> STEREO3 = {1, -2, 300, -400, 32767, -32768};

// One file and what wave_parse must report for it. Refused files expect 0 frames and no overrun.
struct ReaderCase {
    const char* name;
    Bytes file;
    WaveStatus status;
    uint64_t frames;
    bool runs_past_end;
};

std::vector<ReaderCase> reader_cases() {
    const Chunk pcm = fmt(1, 2, 44100, 16);
    Chunk list{"LIST", {'I', 'N', 'F', 'O', 'x'}};  // odd size: a pad byte follows
    Chunk odd_data = data(STEREO3);
    // 13 / 4 gives 3 whole frames and a remainder of 1 that must not count as a frame. The odd
    // size also makes riff add a pad byte.
    odd_data.body.push_back(7);  // 13 bytes: three frames and a stray byte
    Chunk streamed = data(STEREO3);
    // A size no file here can meet: the reader has to stop at the end of the file, still find 3
    // frames, and report the overrun.
    streamed.size_field = 0xFFFFFFFF;
    // Put first in its file, this chunk claims to reach far beyond the end, so the format and data
    // chunks behind it must not be found.
    Chunk huge{"junk", {1, 2}, 0xFFFFFFF0};
    Chunk cut_fmt = fmt(1, 2, 44100, 16);
    // The body has 16 bytes and this chunk comes last in its file, so the claimed 18 end 2 bytes
    // past the file. The data chunk stands before it, so the format is what is missing.
    cut_fmt.size_field = 18;  // claims more than the file holds
    Bytes short_riff = riff({pcm, data(STEREO3)});
    short_riff[4] = 4;  // a RIFF size far too small is ignored
    short_riff[5] = short_riff[6] = short_riff[7] = 0;
    Bytes rifx = riff({pcm, data(STEREO3)});
    rifx[3] = 'X';
    Bytes avi = riff({pcm, data(STEREO3)});
    // Byte 8 starts the form type, which turns WAVE into AAVE while the RIFF mark stays valid.
    avi[8] = 'A';
    return {
        {"plain", riff({pcm, data(STEREO3)}), WaveStatus::ok, 3, false},
        {"data_first_then_odd_list_then_fmt", riff({data(STEREO3), list, pcm}), WaveStatus::ok, 3,
         false},
        {"odd_chunk_before_fmt", riff({list, pcm, list, data(STEREO3)}), WaveStatus::ok, 3, false},
        {"extensible_pcm", riff({fmt_extensible(2, 16, 1), data(STEREO3)}), WaveStatus::ok, 3,
         false},
        {"ignored_riff_size", short_riff, WaveStatus::ok, 3, false},
        {"stray_byte_after_frames", riff({pcm, odd_data}), WaveStatus::ok, 3, false},
        {"data_size_unknown", riff({pcm, streamed}), WaveStatus::ok, 3, true},
        {"mono", riff({fmt(1, 1, 8000, 16), data(STEREO3)}), WaveStatus::ok, 6, false},
        {"extensible_float", riff({fmt_extensible(2, 32, 3), data(STEREO3)}), WaveStatus::not_pcm,
         0, false},
        {"float", riff({fmt(3, 2, 44100, 32), data(STEREO3)}), WaveStatus::not_pcm, 0, false},
        {"adpcm", riff({fmt(2, 2, 44100, 4), data(STEREO3)}), WaveStatus::not_pcm, 0, false},
        {"pcm_24_bit", riff({fmt(1, 2, 44100, 24), data(STEREO3)}), WaveStatus::not_16_bit, 0,
         false},
        {"pcm_8_bit", riff({fmt(1, 2, 44100, 8), data(STEREO3)}), WaveStatus::not_16_bit, 0, false},
        {"no_channels", riff({fmt(1, 0, 44100, 16), data(STEREO3)}), WaveStatus::bad_format, 0,
         false},
        {"zero_rate", riff({fmt(1, 2, 0, 16), data(STEREO3)}), WaveStatus::bad_format, 0, false},
        {"wrong_alignment", riff({fmt(1, 2, 44100, 16, 2), data(STEREO3)}), WaveStatus::bad_format,
         0, false},
        {"no_fmt", riff({list, data(STEREO3)}), WaveStatus::no_format, 0, false},
        {"fmt_cut_short", riff({data(STEREO3), cut_fmt}), WaveStatus::no_format, 0, false},
        {"huge_chunk_hides_the_rest", riff({huge, pcm, data(STEREO3)}), WaveStatus::no_format, 0,
         false},
        {"no_data", riff({pcm, list}), WaveStatus::no_data, 0, false},
        {"rifx", rifx, WaveStatus::not_riff_wave, 0, false},
        {"not_wave", avi, WaveStatus::not_riff_wave, 0, false},
        {"eleven_bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'},
         WaveStatus::not_riff_wave, 0, false},
    };
}

TEST(WaveReader, AcceptsSixteenBitPcmInAnyLayoutAndRefusesTheRest) {
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        WaveData w{};
        // The second wave_parse runs only when the assertion fails, to put the actual status into
        // the message.
        ASSERT_EQ(wave_parse(c.file.data(), c.file.size(), &w), c.status)
            << wave_status_text(wave_parse(c.file.data(), c.file.size(), &w));
        EXPECT_EQ(w.frames, c.frames);
        EXPECT_EQ(w.data_runs_past_end, c.runs_past_end);
        if (c.status != WaveStatus::ok) {
            // w starts zeroed, and a refused file must leave it without a pointer to samples.
            EXPECT_EQ(w.samples, nullptr);
            continue;
        }
        // The samples are the data chunk's, whatever came before it.
        const int channels = w.channels;
        // The bound is 6 in both layouts, 3 * 2 or 6 * 1, so the whole of STEREO3 is compared. In
        // stereo i = 3 is frame 1, channel 1; in mono it is frame 3, channel 0.
        for (uint64_t i = 0; i < w.frames * static_cast<uint64_t>(channels); ++i) {
            EXPECT_EQ(wave_sample(w, i / channels, static_cast<int>(i % channels)), STEREO3[i]);
        }
    }
}

TEST(WaveReader, EveryTruncationStaysInsideTheBytes) {
    // The full file has 92 bytes: 12 of header, 12 for LIST with its pad byte, 48 for the format
    // and 20 for the data, whose samples start at byte 80.
    const Bytes full = riff({Chunk{"LIST", {1, 2, 3}}, fmt_extensible(2, 16, 1), data(STEREO3)});
    for (size_t size = 0; size <= full.size(); ++size) {
        SCOPED_TRACE(size);
        // An exact-size copy, so a read past the end is a sanitizer error.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        WaveData w{};
        // A refusal is a valid answer to a cut file. The checks below concern only the cuts that
        // are accepted.
        if (wave_parse(cut.data(), cut.size(), &w) != WaveStatus::ok) continue;
        // w.samples points into cut, so the difference is the offset of the first sample; adding 2
        // bytes per sample gives the end of what a caller may read.
        const size_t end = static_cast<size_t>(w.samples - cut.data()) +
                           static_cast<size_t>(w.frames) * 2 * static_cast<size_t>(w.channels);
        EXPECT_LE(end, cut.size());
        // The data chunk is last and has an even size, so an accepted file shorter than full must
        // lack some of its samples.
        EXPECT_EQ(w.data_runs_past_end, size < full.size());
    }
}

// ---- measures ---------------------------------------------------------------------

// Interleaved samples and the file they make, kept together so the parsed
// view stays valid.
struct Signal {
    // wave points into the buffer of file. Moving a Signal keeps that buffer, but a copy's wave
    // would still point into the original's file.
    Bytes file;
    WaveData wave{};
};

Signal stereo(const std::vector<int16_t>& interleaved) {
    Signal s;
    s.file = riff({fmt(1, 2, 44100, 16), data(interleaved)});
    // ASSERT_EQ needs a function that returns void, so a helper that returns a value has to use
    // EXPECT_EQ.
    EXPECT_EQ(wave_parse(s.file.data(), s.file.size(), &s.wave), WaveStatus::ok);
    return s;
}

// A square wave of the given amplitude: +a, -a, +a, ... in both channels.
void append_square(std::vector<int16_t>* v, int frames, int amplitude) {
    // i counts samples and i / 2 is the frame, so both channels of a frame get the same sign: 2
    // frames at amplitude 5 give 5, 5, -5, -5. A negative amplitude starts on the other sign,
    // which inverts the wave.
    for (int i = 0; i < 2 * frames; ++i)
        v->push_back(static_cast<int16_t>((i / 2) % 2 ? -amplitude : amplitude));
}

TEST(PcmCompare, IdenticalFilesAreInfiniteSnrAndTheTopOfTheSegmentalRange) {
    std::vector<int16_t> v;
    append_square(&v, 3000, 1000);
    const Signal a = stereo(v);
    CompareResult r{};
    pcm_compare(a.wave, a.wave, 0, SEG_BLOCK_FRAMES, &r);
    EXPECT_EQ(r.frames, 3000u);
    EXPECT_TRUE(std::isinf(r.snr_db) && r.snr_db > 0);
    EXPECT_EQ(r.seg_snr_db, SEG_SNR_MAX_DB);
    // The count depends on the block length: 3000 frames make two full blocks and a shorter third
    // only if SEG_BLOCK_FRAMES lies between 1000 and 1500.
    EXPECT_EQ(r.seg_blocks, 3u);  // two full blocks and a short one
    EXPECT_EQ(r.peak_diff, 0);
}

TEST(PcmCompare, ConstantErrorGivesTheAmplitudeRatio) {
    std::vector<int16_t> ref;
    append_square(&ref, 2 * SEG_BLOCK_FRAMES, 1000);
    std::vector<int16_t> test = ref;
    for (int16_t& s : test) s = static_cast<int16_t>(s + 10);
    const Signal a = stereo(ref);
    const Signal b = stereo(test);
    CompareResult r{};
    pcm_compare(a.wave, b.wave, 0, SEG_BLOCK_FRAMES, &r);
    // The signal power is 1000² and the error power 10², a ratio of 10000, which is 40 dB. Both
    // blocks have this ratio, so the segmental mean is the same.
    EXPECT_NEAR(r.snr_db, 40.0, 1e-9);
    EXPECT_NEAR(r.seg_snr_db, 40.0, 1e-9);
    EXPECT_EQ(r.seg_blocks_used, 2u);
    EXPECT_EQ(r.peak_diff, 10);
    // Every sample is off by the same 10, so the position reported must be that of the first.
    EXPECT_EQ(r.peak_frame, 0u);
    EXPECT_EQ(r.peak_channel, 0);
}

TEST(PcmCompare, SegmentalSnrClampsEachBlockAndSkipsSilentOnes) {
    constexpr int N = SEG_BLOCK_FRAMES;
    std::vector<int16_t> ref;
    std::vector<int16_t> test;
    append_square(&ref, N, 1000);  // exact: clamped down to the top
    append_square(&test, N, 1000);
    append_square(&ref, N, 1000);  // all lost: 0 dB
    append_square(&test, N, 0);
    append_square(&ref, N, 5);  // -76 dBFS: silent, skipped although all lost
    append_square(&test, N, 0);
    append_square(&ref, N, 20);  // -64 dBFS: counted, inverted: -6.02 dB
    append_square(&test, N, -20);
    append_square(&ref, N, 1000);  // inverted at 4x: -13.98 dB, clamped up to the bottom
    append_square(&test, N, -4000);
    const Signal a = stereo(ref);
    const Signal b = stereo(test);
    CompareResult r{};
    pcm_compare(a.wave, b.wave, 0, N, &r);
    EXPECT_EQ(r.seg_blocks, 5u);
    EXPECT_EQ(r.seg_blocks_used, 4u);
    const double inverted_db = 10.0 * std::log10(1.0 / 4.0);
    // The mean is taken over the four blocks used, in their order above. The inverted block has
    // signal 20² = 400 against noise 40² = 1600, hence the ratio 1/4.
    EXPECT_NEAR(r.seg_snr_db, (SEG_SNR_MAX_DB + 0.0 + inverted_db + SEG_SNR_MIN_DB) / 4, 1e-9);
    // These are squares per sample, summed over the blocks: three at 1000², one at 5² and one at
    // 20². Block length and channel count cancel in the ratio. The block skipped as silent still
    // counts here, with 25 on both sides.
    const double signal = 3e6 + 25 + 400;
    const double noise = 1e6 + 25 + 1600 + 25e6;
    EXPECT_NEAR(r.snr_db, 10.0 * std::log10(signal / noise), 1e-9);
    EXPECT_EQ(r.peak_diff, 5000);
    // The last block has the largest error, 1000 - (-4000) = 5000, in all its samples; its first
    // frame is 4 * N.
    EXPECT_EQ(r.peak_frame, 4u * N);
}

TEST(PcmCompare, PeakIsTheFirstLargestMagnitudeOnEitherChannel) {
    std::vector<int16_t> ref(2 * 1000, 0);
    // Sample indexes are 2 * frame + channel.
    ref[2 * 100] = 500;  // the reference is not silent
    std::vector<int16_t> test = ref;
    test[2 * 777 + 1] = -32768;  // ref 0: difference 32768 on channel 2
    // This later difference of 32767 is larger as a signed number but smaller in magnitude than
    // the -32768 above. A signed comparison would report frame 900.
    test[2 * 900] = 32767;
    const Signal a = stereo(ref);
    const Signal b = stereo(test);
    CompareResult r{};
    pcm_compare(a.wave, b.wave, 0, SEG_BLOCK_FRAMES, &r);
    EXPECT_EQ(r.peak_diff, 32768);
    EXPECT_EQ(r.peak_frame, 777u);
    EXPECT_EQ(r.peak_channel, 1);

    // Full scale against the opposite full scale.
    ref[2 * 777 + 1] = 32767;
    const Signal c = stereo(ref);
    pcm_compare(c.wave, b.wave, 0, SEG_BLOCK_FRAMES, &r);
    // 32767 - (-32768) = 65535 doesn't fit in 16 bits, so the difference must be formed in a wider
    // type.
    EXPECT_EQ(r.peak_diff, 65535);
}

TEST(PcmCompare, OffsetAlignsShiftedFilesOverTheirOverlap) {
    std::vector<int16_t> ref;
    uint32_t x = 12345;
    for (int i = 0; i < 2 * 5000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, and the start value is fixed, so
        // each run compares the same samples.
        x = x * 1103515245u + 12345u;
        ref.push_back(static_cast<int16_t>(x >> 16));
    }
    std::vector<int16_t> late(2 * 5, 0);  // five frames of delay
    late.insert(late.end(), ref.begin(), ref.end());
    // Cutting 2 * 3 samples removes whole frames and keeps left and right in their places.
    const std::vector<int16_t> early(ref.begin() + 2 * 3, ref.end());  // three frames missing
    const Signal a = stereo(ref);
    const Signal b = stereo(late);
    const Signal c = stereo(early);
    struct Case {
        const Signal* test;
        int64_t offset;
        uint64_t frames;
    };
    // The offset is the test frame that matches frame 0 of the reference. With -3, reference frame
    // 3 matches test frame 0, which leaves 5000 - 3 = 4997 frames in common.
    for (const Case& k : {Case{&b, 5, 5000}, Case{&c, -3, 4997}}) {
        SCOPED_TRACE(k.offset);
        CompareResult r{};
        pcm_compare(a.wave, k.test->wave, k.offset, SEG_BLOCK_FRAMES, &r);
        EXPECT_EQ(r.frames, k.frames);
        EXPECT_EQ(r.peak_diff, 0);
        EXPECT_TRUE(std::isinf(r.snr_db));
    }
    // Without the offset the delayed copy is another signal.
    CompareResult r{};
    pcm_compare(a.wave, b.wave, 0, SEG_BLOCK_FRAMES, &r);
    // Between unrelated signals of equal power the difference has about twice the power, near -3
    // dB, so the limit of 3 leaves ample room.
    EXPECT_LT(r.snr_db, 3.0);
    // An offset beyond either end leaves nothing to compare.
    for (const int64_t offset : {int64_t{5005}, int64_t{-5000}}) {
        pcm_compare(a.wave, b.wave, offset, SEG_BLOCK_FRAMES, &r);
        EXPECT_EQ(r.frames, 0u);
        EXPECT_EQ(r.seg_blocks, 0u);
    }
}

TEST(PcmCompare, SilentReferenceHasNoSnr) {
    const Signal a = stereo(std::vector<int16_t>(2 * 3000, 0));
    const Signal b = stereo(std::vector<int16_t>(2 * 3000, 3));
    CompareResult r{};
    pcm_compare(a.wave, b.wave, 0, SEG_BLOCK_FRAMES, &r);
    // With a signal power of 0 the results must be NaN, not minus infinity. The segmental value
    // has no block left to average, while the peak difference is still measured.
    EXPECT_TRUE(std::isnan(r.snr_db));
    EXPECT_TRUE(std::isnan(r.seg_snr_db));
    EXPECT_EQ(r.seg_blocks_used, 0u);
    EXPECT_EQ(r.peak_diff, 3);
}

}  // namespace

}  // namespace zlt
