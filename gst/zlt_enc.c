/* zltenc: GstAudioEncoder on the library's encoder.
 *
 * The library writes the stream through callbacks: every byte it writes at
 * the end of the output is held until the frame it belongs to is complete,
 * then handed to the base class with the samples the new frames stand for.
 * When it finishes it rewrites the header's frame count and last-frame
 * length (seek to the header, write, seek back to the end) and appends the
 * APE tag. A seek becomes a byte-format segment event downstream, after
 * which the patched bytes are pushed as they are written, as the encoders
 * that ship with GStreamer rewrite their headers; it is refused (and the
 * header stays as for a pipe) unless downstream answers the seeking query
 * as seekable in bytes.
 *
 * The length is never given to the library in advance: it would drop the
 * samples beyond a length that upstream only estimated.
 */
#include "zlt_enc.h"

#include <gst/audio/audio.h>
#include <gst/tag/tag.h>
#include <limits.h>
#include <stdio.h>
#include <zlt/zlt.h>

#include "zlt_tags.h"
#include "zlt_typefind.h"

GST_DEBUG_CATEGORY_STATIC(zlt_enc_debug);
#define GST_CAT_DEFAULT zlt_enc_debug

#define FRAME_SAMPLES 1152
#define TYPE_255 255

#define DEFAULT_PROFILE GST_ZLT_ENC_PROFILE_STANDARD
#define DEFAULT_QUALITY -1.0

enum {
    PROP_0,
    PROP_PROFILE,
    PROP_QUALITY,
};

struct _GstZltEnc {
    GstAudioEncoder parent;

    /* Properties, under the object lock; read when a stream starts. */
    GstZltEncProfile profile;
    gdouble quality; /* < 0: the profile's */

    /* The stream, under the base class's stream lock. */
    zlt_encoder* encoder;
    long rate;
    int channels;
    gboolean float_input;
    /* A flush came: downstream dropped (a file sink truncated) the stream;
     * the next samples begin a new one. */
    gboolean restart;
    /* Bytes written at the end, not yet pushed (its room is kept, so that a
     * frame's writes allocate nothing). */
    GByteArray* pending;
    guint64 position;    /* the byte the library writes next */
    guint64 end;         /* bytes of the stream so far */
    guint64 samples_in;  /* sample frames given by the base class */
    guint64 samples_out; /* of them, those finished */
    int64_t frames_coded;
    GstFlowReturn flow;       /* of the last push; an error stops writing */
    gint downstream_seekable; /* -1 not asked yet */
    gboolean eos;
    gboolean finished; /* zlt_encoder_finish called */
    GstTagList* tags;  /* upstream's */
};

static void gst_zlt_enc_tag_setter_init(GstTagSetterInterface* iface);

G_DEFINE_TYPE_WITH_CODE(GstZltEnc, gst_zlt_enc, GST_TYPE_AUDIO_ENCODER,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_TAG_SETTER, gst_zlt_enc_tag_setter_init))
GST_ELEMENT_REGISTER_DEFINE(zltenc, "zltenc", GST_RANK_PRIMARY, GST_TYPE_ZLT_ENC)

// clang-format off
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK,
    GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", "
                    GST_AUDIO_NE(F32) " }, layout = (string) interleaved, "
                    "rate = (int) [ 16000, 64000 ], channels = (int) [ 1, 2 ]"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC,
    GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ZLT_MEDIA_TYPE ", stream-version = (int) 255, "
                    "rate = (int) [ 16000, 64000 ], channels = (int) 2"));
// clang-format on

GType gst_zlt_enc_profile_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {GST_ZLT_ENC_PROFILE_TELEPHONE, "Telephone (quality 2)", "telephone"},
        {GST_ZLT_ENC_PROFILE_THUMB, "Thumb (quality 3)", "thumb"},
        {GST_ZLT_ENC_PROFILE_RADIO, "Radio (quality 4)", "radio"},
        {GST_ZLT_ENC_PROFILE_STANDARD, "Standard (quality 5)", "standard"},
        {GST_ZLT_ENC_PROFILE_XTREME, "Xtreme (quality 6)", "xtreme"},
        {GST_ZLT_ENC_PROFILE_INSANE, "Insane (quality 7)", "insane"},
        {GST_ZLT_ENC_PROFILE_BRAINDEAD, "BrainDead (quality 8)", "braindead"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) {
        const GType t = g_enum_register_static("GstZltEncProfile", values);
        g_once_init_leave(&type, t);
    }
    return type;
}

/* ---- output ------------------------------------------------------------------ */

/* Hands the held bytes to the base class as `samples` sample frames (at
 * most those not yet finished; -1: all of them). */
static GstFlowReturn push_pending(GstZltEnc* enc, gint64 samples) {
    const guint64 open = enc->samples_in - enc->samples_out;
    guint64 n = samples < 0 || (guint64)samples > open ? open : (guint64)samples;
    if (n > G_MAXINT) n = G_MAXINT;
    const gsize bytes = enc->pending->len;
    if (bytes == 0 && n == 0) return enc->flow;
    GstBuffer* buf = NULL;
    if (bytes > 0) {
        buf = gst_audio_encoder_allocate_output_buffer(GST_AUDIO_ENCODER(enc), bytes);
        if (buf == NULL) return GST_FLOW_ERROR;
        gst_buffer_fill(buf, 0, enc->pending->data, bytes);
        g_byte_array_set_size(enc->pending, 0);
    }
    const GstFlowReturn flow = gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(enc), buf, (gint)n);
    enc->samples_out += n;
    if (enc->flow == GST_FLOW_OK) enc->flow = flow;
    return flow;
}

static int64_t write_cb(void* user, const void* data, size_t size) {
    GstZltEnc* enc = user;
    if (enc->flow != GST_FLOW_OK) return -1;
    if (size == 0) return 0;
    const size_t most = size > (size_t)LONG_MAX ? (size_t)LONG_MAX : size;
    if (enc->position == enc->end) {
        if (most > G_MAXUINT - enc->pending->len) return -1;
        g_byte_array_append(enc->pending, data, (guint)most);
        enc->position += most;
        enc->end += most;
        return (int64_t)most;
    }
    /* A rewrite of bytes already downstream, after a seek back. */
    const guint64 room = enc->end - enc->position;
    const size_t n = most > room ? (size_t)room : most;
    GstBuffer* buf = gst_buffer_new_memdup(data, n);
    GST_BUFFER_OFFSET(buf) = enc->position;
    const GstFlowReturn flow = gst_pad_push(GST_AUDIO_ENCODER_SRC_PAD(enc), buf);
    if (flow != GST_FLOW_OK) {
        enc->flow = flow;
        return -1;
    }
    enc->position += n;
    return (int64_t)n;
}

static gboolean downstream_seekable(GstZltEnc* enc) {
    if (enc->downstream_seekable < 0) {
        GstQuery* q = gst_query_new_seeking(GST_FORMAT_BYTES);
        gboolean seekable = FALSE;
        if (gst_pad_peer_query(GST_AUDIO_ENCODER_SRC_PAD(enc), q)) {
            GstFormat format;
            gst_query_parse_seeking(q, &format, &seekable, NULL, NULL);
            seekable = seekable && format == GST_FORMAT_BYTES;
        }
        gst_query_unref(q);
        enc->downstream_seekable = seekable ? 1 : 0;
        GST_DEBUG_OBJECT(enc, "downstream %s seek", seekable ? "can" : "cannot");
    }
    return enc->downstream_seekable > 0;
}

static int seek_cb(void* user, int64_t offset, int whence) {
    GstZltEnc* enc = user;
    gint64 target = -1;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = (gint64)enc->position + offset;
    else if (whence == SEEK_END)
        target = (gint64)enc->end + offset;
    if (target < 0 || (guint64)target > enc->end || enc->flow != GST_FLOW_OK) return -1;
    if ((guint64)target == enc->position) return 0;
    if (!downstream_seekable(enc)) return -1;
    /* Everything written so far goes downstream before the segment moves
     * the output. */
    if (push_pending(enc, -1) != GST_FLOW_OK) return -1;
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    segment.start = (guint64)target;
    segment.position = (guint64)target;
    segment.time = 0;
    if (!gst_pad_push_event(GST_AUDIO_ENCODER_SRC_PAD(enc), gst_event_new_segment(&segment))) {
        GST_WARNING_OBJECT(enc, "downstream refused to seek to %" G_GINT64_FORMAT, target);
        return -1;
    }
    enc->position = (guint64)target;
    return 0;
}

static int64_t tell_cb(void* user) {
    return (int64_t)((GstZltEnc*)user)->position;
}

/* ---- the stream -------------------------------------------------------------- */

static void clear_stream(GstZltEnc* enc) {
    zlt_encoder_destroy(enc->encoder);
    enc->encoder = NULL;
    g_byte_array_set_size(enc->pending, 0);
    enc->position = 0;
    enc->end = 0;
    enc->samples_in = 0;
    enc->samples_out = 0;
    enc->frames_coded = 0;
    enc->flow = GST_FLOW_OK;
    enc->downstream_seekable = -1;
    enc->eos = FALSE;
    enc->finished = FALSE;
    enc->restart = FALSE;
}

/* The library's profile of the property's value. */
static zlt_profile library_profile(GstZltEncProfile profile) {
    switch (profile) {
        case GST_ZLT_ENC_PROFILE_TELEPHONE:
            return ZLT_PROFILE_TELEPHONE;
        case GST_ZLT_ENC_PROFILE_THUMB:
            return ZLT_PROFILE_THUMB;
        case GST_ZLT_ENC_PROFILE_RADIO:
            return ZLT_PROFILE_RADIO;
        case GST_ZLT_ENC_PROFILE_XTREME:
            return ZLT_PROFILE_XTREME;
        case GST_ZLT_ENC_PROFILE_INSANE:
            return ZLT_PROFILE_INSANE;
        case GST_ZLT_ENC_PROFILE_BRAINDEAD:
            return ZLT_PROFILE_BRAINDEAD;
        case GST_ZLT_ENC_PROFILE_STANDARD:
            break;
    }
    return ZLT_PROFILE_STANDARD;
}

/* A new stream in the negotiated format: the library's encoder with the
 * properties' settings, started (its header is held for the first frame). */
static gboolean start_stream(GstZltEnc* enc) {
    int error = ZLT_OK;
    zlt_encoder* e = zlt_encoder_create(enc->rate, enc->channels, &error);
    if (e == NULL) {
        GST_ELEMENT_ERROR(
            enc, LIBRARY, SETTINGS, ("Cannot encode this format."),
            ("%ld Hz, %d channels: %s", enc->rate, enc->channels, zlt_strerror(error)));
        return FALSE;
    }
    GST_OBJECT_LOCK(enc);
    const GstZltEncProfile profile = enc->profile;
    const gdouble quality = enc->quality;
    GST_OBJECT_UNLOCK(enc);
    /* As on zltcoder's command line: the profile, then the quality. */
    int r = zlt_encoder_set_profile(e, library_profile(profile));
    if (r == ZLT_OK && quality >= 0.0) r = zlt_encoder_set_quality(e, quality);
    if (r != ZLT_OK) {
        GST_ELEMENT_ERROR(enc, LIBRARY, SETTINGS, ("Invalid encoder settings."),
                          ("%s", zlt_strerror(r)));
        zlt_encoder_destroy(e);
        return FALSE;
    }
    enc->encoder = e;
    const zlt_io io = {NULL, write_cb, seek_cb, tell_cb};
    r = zlt_encoder_start_callbacks(e, &io, enc);
    if (r != ZLT_OK) {
        GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("Cannot start the stream."),
                          ("%s", zlt_strerror(r)));
        return FALSE;
    }
    zlt_encoder_stats stats;
    if (zlt_encoder_get_stats(e, &stats) == ZLT_OK)
        GST_INFO_OBJECT(enc, "%ld Hz, %d channels, profile %s, bandwidth %.0f Hz", enc->rate,
                        enc->channels, stats.profile_name, stats.bandwidth_hz);
    return TRUE;
}

static gboolean gst_zlt_enc_set_format(GstAudioEncoder* base, GstAudioInfo* info) {
    GstZltEnc* enc = GST_ZLT_ENC(base);
    if (enc->encoder != NULL) {
        /* One stream per run: its header is written. */
        GST_ELEMENT_ERROR(enc, CORE, NEGOTIATION,
                          ("The input format cannot change within a stream."), (NULL));
        return FALSE;
    }
    enc->rate = GST_AUDIO_INFO_RATE(info);
    enc->channels = GST_AUDIO_INFO_CHANNELS(info);
    enc->float_input = GST_AUDIO_INFO_FORMAT(info) == GST_AUDIO_FORMAT_F32;

    GstCaps* caps =
        gst_caps_new_simple(ZLT_MEDIA_TYPE, "stream-version", G_TYPE_INT, TYPE_255, "rate",
                            G_TYPE_INT, (int)enc->rate, "channels", G_TYPE_INT, 2, NULL);
    const gboolean ok = gst_audio_encoder_set_output_format(base, caps);
    gst_caps_unref(caps);
    if (!ok) return FALSE;
    const GstClockTime latency =
        gst_util_uint64_scale_int(FRAME_SAMPLES, GST_SECOND, (gint)enc->rate);
    gst_audio_encoder_set_latency(base, latency, latency);
    return start_stream(enc);
}

/* Hands over the bytes of the frames coded since the last call. */
static GstFlowReturn push_coded(GstZltEnc* enc) {
    zlt_encoder_stats stats;
    if (zlt_encoder_get_stats(enc->encoder, &stats) != ZLT_OK) return GST_FLOW_ERROR;
    const int64_t frames = stats.frames_coded - enc->frames_coded;
    if (frames <= 0) return enc->flow;
    enc->frames_coded = stats.frames_coded;
    return push_pending(enc, frames * FRAME_SAMPLES);
}

static GstFlowReturn finish_stream(GstZltEnc* enc) {
    /* The application's tags (the tag setter's) with upstream's, merged
     * the setter's way. */
    GstTagList* tags =
        gst_tag_list_merge(gst_tag_setter_get_tag_list(GST_TAG_SETTER(enc)), enc->tags,
                           gst_tag_setter_get_tag_merge_mode(GST_TAG_SETTER(enc)));
    if (tags != NULL) {
        const guint items = zlt_tags_to_encoder(tags, enc->encoder);
        GST_DEBUG_OBJECT(enc, "%u tag items", items);
        gst_tag_list_unref(tags);
    }
    const int r = zlt_encoder_finish(enc->encoder);
    if (enc->flow != GST_FLOW_OK) return enc->flow;
    if (r != ZLT_OK) {
        GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("Cannot end the stream."), ("%s", zlt_strerror(r)));
        return GST_FLOW_ERROR;
    }
    /* The last frames, and the tag after a rewrite of the header. */
    return push_pending(enc, -1);
}

static GstFlowReturn gst_zlt_enc_handle_frame(GstAudioEncoder* base, GstBuffer* buffer) {
    GstZltEnc* enc = GST_ZLT_ENC(base);
    if (enc->encoder == NULL) return buffer == NULL ? GST_FLOW_OK : GST_FLOW_NOT_NEGOTIATED;
    if (enc->restart) {
        if (buffer == NULL) return GST_FLOW_OK;
        clear_stream(enc);
        if (!start_stream(enc)) return GST_FLOW_ERROR;
    }
    if (buffer == NULL) {
        /* The base class drains until a call hands over nothing. */
        if (enc->finished) return enc->flow;
        if (enc->eos) {
            enc->finished = TRUE;
            return finish_stream(enc);
        }
        /* A drain within the stream (a new segment, a gap): the library keeps
         * its samples, but the base class takes all it gave as finished. */
        return push_pending(enc, -1);
    }
    if (enc->flow != GST_FLOW_OK) return enc->flow;
    if (enc->finished) return GST_FLOW_EOS;

    GstAudioInfo* info = gst_audio_encoder_get_audio_info(base);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    const gsize bpf = (gsize)GST_AUDIO_INFO_BPF(info);
    const long frames = bpf > 0 ? (long)(map.size / bpf) : 0;
    const long done = enc->float_input
                          ? zlt_encoder_write_float(enc->encoder, (const float*)map.data, frames)
                          : zlt_encoder_write_s16(enc->encoder, (const int16_t*)map.data, frames);
    gst_buffer_unmap(buffer, &map);
    enc->samples_in += (guint64)frames;
    if (enc->flow != GST_FLOW_OK) return enc->flow;
    if (done < 0) {
        GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("Encoding failed."),
                          ("%s", zlt_strerror((int)done)));
        return GST_FLOW_ERROR;
    }
    return push_coded(enc);
}

static gboolean gst_zlt_enc_sink_event(GstAudioEncoder* base, GstEvent* event) {
    GstZltEnc* enc = GST_ZLT_ENC(base);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_EOS:
            enc->eos = TRUE;
            break;
        case GST_EVENT_FLUSH_STOP:
            /* Downstream drops what it had (filesink truncates its file), and
             * the base class forgets the samples it gave: what follows the
             * flush is a stream of its own, with its own header. */
            GST_AUDIO_ENCODER_STREAM_LOCK(enc);
            if (enc->encoder != NULL) enc->restart = TRUE;
            GST_AUDIO_ENCODER_STREAM_UNLOCK(enc);
            break;
        case GST_EVENT_TAG: {
            GstTagList* list = NULL;
            gst_event_parse_tag(event, &list);
            if (enc->tags == NULL) enc->tags = gst_tag_list_new_empty();
            gst_tag_list_insert(enc->tags, list,
                                gst_tag_setter_get_tag_merge_mode(GST_TAG_SETTER(enc)));
            break;
        }
        default:
            break;
    }
    return GST_AUDIO_ENCODER_CLASS(gst_zlt_enc_parent_class)->sink_event(base, event);
}

/* Any input the template takes: the stream has two channels whatever the
 * input's, so downstream's channels say nothing about the input (the base
 * class's proxying would refuse mono). */
static GstCaps* gst_zlt_enc_getcaps(GstAudioEncoder* base, GstCaps* filter) {
    GstCaps* caps = gst_pad_get_pad_template_caps(GST_AUDIO_ENCODER_SINK_PAD(base));
    if (filter != NULL) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

static gboolean gst_zlt_enc_start(GstAudioEncoder* base) {
    GstZltEnc* enc = GST_ZLT_ENC(base);
    clear_stream(enc);
    g_clear_pointer(&enc->tags, gst_tag_list_unref);
    return TRUE;
}

static gboolean gst_zlt_enc_stop(GstAudioEncoder* base) {
    GstZltEnc* enc = GST_ZLT_ENC(base);
    clear_stream(enc);
    g_clear_pointer(&enc->tags, gst_tag_list_unref);
    gst_tag_setter_reset_tags(GST_TAG_SETTER(enc));
    return TRUE;
}

/* ---- the element -------------------------------------------------------------- */

static void gst_zlt_enc_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
    GstZltEnc* enc = GST_ZLT_ENC(object);
    GST_OBJECT_LOCK(enc);
    switch (id) {
        case PROP_PROFILE:
            enc->profile = (GstZltEncProfile)g_value_get_enum(value);
            break;
        case PROP_QUALITY:
            enc->quality = g_value_get_double(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(enc);
}

static void gst_zlt_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstZltEnc* enc = GST_ZLT_ENC(object);
    GST_OBJECT_LOCK(enc);
    switch (id) {
        case PROP_PROFILE:
            g_value_set_enum(value, enc->profile);
            break;
        case PROP_QUALITY:
            g_value_set_double(value, enc->quality);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(enc);
}

static void gst_zlt_enc_finalize(GObject* object) {
    GstZltEnc* enc = GST_ZLT_ENC(object);
    zlt_encoder_destroy(enc->encoder);
    g_clear_pointer(&enc->tags, gst_tag_list_unref);
    g_byte_array_unref(enc->pending);
    G_OBJECT_CLASS(gst_zlt_enc_parent_class)->finalize(object);
}

static void gst_zlt_enc_tag_setter_init(GstTagSetterInterface* iface) {
    (void)iface;
}

static void gst_zlt_enc_class_init(GstZltEncClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass* encoder_class = GST_AUDIO_ENCODER_CLASS(klass);

    object_class->set_property = gst_zlt_enc_set_property;
    object_class->get_property = gst_zlt_enc_get_property;
    object_class->finalize = gst_zlt_enc_finalize;

    g_object_class_install_property(
        object_class, PROP_PROFILE,
        g_param_spec_enum(
            "profile", "Profile", "The quality profile, as zltcoder's options of the same names",
            GST_TYPE_ZLT_ENC_PROFILE, DEFAULT_PROFILE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    g_object_class_install_property(
        object_class, PROP_QUALITY,
        g_param_spec_double("quality", "Quality",
                            "Quality 0 to 10 (fractions blend the neighbouring profiles), "
                            "applied after the profile; -1 keeps the profile's",
                            -1.0, 10.0, DEFAULT_QUALITY,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "ZLT audio encoder", "Codec/Encoder/Audio",
                                          "Encodes 16-bit or float PCM into ZLT streams",
                                          "The ZLT developers");

    encoder_class->start = gst_zlt_enc_start;
    encoder_class->stop = gst_zlt_enc_stop;
    encoder_class->set_format = gst_zlt_enc_set_format;
    encoder_class->handle_frame = gst_zlt_enc_handle_frame;
    encoder_class->sink_event = gst_zlt_enc_sink_event;
    encoder_class->getcaps = gst_zlt_enc_getcaps;

    gst_type_mark_as_plugin_api(GST_TYPE_ZLT_ENC_PROFILE, 0);
    GST_DEBUG_CATEGORY_INIT(zlt_enc_debug, "zltenc", 0, "ZLT audio encoder");
}

static void gst_zlt_enc_init(GstZltEnc* enc) {
    enc->profile = DEFAULT_PROFILE;
    enc->quality = DEFAULT_QUALITY;
    enc->pending = g_byte_array_sized_new(16384);
    enc->downstream_seekable = -1;
    enc->flow = GST_FLOW_OK;
}
