/* zlt_to_raw: decodes a ZLT stream to raw 16-bit PCM (interleaved, the
 * machine's byte order) on standard output.
 * usage: zlt_to_raw IN.zlt > OUT.raw
 * Build: cc -o zlt_to_raw zlt_to_raw.c $(pkg-config --cflags --libs zlt) */
#include <stdio.h>
#include <zlt/zlt.h>

int main(int argc, char** argv) {
    int error = 0;
    zlt_decoder* d = argc == 2 ? zlt_decoder_open_file(argv[1], &error) : NULL;
    if (d == NULL) {
        fprintf(stderr, "zlt_to_raw: %s\n",
                argc == 2 ? zlt_strerror(error) : "usage: zlt_to_raw IN.zlt");
        return 2;
    }
    zlt_info info;
    zlt_decoder_get_info(d, &info);
    fprintf(stderr, "%d Hz, %d channels, %lld sample frames\n", (int)info.sample_rate,
            info.channels, (long long)info.length);
    int16_t pcm[4096 * ZLT_MAX_CHANNELS];
    int64_t n;
    int damaged = 0;
    while ((n = zlt_decoder_read_s16(d, pcm, 4096)) != 0) {
        if (n == ZLT_ERR_DAMAGED) {
            damaged = 1;
            continue;
        }                 /* reported; goes on after it */
        if (n < 0) break; /* the file could not be read */
        fwrite(pcm, sizeof pcm[0] * (size_t)info.channels, (size_t)n, stdout);
    }
    zlt_decoder_close(d);
    return n < 0 ? 1 : damaged;
}
