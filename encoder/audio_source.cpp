// Audio input sources (stub bodies until the reader lands).
#include "encoder/audio_source.h"

bool audio_source_format(const char*, SourceFormat* format) {
    *format = SourceFormat{SourceKind::none, false, nullptr, nullptr};
    return false;
}
int build_coprocess_command(CoprocessCommand*, const char*, const char*) { return -1; }
int start_coprocess(Coprocess* cp, const char*, const char*) {
    *cp = Coprocess{0, -1};
    return -1;
}
// The nonzero result makes encode_one report the input and return before reading src's other
// fields, which stay untouched here.
int open_audio_source(AudioSource* src, const char*) {
    src->kind = SourceKind::none;
    return -1;
}
int open_audio_source_bytes(AudioSource* src, const ByteSource&, bool) {
    src->kind = SourceKind::none;
    return -1;
}
// A count of 0 ends encode_one's skip loop and cuts its total to the frames read so far.
int read_audio_source(AudioSource*, int, float*, const float*, int* silent) {
    *silent = 1;
    return 0;
}
void close_audio_source(AudioSource* src) { src->kind = SourceKind::none; }
// On false, encode_one keeps the input even with deleteInput set.
bool audio_source_input_deletable(const AudioSource*) { return false; }
