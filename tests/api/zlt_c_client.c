/* A client of the installed library, in C11: encodes a signal to a file
 * with a tag (typed settings, a progress callback), identifies and decodes
 * it back through callbacks with a report callback, seeks, reads the tag,
 * and checks what it got. Built against the installed header and library
 * through pkg-config. Exit status 0 when every check holds; each failed
 * check prints a line. */
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlt/zlt.h>

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

enum { RATE = 44100, FRAMES = 3 * RATE + 777 };

/* The progress callback: counts the calls and checks they come in order. */
typedef struct {
    int calls;
    int64_t last_coded;
    int in_order;
} Progress;

static void on_progress(void* user, const zlt_encoder_stats* stats) {
    Progress* p = user;
    ++p->calls;
    if (stats->frames_coded <= p->last_coded || stats->length != FRAMES) p->in_order = 0;
    p->last_coded = stats->frames_coded;
}

/* A source over a stdio file, and a report callback that counts. */
static int64_t file_read(void* user, void* buffer, size_t size) {
    const size_t got = fread(buffer, 1, size, user);
    return got == 0 && ferror(user) ? -1 : (int64_t)got;
}

static int file_seek(void* user, int64_t offset, int whence) {
    return fseek(user, (long)offset, whence) == 0 ? 0 : -1;
}

static int64_t file_tell(void* user) {
    return ftell(user);
}

static void count_report(void* user, const zlt_report* report) {
    (void)report;
    ++*(int*)user;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "client.zlt";
    int error = 12345;

    CHECK(strcmp(zlt_version(), "2.0.0") == 0);
    CHECK(ZLT_VERSION_MAJOR == 2);
    CHECK(strcmp(zlt_strerror(ZLT_ERR_NOT_ZLT), "not a ZLT stream") == 0);

    /* Encode three seconds of a stereo chord. */
    int16_t* pcm = malloc(sizeof(int16_t) * 2 * FRAMES);
    for (long i = 0; i < FRAMES; ++i) {
        const double t = (double)i / RATE;
        pcm[2 * i] = (int16_t)(8000.0 * sin(2.0 * 3.141592653589793 * 440.0 * t));
        pcm[2 * i + 1] = (int16_t)(6000.0 * sin(2.0 * 3.141592653589793 * 660.0 * t));
    }
    zlt_encoder* enc = zlt_encoder_create(RATE, 2, &error);
    CHECK(enc != NULL && error == ZLT_OK);
    CHECK(zlt_encoder_set_profile(enc, ZLT_PROFILE_XTREME) == ZLT_OK);
    CHECK(zlt_encoder_set_option(enc, "nosuchoption", NULL) == ZLT_ERR_ARGUMENT);
    CHECK(zlt_encoder_set_option(enc, "kbd", "4,2") == ZLT_ERR_ARGUMENT);
    const double scale[2] = {0.9, 0.8};
    CHECK(zlt_encoder_set_params(enc, ZLT_PARAM_SCALE, scale, 2) == ZLT_OK);
    CHECK(zlt_encoder_set_param(enc, ZLT_PARAM_SCALE, 1001.0) == ZLT_ERR_ARGUMENT);
    double got_scale[2] = {0.0, 0.0};
    CHECK(zlt_encoder_get_param(enc, ZLT_PARAM_SCALE, got_scale, 2) == 2);
    CHECK(fabs(got_scale[0] - 0.9) < 1e-6 && fabs(got_scale[1] - 0.8) < 1e-6);
    CHECK(zlt_encoder_set_length(enc, FRAMES) == ZLT_OK);
    Progress progress = {0, 0, 1};
    CHECK(zlt_encoder_set_progress(enc, on_progress, &progress) == ZLT_OK);
    CHECK(zlt_encoder_add_tag(enc, "Title", "C client") == ZLT_OK);
    CHECK(zlt_encoder_add_tag(enc, "Artist", "Caf\xc3\xa9") == ZLT_OK);
    CHECK(zlt_encoder_start_file(enc, path) == ZLT_OK);
    for (int64_t done = 0; done < FRAMES;) {
        const int64_t n = FRAMES - done < 1000 ? FRAMES - done : 1000;
        CHECK(zlt_encoder_write_s16(enc, pcm + 2 * done, n) == n);
        done += n;
    }
    CHECK(zlt_encoder_finish(enc) == ZLT_OK);
    zlt_encoder_stats stats;
    CHECK(zlt_encoder_get_stats(enc, &stats) == ZLT_OK);
    CHECK(stats.frames_in == FRAMES);
    CHECK(strcmp(stats.profile_name, "Xtreme") == 0);
    CHECK(stats.profile == ZLT_PROFILE_XTREME);
    CHECK(progress.calls == (int)stats.frames_coded && progress.in_order);
    CHECK(stats.tag_bytes > 0);
    zlt_encoder_destroy(enc);

    /* What the first bytes say, then the whole decode through callbacks. */
    FILE* f = fopen(path, "rb");
    CHECK(f != NULL);
    if (f == NULL) return 1;
    unsigned char head[32];
    CHECK(fread(head, 1, sizeof head, f) == sizeof head);
    zlt_probe_info probe;
    CHECK(zlt_probe(head, sizeof head, &probe) == ZLT_PROBE_STREAM);
    CHECK(probe.stream_version == 255 && probe.supported && probe.header_valid);
    CHECK(probe.sample_rate == RATE && probe.channels == 2);
    CHECK(zlt_probe(head, 3, &probe) == ZLT_PROBE_STREAM && !probe.header_valid);
    rewind(f);
    const zlt_io io = {file_read, NULL, file_seek, file_tell};
    int reports = 0;
    zlt_decoder* dec = zlt_decoder_open_callbacks(&io, f, count_report, &reports, &error);
    CHECK(dec != NULL && error == ZLT_OK);
    if (dec == NULL) return 1;
    zlt_info info;
    CHECK(zlt_decoder_get_info(dec, &info) == ZLT_OK);
    CHECK(info.sample_rate == RATE && info.channels == 2);
    CHECK(info.length == FRAMES && info.length_exact == 1);
    CHECK(info.stream_version == 255);
    int16_t* out = malloc(sizeof(int16_t) * 2 * (FRAMES + 4096));
    int64_t total = 0;
    for (;;) {
        const int64_t n = zlt_decoder_read_s16(dec, out + 2 * total, 4096);
        CHECK(n >= 0);
        if (n <= 0) break;
        total += n;
    }
    CHECK(total == FRAMES);
    double err = 0.0, sig = 0.0;
    for (int64_t i = 0; i < 2 * FRAMES; ++i) {
        /* The input as the encoder's scale left it. */
        const double ref = pcm[i] * scale[i % 2];
        const double d = (double)out[i] - ref;
        err += d * d;
        sig += ref * ref;
    }
    CHECK(10.0 * log10(sig / (err + 1.0)) > 15.0);

    /* The tag, as written. */
    CHECK(zlt_decoder_tag_count(dec) == 2);
    int found = 0;
    for (int i = 0; i < zlt_decoder_tag_count(dec); ++i) {
        const char *key, *value;
        CHECK(zlt_decoder_tag(dec, i, &key, &value) == ZLT_OK);
        if (strcmp(key, "Title") == 0 && strcmp(value, "C client") == 0) ++found;
        if (strcmp(key, "Artist") == 0 && strcmp(value, "Caf\xc3\xa9") == 0) ++found;
    }
    CHECK(found == 2);

    /* A seek back gives the same samples as the whole decode from there. */
    const int64_t at = 70000;
    int16_t slice[2 * 2000];
    CHECK(zlt_decoder_seek(dec, at) == ZLT_OK);
    CHECK(zlt_decoder_tell(dec) == at);
    CHECK(zlt_decoder_read_s16(dec, slice, 2000) == 2000);
    CHECK(memcmp(slice, out + 2 * at, sizeof slice) == 0);
    CHECK(zlt_decoder_damaged_frames(dec) == 0 && reports == 0);
    zlt_decoder_close(dec);
    fclose(f);

    /* A player's calls: the file by path with the system's reason, tags by
     * key, seconds, replay gain. */
    int system_error = -1;
    dec = zlt_decoder_open_file_errno(path, &error, &system_error);
    CHECK(dec != NULL && error == ZLT_OK && system_error == 0);
    if (dec == NULL) return 1;
    CHECK(zlt_decoder_seekable(dec) == 1);
    CHECK(zlt_decoder_tag_get(dec, "artist") != NULL &&
          strcmp(zlt_decoder_tag_get(dec, "artist"), "Caf\xc3\xa9") == 0);
    CHECK(zlt_decoder_length_seconds(dec) == (double)FRAMES / RATE);
    CHECK(zlt_decoder_seek_seconds(dec, (double)at / RATE) == ZLT_OK);
    CHECK(zlt_decoder_tell(dec) == at && zlt_decoder_tell_seconds(dec) == (double)at / RATE);
    CHECK(zlt_decoder_set_replay_gain(dec, ZLT_GAIN_TRACK, 0.0, 1) == ZLT_OK);
    zlt_level level;
    CHECK(zlt_decoder_get_level(dec, &level) == ZLT_OK && level.volume == 1.0);
    CHECK(zlt_decoder_read_s16(dec, slice, 2000) == 2000);
    zlt_decoder_close(dec);
    CHECK(zlt_decoder_open_file_errno("/nonexistent/a.zlt", &error, &system_error) == NULL);
    CHECK(error == ZLT_ERR_IO && system_error == ENOENT);

    /* Foreign data is refused with its reason. */
    static const unsigned char flac[64] = {'f', 'L', 'a', 'C'};
    CHECK(zlt_decoder_open_memory(flac, sizeof flac, &error) == NULL);
    CHECK(error == ZLT_ERR_NOT_ZLT);
    CHECK(zlt_probe(flac, sizeof flac, &probe) == ZLT_PROBE_FOREIGN);
    CHECK(strcmp(probe.foreign_name, "FLAC") == 0);

    free(pcm);
    free(out);
    if (failures == 0) printf("zlt C client: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
