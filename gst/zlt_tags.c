#include "zlt_tags.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How an item's value becomes a tag. */
typedef enum {
    ITEM_TEXT,      /* the value as it stands */
    ITEM_DATE,      /* "2003", "2003-05", "2003-05-01" (ISO 8601) */
    ITEM_NUMBER_OF, /* "3" or "3/12": a number and a count */
} ItemKind;

typedef struct {
    const char* key;       /* the APE key zltcoder writes */
    const char* tag;       /* the GStreamer tag (the number's, for ITEM_NUMBER_OF) */
    const char* count_tag; /* ITEM_NUMBER_OF: the count's tag */
    ItemKind kind;
} ItemMap;

/* Both directions. Keys are compared without regard to case when read: APE
 * keys are case-insensitive, and taggers differ in their spelling. */
static const ItemMap ITEMS[] = {
    {"Title", GST_TAG_TITLE, NULL, ITEM_TEXT},
    {"Artist", GST_TAG_ARTIST, NULL, ITEM_TEXT},
    {"Album", GST_TAG_ALBUM, NULL, ITEM_TEXT},
    {"Year", GST_TAG_DATE_TIME, NULL, ITEM_DATE},
    {"Comment", GST_TAG_COMMENT, NULL, ITEM_TEXT},
    {"Track", GST_TAG_TRACK_NUMBER, GST_TAG_TRACK_COUNT, ITEM_NUMBER_OF},
    {"Genre", GST_TAG_GENRE, NULL, ITEM_TEXT},
    {"Composer", GST_TAG_COMPOSER, NULL, ITEM_TEXT},
    {"Conductor", GST_TAG_CONDUCTOR, NULL, ITEM_TEXT},
    {"Publisher", GST_TAG_PUBLISHER, NULL, ITEM_TEXT},
    {"Copyright", GST_TAG_COPYRIGHT, NULL, ITEM_TEXT},
    {"ISRC", GST_TAG_ISRC, NULL, ITEM_TEXT},
    {"Album Artist", GST_TAG_ALBUM_ARTIST, NULL, ITEM_TEXT},
    {"Disc", GST_TAG_ALBUM_VOLUME_NUMBER, GST_TAG_ALBUM_VOLUME_COUNT, ITEM_NUMBER_OF},
};

/* Replay gain items of APE tags ("-6.20 dB", "0.912345"). */
typedef struct {
    const char* key;
    const char* tag;
} GainItem;

static const GainItem GAIN_ITEMS[] = {
    {"REPLAYGAIN_TRACK_GAIN", GST_TAG_TRACK_GAIN},
    {"REPLAYGAIN_TRACK_PEAK", GST_TAG_TRACK_PEAK},
    {"REPLAYGAIN_ALBUM_GAIN", GST_TAG_ALBUM_GAIN},
    {"REPLAYGAIN_ALBUM_PEAK", GST_TAG_ALBUM_PEAK},
};

/* The leading unsigned decimal number of text (blanks before it allowed),
 * or 0 when there is none; *end is set past it. */
static guint leading_number(const char* text, const char** end) {
    guint64 v = 0;
    const char* p = text;
    while (*p == ' ') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (guint64)(*p - '0');
        if (v > G_MAXINT) v = G_MAXINT;
        ++p;
    }
    *end = p;
    return p == digits ? 0 : (guint)v;
}

static void add_item(GstTagList* list, const ItemMap* m, const char* value) {
    switch (m->kind) {
        case ITEM_TEXT:
            gst_tag_list_add(list, GST_TAG_MERGE_APPEND, m->tag, value, NULL);
            break;
        case ITEM_DATE: {
            GstDateTime* date = gst_date_time_new_from_iso8601_string(value);
            if (date != NULL) {
                gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, m->tag, date, NULL);
                gst_date_time_unref(date);
            }
            break;
        }
        case ITEM_NUMBER_OF: {
            const char* end = NULL;
            const guint number = leading_number(value, &end);
            if (number > 0) gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, m->tag, number, NULL);
            if (*end == '/') {
                const guint count = leading_number(end + 1, &end);
                if (count > 0)
                    gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, m->count_tag, count, NULL);
            }
            break;
        }
    }
}

/* A gain or peak item's number (a C-locale decimal, a unit may follow). */
static gboolean gain_value(const char* text, gdouble* out) {
    gchar* end = NULL;
    const gdouble v = g_ascii_strtod(text, &end);
    if (end == text || !isfinite(v)) return FALSE;
    *out = v;
    return TRUE;
}

GstTagList* zlt_tags_from_decoder(zlt_decoder* decoder, const zlt_info* info) {
    GstTagList* list = gst_tag_list_new_empty();
    gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, "ZLT", NULL);
    if (info->bitrate > 0.0 && info->bitrate * 1000.0 < (gdouble)G_MAXUINT)
        gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_NOMINAL_BITRATE,
                         (guint)(info->bitrate * 1000.0 + 0.5), NULL);

    /* The header's replay gain: a gain of 0 is what encoders write when they
     * measured nothing; a peak counts when the encoder stored it (versions 4
     * to 6 and an estimated version-7 peak do not). Album values count only
     * with an album gain: a missing album peak stands in for the title's. */
    if (info->title_gain != 0)
        gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_GAIN, info->title_gain / 100.0,
                         NULL);
    if (info->title_peak != 0 && info->peak_known)
        gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_TRACK_PEAK,
                         info->title_peak / 32768.0, NULL);
    if (info->album_gain != 0) {
        gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_ALBUM_GAIN, info->album_gain / 100.0,
                         NULL);
        if (info->album_peak != 0 && info->peak_known)
            gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_ALBUM_PEAK,
                             info->album_peak / 32768.0, NULL);
    }

    const int count = zlt_decoder_tag_count(decoder);
    for (int i = 0; i < count; ++i) {
        const char* key = NULL;
        const char* value = NULL;
        if (zlt_decoder_tag(decoder, i, &key, &value) != ZLT_OK || key == NULL || value == NULL ||
            value[0] == '\0')
            continue;
        /* The library gives UTF-8; a tag written by another program may still
         * hold bytes that are none, and GStreamer's tags must be UTF-8. */
        if (!g_utf8_validate(value, -1, NULL)) continue;
        for (gsize m = 0; m < G_N_ELEMENTS(ITEMS); ++m) {
            if (g_ascii_strcasecmp(key, ITEMS[m].key) == 0) add_item(list, &ITEMS[m], value);
        }
        for (gsize g = 0; g < G_N_ELEMENTS(GAIN_ITEMS); ++g) {
            gdouble v = 0.0;
            if (g_ascii_strcasecmp(key, GAIN_ITEMS[g].key) == 0 && gain_value(value, &v))
                gst_tag_list_add(list, GST_TAG_MERGE_KEEP, GAIN_ITEMS[g].tag, v, NULL);
        }
    }
    return list;
}

/* The tag's value as an item text, or NULL; the caller frees it. */
static gchar* item_text(const GstTagList* list, const ItemMap* m) {
    switch (m->kind) {
        case ITEM_TEXT: {
            /* Several values (two artists) go in as one text, as the APE tag
             * has a single value per key in zltcoder's items. */
            gchar* joined = NULL;
            const guint n = gst_tag_list_get_tag_size(list, m->tag);
            for (guint i = 0; i < n; ++i) {
                const gchar* v = NULL;
                if (!gst_tag_list_peek_string_index(list, m->tag, i, &v) || v == NULL ||
                    v[0] == '\0')
                    continue;
                gchar* next = joined == NULL ? g_strdup(v) : g_strconcat(joined, "; ", v, NULL);
                g_free(joined);
                joined = next;
            }
            return joined;
        }
        case ITEM_DATE: {
            GstDateTime* date = NULL;
            if (gst_tag_list_get_date_time(list, m->tag, &date)) {
                /* At most the day: the item holds a date, not a time. */
                gchar* text = NULL;
                if (gst_date_time_has_day(date))
                    text =
                        g_strdup_printf("%04d-%02d-%02d", gst_date_time_get_year(date),
                                        gst_date_time_get_month(date), gst_date_time_get_day(date));
                else if (gst_date_time_has_month(date))
                    text = g_strdup_printf("%04d-%02d", gst_date_time_get_year(date),
                                           gst_date_time_get_month(date));
                else if (gst_date_time_has_year(date))
                    text = g_strdup_printf("%04d", gst_date_time_get_year(date));
                gst_date_time_unref(date);
                return text;
            }
            GDate* day = NULL;
            if (gst_tag_list_get_date(list, GST_TAG_DATE, &day)) {
                gchar* text = NULL;
                if (g_date_valid(day))
                    text = g_strdup_printf("%04d-%02d-%02d", g_date_get_year(day),
                                           g_date_get_month(day), g_date_get_day(day));
                g_date_free(day);
                return text;
            }
            return NULL;
        }
        case ITEM_NUMBER_OF: {
            guint number = 0;
            guint count = 0;
            if (!gst_tag_list_get_uint(list, m->tag, &number) || number == 0) return NULL;
            if (gst_tag_list_get_uint(list, m->count_tag, &count) && count > 0)
                return g_strdup_printf("%u/%u", number, count);
            return g_strdup_printf("%u", number);
        }
    }
    return NULL;
}

guint zlt_tags_to_encoder(const GstTagList* list, zlt_encoder* encoder) {
    guint added = 0;
    if (list == NULL) return 0;
    for (gsize m = 0; m < G_N_ELEMENTS(ITEMS); ++m) {
        gchar* text = item_text(list, &ITEMS[m]);
        if (text == NULL) continue;
        if (zlt_encoder_add_tag(encoder, ITEMS[m].key, text) == ZLT_OK) ++added;
        g_free(text);
    }
    return added;
}
