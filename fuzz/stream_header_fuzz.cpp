// Fuzz target: stream header recognition and parsing of every family, the
// rate peek and the display helpers, on arbitrary leading bytes. Checks the
// parser's promises: the reader stands where the family says the first
// frame begins, and the fields that bound later loops are in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/bit_reader.h"
#include "format/stream_header.h"
#include "share/player_messages.h"

namespace zlt {

namespace {

// 64 KiB: kept off the stack. Cleared per input, so a run never depends on
// bytes left in the ring by an earlier input.
BitReader g_reader;

void require(bool condition) {
    if (!condition) std::abort();
}

uint64_t first_frame_bit(const StreamHeader& h) {
    switch (h.StreamVersion) {
        case STREAM_TYPE_255: {
            const uint64_t size =
                h.HeaderSize > HEADER_255_FIXED_BYTES ? h.HeaderSize : HEADER_255_FIXED_BYTES;
            return (6 + size) * 8;
        }
        case STREAM_TYPE_SV7:
        case STREAM_TYPE_SV7_1:
            return 6 * 32 + 8;
        case 4:
            return 32 + 16;
        default:
            return 32 + 32;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The ring takes at most 64 KiB; more input would only be ignored.
    if (size > static_cast<size_t>(RING_BYTES)) size = RING_BYTES;
    std::memset(g_reader.ring, 0, sizeof g_reader.ring);
    MemorySource memory{data, static_cast<int64_t>(size), 0};
    const ByteSource source = memory_source(&memory);
    reader_init(&g_reader);
    reader_fill(&g_reader, source);
    require(reader_words_loaded(&g_reader) == size / 4);

    StreamHeader h;
    const HeaderStatus status = parse_stream_header(&g_reader, &h);
    if (status == HeaderStatus::ok) {
        require(reader_position(&g_reader) == first_frame_bit(h));
        HeaderFault fault{};
        if (validate_stream_header(h, &fault)) {
            require(h.MaxBand >= 0 && h.MaxBand <= 31);
            require(h.Channels == 1 || h.Channels == 2);
            if (h.StreamVersion == STREAM_TYPE_255) require(h.LastFrameLength <= 1152);
        } else {
            require(fault.field != nullptr);
        }
        require(h.AlbumPeak != 0 || h.TitlePeak == 0);
        if (h.StreamVersion != STREAM_TYPE_255) require(h.Channels == 2 && h.SampleRate != 0);
        (void)profile_name(h.Profile);
        require(std::strlen(encoder_version_text(h.EncoderVersion).text) < 24);
        // What the driver does after the header: a frame's worth of reads
        // and the refill check.
        const int32_t before = g_reader.word_index;
        for (int i = 0; i < 64; ++i) (void)bits(&g_reader, static_cast<uint32_t>(i % 33));
        reader_refill_if_needed(&g_reader, source, before);
    } else {
        require(status == HeaderStatus::unsupported_version || status == HeaderStatus::not_zlt ||
                status == HeaderStatus::bad_block_size);
    }
    // The identification of the same bytes, as the player peeks at them.
    zlt_probe_info probe;
    const int kind = zlt_probe(data, size < 32 ? size : 32, &probe);
    require(kind >= ZLT_PROBE_UNKNOWN && kind <= ZLT_PROBE_FOREIGN);
    require(probe.sample_rate >= -1 && probe.sample_rate <= 65535);
    require(probe.channels >= 0 && probe.channels <= 2);
    if (probe.header_valid != 0) require(status == HeaderStatus::ok && probe.supported != 0);
    return 0;
}

}  // namespace zlt
