/* A client of the installed library, in C11: encodes a signal to a file
 * with a tag, decodes it back, seeks, reads the tag, and checks what it got.
 * Built against the installed header and library through pkg-config.
 * Exit status 0 when every check holds; each failed check prints a line. */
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

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "client.zlt";
    int error = 12345;

    CHECK(strcmp(zlt_version(), "1.0.0") == 0);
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
    CHECK(zlt_encoder_set_option(enc, "xtreme", NULL) == ZLT_OK);
    CHECK(zlt_encoder_set_option(enc, "nosuchoption", NULL) == ZLT_ERR_ARGUMENT);
    CHECK(zlt_encoder_set_option(enc, "kbd", "4,2") == ZLT_ERR_ARGUMENT);
    CHECK(zlt_encoder_set_length(enc, FRAMES) == ZLT_OK);
    CHECK(zlt_encoder_add_tag(enc, "Title", "C client") == ZLT_OK);
    CHECK(zlt_encoder_add_tag(enc, "Artist", "Caf\xc3\xa9") == ZLT_OK);
    CHECK(zlt_encoder_start_file(enc, path) == ZLT_OK);
    for (long done = 0; done < FRAMES;) {
        const long n = FRAMES - done < 1000 ? FRAMES - done : 1000;
        CHECK(zlt_encoder_write_s16(enc, pcm + 2 * done, n) == n);
        done += n;
    }
    CHECK(zlt_encoder_finish(enc) == ZLT_OK);
    zlt_encoder_stats stats;
    CHECK(zlt_encoder_get_stats(enc, &stats) == ZLT_OK);
    CHECK(stats.frames_in == FRAMES);
    CHECK(strcmp(stats.profile_name, "Xtreme") == 0);
    zlt_encoder_destroy(enc);

    /* Decode it whole. */
    zlt_decoder* dec = zlt_decoder_open_file(path, &error);
    CHECK(dec != NULL && error == ZLT_OK);
    if (dec == NULL) return 1;
    zlt_info info;
    CHECK(zlt_decoder_get_info(dec, &info) == ZLT_OK);
    CHECK(info.sample_rate == RATE && info.channels == 2);
    CHECK(info.length == FRAMES && info.length_exact == 1);
    CHECK(info.stream_version == 255);
    int16_t* out = malloc(sizeof(int16_t) * 2 * (FRAMES + 4096));
    long total = 0;
    for (;;) {
        const long n = zlt_decoder_read_s16(dec, out + 2 * total, 4096);
        CHECK(n >= 0);
        if (n <= 0) break;
        total += n;
    }
    CHECK(total == FRAMES);
    double err = 0.0, sig = 0.0;
    for (long i = 0; i < 2 * FRAMES; ++i) {
        const double d = (double)out[i] - pcm[i];
        err += d * d;
        sig += (double)pcm[i] * pcm[i];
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
    const long at = 70000;
    int16_t slice[2 * 2000];
    CHECK(zlt_decoder_seek(dec, at) == ZLT_OK);
    CHECK(zlt_decoder_tell(dec) == at);
    CHECK(zlt_decoder_read_s16(dec, slice, 2000) == 2000);
    CHECK(memcmp(slice, out + 2 * at, sizeof slice) == 0);
    CHECK(zlt_decoder_damaged_frames(dec) == 0);
    zlt_decoder_close(dec);

    /* Foreign data is refused with its reason. */
    static const unsigned char flac[64] = {'f', 'L', 'a', 'C'};
    CHECK(zlt_decoder_open_memory(flac, sizeof flac, &error) == NULL);
    CHECK(error == ZLT_ERR_NOT_ZLT);

    free(pcm);
    free(out);
    if (failures == 0) printf("zlt C client: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
