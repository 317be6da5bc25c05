/* Recognition follows the player's: ID3 version 2 tags in front are looked
 * past; "ZLQ" with the type byte 255, 7 or 23 is a stream of that family
 * (certain once its header holds values a decoder accepts); "ZLQ" with
 * another type byte is a stream of a version nothing here reads (claimed, so
 * that the decoder can say so); the formats the player refuses by their
 * first bytes are never claimed; and the oldest family (versions 4 to 6),
 * which has no magic, is claimed only when its header is sound and its
 * first frames decode to exactly the lengths their length fields announce. */
#include "zlt_typefind.h"

#include <string.h>
#include <zlt/zlt.h>

#define ID3V2_HEADER_BYTES 10
#define ID3V2_FOOTER_BYTES 10
#define ID3V2_FOOTER_FLAG 0x10
/* Tags in a row looked past before giving up (as the decoder does). */
#define ID3V2_MAX_TAGS 64

#define TYPE_255 255
#define TYPE_SV7 7
#define TYPE_SV7_1 23
#define FRAME_SAMPLES 1152
#define CODEC_DELAY_SAMPLES 481
/* Frames of an old stream decoded to check it. */
#define CHECKED_FRAMES 3

typedef struct {
    guint8 bytes[4];
    guint length;
} Magic;

/* The first bytes of the formats the player names and refuses: LPAC, DTS,
 * szip, Monkey's Audio, RKAU, Shorten, ADIF, FLAC, RIFF WAVE, Ogg, MPEG
 * system streams, Windows Media (ASF), RealAudio, AC-3. */
static const Magic FOREIGN[] = {
    {{'L', 'P', 'A', 'C'}, 4}, {{0x7F, 0xFE, 0x80, 0x01}, 4}, {{'S', 'Z', 0x0A, 0x04}, 4},
    {{'M', 'A', 'C', ' '}, 4}, {{'R', 'K', 'A', '7'}, 4},     {{'a', 'j', 'k', 'g'}, 4},
    {{'A', 'D', 'I', 'F'}, 4}, {{'f', 'L', 'a', 'C'}, 4},     {{'R', 'I', 'F', 'F'}, 4},
    {{'O', 'g', 'g', 'S'}, 4}, {{0x00, 0x00, 0x01, 0xBA}, 4}, {{0x30, 0x26, 0xB2, 0x75}, 4},
    {{'.', 'r', 'a', 'y'}, 4}, {{0x0B, 0x77, 0, 0}, 2},
};

static gboolean is_foreign(const guint8* b) {
    for (gsize i = 0; i < G_N_ELEMENTS(FOREIGN); ++i) {
        if (memcmp(b, FOREIGN[i].bytes, FOREIGN[i].length) == 0) return TRUE;
    }
    /* MPEG audio frame sync with the layer bits of layer 1, 2 or 3. */
    if (b[0] == 0xFF) {
        const guint8 layer = b[1] & 0xE6;
        return layer == 0xE6 || layer == 0xE4 || layer == 0xE2;
    }
    return FALSE;
}

/* Length of the ID3v2 tag whose header is at b (header, 28-bit syncsafe
 * size in bytes 6..9, footer when flagged); 0 when a size byte has its top
 * bit set (no valid tag). */
static guint64 id3v2_length(const guint8* b) {
    guint64 size = 0;
    for (int i = 6; i < 10; ++i) {
        if (b[i] & 0x80) return 0;
        size = size << 7 | b[i];
    }
    guint64 length = ID3V2_HEADER_BYTES + size;
    if (b[5] & ID3V2_FOOTER_FLAG) length += ID3V2_FOOTER_BYTES;
    return length;
}

static void suggest(GstTypeFind* tf, guint probability, int version, int rate, int channels) {
    GstCaps* caps =
        gst_caps_new_simple(ZLT_MEDIA_TYPE, "stream-version", G_TYPE_INT, version, NULL);
    if (rate > 0)
        gst_caps_set_simple(caps, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, NULL);
    gst_type_find_suggest(tf, probability, caps);
    gst_caps_unref(caps);
}

/* Type 255 (big-endian fields): MaxBand in bits 15..10 of bytes 20..21,
 * Channels at 24, SampleRate at 28..29, LastFrameLength at 22..23. */
static void find_255(GstTypeFind* tf, const guint8* h) {
    if (h == NULL) {
        suggest(tf, GST_TYPE_FIND_LIKELY, TYPE_255, 0, 0);
        return;
    }
    const guint max_band = GST_READ_UINT16_BE(h + 20) >> 10;
    const guint last = GST_READ_UINT16_BE(h + 22);
    const guint channels = h[24];
    const guint rate = GST_READ_UINT16_BE(h + 28);
    if (max_band <= 31 && (channels == 1 || channels == 2) && rate != 0 && last >= 1 &&
        last <= FRAME_SAMPLES)
        suggest(tf, GST_TYPE_FIND_MAXIMUM, TYPE_255, (int)rate, (int)channels);
    else
        suggest(tf, GST_TYPE_FIND_POSSIBLE, TYPE_255, 0, 0);
}

/* Version 7 (little-endian words): word 2 holds MaxBand in bits 29..24 and
 * the rate index in bits 17..16. */
static void find_sv7(GstTypeFind* tf, const guint8* h, int version) {
    static const int RATES[4] = {44100, 48000, 37800, 32000};
    if (h == NULL) {
        suggest(tf, GST_TYPE_FIND_LIKELY, version, 0, 0);
        return;
    }
    const guint32 w2 = GST_READ_UINT32_LE(h + 8);
    const guint max_band = (w2 >> 24) & 63;
    if (max_band <= 31)
        suggest(tf, GST_TYPE_FIND_MAXIMUM, version, RATES[(w2 >> 16) & 3], 2);
    else
        suggest(tf, GST_TYPE_FIND_POSSIBLE, version, 0, 0);
}

/* The bytes from offset on, as many as can be had up to max_bytes. */
static const guint8* peek_up_to(GstTypeFind* tf, guint64 offset, guint max_bytes, guint* got) {
    static const guint SIZES[] = {16384, 4096, 1024};
    for (gsize i = 0; i < G_N_ELEMENTS(SIZES); ++i) {
        if (SIZES[i] > max_bytes) continue;
        const guint8* p = gst_type_find_peek(tf, offset, SIZES[i]);
        if (p != NULL) {
            *got = SIZES[i];
            return p;
        }
    }
    const guint64 length = gst_type_find_get_length(tf);
    if (length > offset && length - offset < 1024) {
        const guint n = (guint)(length - offset);
        const guint8* p = gst_type_find_peek(tf, offset, n);
        if (p != NULL) {
            *got = n;
            return p;
        }
    }
    return NULL;
}

/* Versions 4 to 6: word 0 holds the version in bits 20..11 and the block
 * size (always 1) in bits 5..0; the frame count follows (16 bits for
 * version 4, 32 for 5 and 6). Frames carry 20-bit length fields, so a
 * decode of the first frames that reports no damage is strong evidence. */
static void find_old(GstTypeFind* tf, guint64 offset, const guint8* h) {
    const guint32 w0 = GST_READ_UINT32_LE(h);
    const guint version = (w0 >> 11) & 0x3FF;
    if (version < 4 || version > 6 || (w0 & 0x3F) != 1) return;
    const guint32 w1 = GST_READ_UINT32_LE(h + 4);
    const guint32 frames = version == 4 ? w1 >> 16 : w1;
    /* The last frame of versions 4 and 5 is decoded differently: only the
     * frames before it are checked. */
    const guint checked = frames > CHECKED_FRAMES ? CHECKED_FRAMES : frames - 1;
    if (frames == 0 || checked == 0) return;

    guint size = 0;
    const guint8* data = peek_up_to(tf, offset, 16384, &size);
    if (data == NULL) return;
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_memory(data, size, &error);
    if (d == NULL) return;
    const long want = (long)checked * FRAME_SAMPLES - CODEC_DELAY_SAMPLES;
    gint16* pcm = g_new(gint16, (gsize)want * 2);
    const long got = zlt_decoder_read_s16(d, pcm, want);
    const gboolean sound = got == want && zlt_decoder_damaged_frames(d) == 0;
    g_free(pcm);
    zlt_decoder_close(d);
    if (sound) suggest(tf, GST_TYPE_FIND_LIKELY, (int)version, 44100, 2);
}

static void zlt_type_find(GstTypeFind* tf, gpointer user_data) {
    (void)user_data;
    guint64 offset = 0;
    const guint8* b = NULL;
    for (int tags = 0;; ++tags) {
        const guint8* whole = gst_type_find_peek(tf, offset, ID3V2_HEADER_BYTES);
        b = whole != NULL ? whole : gst_type_find_peek(tf, offset, 4);
        if (b == NULL) return;
        if (!(b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] >= 1 && b[3] <= 4)) break;
        const guint64 length = whole != NULL ? id3v2_length(whole) : 0;
        if (length == 0 || tags >= ID3V2_MAX_TAGS) return;
        offset += length;
    }

    /* The header, when the data reaches that far (32 bytes for type 255,
     * 28 for version 7). */
    const guint8* header = gst_type_find_peek(tf, offset, 32);
    if (b[0] == 'Z' && b[1] == 'L' && b[2] == 'Q') {
        if (b[3] == TYPE_255)
            find_255(tf, header);
        else if (b[3] == TYPE_SV7 || b[3] == TYPE_SV7_1)
            find_sv7(tf, header, b[3]);
        else
            suggest(tf, GST_TYPE_FIND_LIKELY, b[3], 0, 0);
        return;
    }
    if (is_foreign(b) || header == NULL) return;
    find_old(tf, offset, header);
}

gboolean zlt_typefind_register(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_new_empty_simple(ZLT_MEDIA_TYPE);
    const gboolean ok = gst_type_find_register(plugin, ZLT_MEDIA_TYPE, GST_RANK_PRIMARY,
                                               zlt_type_find, "zlt,zlq,zlx", caps, NULL, NULL);
    gst_caps_unref(caps);
    return ok;
}
