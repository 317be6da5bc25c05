/* Recognition is the library's (zlt_probe, which the decoder's own open
 * makes too): ID3 version 2 tags in front are looked past; the families
 * with the "ZLQ" magic are streams of that family (certain once the header
 * holds values the decoder accepts); "ZLQ" with a type byte nothing here
 * reads is claimed, so that the decoder can say so; the formats the player
 * refuses by their first bytes are never claimed; and the oldest family
 * (versions 4 to 6), which has no magic, is claimed only when its header is
 * sound and its first frames decode to exactly the lengths their length
 * fields announce. */
#include "zlt_typefind.h"

#include <string.h>
#include <zlt/zlt.h>

#define ID3V2_HEADER_BYTES 10
/* Tags in a row looked past before giving up (as the decoder does). */
#define ID3V2_MAX_TAGS 64
/* The bytes a header check needs. */
#define HEADER_BYTES 32

#define CODEC_DELAY_SAMPLES 481
/* Frames of an old stream decoded to check it. */
#define CHECKED_FRAMES 3

static void suggest(GstTypeFind* tf, guint probability, int version, int rate, int channels) {
    GstCaps* caps =
        gst_caps_new_simple(ZLT_MEDIA_TYPE, "stream-version", G_TYPE_INT, version, NULL);
    if (rate > 0)
        gst_caps_set_simple(caps, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT, channels, NULL);
    gst_type_find_suggest(tf, probability, caps);
    gst_caps_unref(caps);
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

/* Versions 4 to 6: the library decodes the first frames; frames carry
 * 20-bit length fields, so a decode that reports no damage is strong
 * evidence. The last frame of versions 4 and 5 is decoded differently: only
 * the frames before it are checked. */
static void find_old(GstTypeFind* tf, guint64 offset, int version) {
    guint size = 0;
    const guint8* data = peek_up_to(tf, offset, 16384, &size);
    if (data == NULL) return;
    int error = 0;
    zlt_decoder* d = zlt_decoder_open_memory(data, size, &error);
    if (d == NULL) return;
    zlt_info info;
    const int64_t frames = zlt_decoder_get_info(d, &info) == ZLT_OK ? info.frame_count : 0;
    const int64_t checked = frames > CHECKED_FRAMES ? CHECKED_FRAMES : frames - 1;
    gboolean sound = FALSE;
    if (checked > 0) {
        const int64_t want = checked * ZLT_FRAME_SAMPLES - CODEC_DELAY_SAMPLES;
        gint16* pcm = g_new(gint16, (gsize)want * 2);
        const int64_t got = zlt_decoder_read_s16(d, pcm, want);
        sound = got == want && zlt_decoder_damaged_frames(d) == 0;
        g_free(pcm);
    }
    zlt_decoder_close(d);
    if (sound) suggest(tf, GST_TYPE_FIND_LIKELY, version, 44100, 2);
}

static void zlt_type_find(GstTypeFind* tf, gpointer user_data) {
    (void)user_data;
    guint64 offset = 0;
    zlt_probe_info probe;
    for (int tags = 0;; ++tags) {
        const guint8* whole = gst_type_find_peek(tf, offset, ID3V2_HEADER_BYTES);
        const guint8* b = whole != NULL ? whole : gst_type_find_peek(tf, offset, 4);
        if (b == NULL) return;
        if (zlt_probe(b, whole != NULL ? ID3V2_HEADER_BYTES : 4, &probe) != ZLT_PROBE_ID3V2) break;
        if (probe.id3v2_bytes == 0 || tags >= ID3V2_MAX_TAGS) return;
        offset += (guint64)probe.id3v2_bytes;
    }

    /* The header, when the data reaches that far. */
    const guint8* header = gst_type_find_peek(tf, offset, HEADER_BYTES);
    if (header != NULL) (void)zlt_probe(header, HEADER_BYTES, &probe);
    if (probe.kind != ZLT_PROBE_STREAM) return;
    const int version = probe.stream_version;
    if (version >= 4 && version <= 6) {
        if (header != NULL && probe.header_valid) find_old(tf, offset, version);
    } else if (!probe.supported) {
        suggest(tf, GST_TYPE_FIND_LIKELY, version, 0, 0);
    } else if (header == NULL) {
        suggest(tf, GST_TYPE_FIND_LIKELY, version, 0, 0);
    } else if (probe.header_valid) {
        suggest(tf, GST_TYPE_FIND_MAXIMUM, version, probe.sample_rate, probe.channels);
    } else {
        suggest(tf, GST_TYPE_FIND_POSSIBLE, version, 0, 0);
    }
}

gboolean zlt_typefind_register(GstPlugin* plugin) {
    GstCaps* caps = gst_caps_new_empty_simple(ZLT_MEDIA_TYPE);
    const gboolean ok = gst_type_find_register(plugin, ZLT_MEDIA_TYPE, GST_RANK_PRIMARY,
                                               zlt_type_find, "zlt,zlq,zlx", caps, NULL, NULL);
    gst_caps_unref(caps);
    return ok;
}
