#include "decoder/decode_file.h"

#include "common/bit_reader.h"
#include "common/stream_header.h"
#include "platform/files.h"

namespace {

constexpr uint32_t DEFAULT_RATE_HZ = 44100;
constexpr int DEFAULT_CHANNELS = 2;

struct Session {
    uint32_t rate_hz;
    int channels;
    uint32_t damaged_files;
};

Session g_session = {DEFAULT_RATE_HZ, DEFAULT_CHANNELS, 0};

// One reader for the whole program: its 64 KiB ring is reused for every file.
BitReader g_reader;

int64_t input_read(void* ctx, uint8_t* buffer, int64_t size) {
    return read_input(*static_cast<const int*>(ctx), buffer, size);
}

}  // namespace

uint64_t decode_file(int /*output*/, int input, double /*start_s*/, double /*duration_s*/) {
    int handle = input;
    const ByteSource source{input_read, &handle};
    reader_init(&g_reader);
    reader_fill(&g_reader, source);
    StreamHeader header;
    const HeaderStatus status = parse_stream_header(&g_reader, &header);
    if (status != HeaderStatus::ok) {
        report_header_failure(status, header);
        return 0;
    }
    g_session.rate_hz = header.SampleRate;
    g_session.channels = header.Channels;
    return 0;
}

uint32_t decode_current_rate() { return g_session.rate_hz; }
void decode_set_current_rate(uint32_t rate_hz) { g_session.rate_hz = rate_hz; }
int decode_current_channels() { return g_session.channels; }
uint32_t decode_damaged_file_count() { return g_session.damaged_files; }
void decode_reset_session() { g_session = Session{DEFAULT_RATE_HZ, DEFAULT_CHANNELS, 0}; }
