/* zltdec: a ZLT stream decoder on libzlt's public API.
 *
 * Element structure. The library is a pull decoder: it asks for bytes
 * through a read callback, reads a block ahead, and seeks its source itself
 * (past ID3 version 2 tags, to the tag at the end, and back to the stream's
 * start for a sample-exact seek, as the frames carry no sync words and a
 * position is reached by parsing the frames before it). GstAudioDecoder
 * hands a subclass whole frames pushed from upstream and seeks by asking
 * upstream to move; it gives the library neither random access to the
 * source nor a thread that may wait for bytes. So zltdec is a GstElement
 * with a streaming task of its own that owns the library's decoder in both
 * scheduling modes, as the elements that ship with GStreamer for
 * pull-driven formats do (wavparse, the demuxers). Like theirs, its source
 * pad appears (pad-added) from the task once the stream is open: decodebin
 * links an element's existing source pads only after setting it to PAUSED,
 * when the task may already be pushing, but links a new pad at once, in the
 * thread that adds it. The task is not a pad's: in push mode the sink pad's
 * stream lock belongs to the chain function, which feeds the task.
 *  - pull mode (a file through filesrc or typefind): the read, seek and
 *    tell callbacks are gst_pad_pull_range on the sink pad; seeks are
 *    handled here, sample-exact, and the tags at the stream's end are read.
 *    A flushing seek flushes both ways first (which unblocks a task waiting
 *    on either side), then takes the task's stream lock, sets the segment
 *    and restarts the task; a non-flushing one never waits for the task
 *    (which may be blocked pushing to a prerolling sink for as long as the
 *    application pleases): it leaves the segment for the task's next turn.
 *    Seeks are taken one at a time, and a segment that cannot be (a stop
 *    before the start) is refused before anything is flushed.
 *  - push mode (a network source, a queue): the chain function copies the
 *    bytes of every buffer into a ring of fixed size; the task's read
 *    callback waits on it. Memory and time do not depend on how upstream
 *    cuts the stream into buffers (a byte costs one copy in and one out,
 *    whether it came alone or with a megabyte). The ring keeps the last
 *    HISTORY_BYTES read, so the library's short seeks back within what it
 *    read ahead still work; farther seeks back fail, as the callbacks'
 *    contract allows. A seek in time becomes a flushing byte seek upstream
 *    to the stream's start, after which the library skips to the sample
 *    (frames parsed, not synthesised).
 * Every wait (the chain for room, the read for bytes) ends when the element
 * flushes or is deactivated, and the task pauses at once on a flush, so no
 * flushing seek, EOS or error can leave a thread waiting on another.
 */
#include "zlt_dec.h"

#include <gst/audio/audio.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "zlt_tags.h"
#include "zlt_typefind.h"

GST_DEBUG_CATEGORY_STATIC(zlt_dec_debug);
#define GST_CAT_DEFAULT zlt_dec_debug

/* Sample frames per output buffer: four frames, 104 ms at 44.1 kHz. */
#define BLOCK_SAMPLES (4 * 1152)
/* Push mode: unread bytes the ring takes at least before the chain waits. */
#define QUEUE_LIMIT_BYTES (256 * 1024)
/* Push mode: bytes kept behind the read position for seeks back. The
 * library reads 64 KiB ahead when it opens a stream. */
#define HISTORY_BYTES (512 * 1024)
#define RING_BYTES (QUEUE_LIMIT_BYTES + HISTORY_BYTES)

struct _GstZltDec {
    GstElement parent;
    GstPad* sinkpad;
    /* Added by the task when the first stream opens (set under the object
     * lock; other threads take it with src_pad_ref), removed in READY. */
    GstPad* srcpad;
    /* The streaming task; task_lock is its stream lock, held while it runs. */
    GstTask* task;
    GRecMutex task_lock;

    /* The streaming task's: used by the task, or by a thread that holds
     * task_lock while the task is paused. */
    zlt_decoder* decoder;
    zlt_info info;
    guint64 pull_offset; /* pull mode: the byte the next read starts at */
    /* A read or seek of the source failed since the decoder was opened: its
     * buffered bytes may be incomplete, so it is opened again before any
     * further use. */
    gboolean source_failed;
    GstFlowReturn source_flow; /* why (FLUSHING when a flush cut it off) */
    gboolean error_posted;
    long caps_rate; /* of the caps pushed, 0 before */
    int caps_channels;
    /* Output buffers of one block in the caps pushed, so that a block's
     * buffer is not a new allocation. */
    GstBufferPool* pool;
    GstTagList* stream_tags; /* the stream's own (tag at the end, header) */
    guint64 next_sample;     /* the sample the next read gives */
    gboolean discont;
    /* What the library reported while it opened the stream, for the error. */
    int open_report;
    unsigned open_value;
    gchar* open_text;

    /* Under the object lock: shared with the pads' event and query handlers. */
    GstPadMode mode;
    GstSegment segment;       /* the output segment, in time */
    gboolean segment_pending; /* push it before the next buffer */
    gboolean seek_pending;    /* move the decoder to segment.position first */
    guint32 seqnum;           /* of the seek behind the segment; 0: none */
    long rate;                /* of the open stream; 0 before */
    gint64 length;            /* sample frames; -1 unknown */
    GstTagList* upstream_tags;
    gboolean tags_pending;
    /* Push mode: the segment of a seek sent upstream as a byte seek to the
     * stream's start, taken when that seek's flush ends. */
    GstSegment push_seek;
    gboolean push_seek_active;
    guint32 push_seek_seqnum;

    /* Held by a seek from start to end: seeks are taken one at a time, so
     * that no seek's flush-stop ends another's flush while that one waits
     * for the task. */
    GMutex seek_lock;

    /* Push mode's byte ring, under lock; cond signals bytes, room, EOS,
     * flushing and the task's end. The stream's byte at offset o is
     * ring[o % RING_BYTES], for queue_base <= o < queue_end. */
    GMutex lock;
    GCond cond;
    guint8* ring;
    guint64 queue_base; /* the oldest byte kept */
    guint64 queue_end;  /* after the newest */
    guint64 queue_read; /* the byte the next read starts at */
    gboolean queue_eos; /* upstream sent EOS */
    /* A non-flushing seek wants the task to run its next turn: the task
     * must not pause at the end of this one. */
    gboolean task_wanted;
    gboolean flushing; /* flushing, or the pads deactivated */
    /* The task is being stopped: it must not pause itself, which would
     * start it again. */
    gboolean task_stopping;
    GstFlowReturn task_flow; /* the task stopped with this (the chain returns it) */
};

G_DEFINE_TYPE(GstZltDec, gst_zlt_dec, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(zltdec, "zltdec", GST_RANK_PRIMARY, GST_TYPE_ZLT_DEC)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(ZLT_MEDIA_TYPE));

// clang-format off
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC,
    GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) " GST_AUDIO_NE(S16) ", "
                    "layout = (string) interleaved, rate = (int) [ 1, MAX ], "
                    "channels = (int) [ 1, 2 ]"));
// clang-format on

static void zlt_dec_loop(GstZltDec* dec);
static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);

/* The source pad, with a reference, or NULL before it is added. */
static GstPad* src_pad_ref(GstZltDec* dec) {
    GST_OBJECT_LOCK(dec);
    GstPad* pad = dec->srcpad != NULL ? gst_object_ref(dec->srcpad) : NULL;
    GST_OBJECT_UNLOCK(dec);
    return pad;
}

/* Pushes the event downstream (dropped while there is no source pad). */
static gboolean push_downstream(GstZltDec* dec, GstEvent* event) {
    GstPad* pad = src_pad_ref(dec);
    if (pad == NULL) {
        gst_event_unref(event);
        return TRUE;
    }
    const gboolean ok = gst_pad_push_event(pad, event);
    gst_object_unref(pad);
    return ok;
}

/* ---- time and samples ---------------------------------------------------- */

static GstClockTime sample_time(guint64 sample, long rate) {
    return gst_util_uint64_scale_int(sample, GST_SECOND, (gint)rate);
}

/* The first sample at or after t (its time, rounded down, is >= t). */
static guint64 time_sample(GstClockTime t, long rate) {
    return gst_util_uint64_scale_int_ceil(t, (gint)rate, GST_SECOND);
}

/* ---- the source: pull mode ------------------------------------------------- */

static int64_t pull_read(void* user, void* buffer, size_t size) {
    GstZltDec* dec = user;
    if (dec->source_failed) return -1;
    if (size == 0) return 0;
    const guint want = size > (size_t)LONG_MAX / 2 ? (guint)(LONG_MAX / 2)
                       : size > G_MAXUINT          ? G_MAXUINT
                                                   : (guint)size;
    GstBuffer* buf = NULL;
    const GstFlowReturn flow = gst_pad_pull_range(dec->sinkpad, dec->pull_offset, want, &buf);
    if (flow == GST_FLOW_EOS) return 0;
    if (flow != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(dec, "pull at %" G_GUINT64_FORMAT ": %s", dec->pull_offset,
                         gst_flow_get_name(flow));
        dec->source_failed = TRUE;
        dec->source_flow = flow;
        return -1;
    }
    const gsize got = gst_buffer_extract(buf, 0, buffer, want);
    gst_buffer_unref(buf);
    dec->pull_offset += got;
    return (int64_t)got;
}

static int pull_seek(void* user, int64_t offset, int whence) {
    GstZltDec* dec = user;
    gint64 base = 0;
    if (whence == SEEK_CUR) {
        base = (gint64)dec->pull_offset;
    } else if (whence == SEEK_END) {
        if (!gst_pad_peer_query_duration(dec->sinkpad, GST_FORMAT_BYTES, &base) || base < 0)
            return -1;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (offset < -base || (offset > 0 && base > G_MAXINT64 - offset)) return -1;
    dec->pull_offset = (guint64)(base + offset);
    return 0;
}

static int64_t pull_tell(void* user) {
    return (int64_t)((GstZltDec*)user)->pull_offset;
}

/* ---- the source: push mode (lock held where named) ------------------------- */

static guint64 queue_unread_locked(GstZltDec* dec) {
    return dec->queue_end > dec->queue_read ? dec->queue_end - dec->queue_read : 0;
}

/* Drops what lies more than HISTORY_BYTES behind the read position (a read
 * position beyond the end keeps nothing before the end). */
static void queue_trim_locked(GstZltDec* dec) {
    guint64 keep_from = dec->queue_read > HISTORY_BYTES ? dec->queue_read - HISTORY_BYTES : 0;
    if (keep_from > dec->queue_end) keep_from = dec->queue_end;
    if (keep_from > dec->queue_base) dec->queue_base = keep_from;
}

/* Bytes the ring takes now. */
static gsize queue_room_locked(GstZltDec* dec) {
    queue_trim_locked(dec);
    return RING_BYTES - (gsize)(dec->queue_end - dec->queue_base);
}

static void queue_reset_locked(GstZltDec* dec) {
    dec->queue_base = 0;
    dec->queue_end = 0;
    dec->queue_read = 0;
    dec->queue_eos = FALSE;
}

/* Copies n bytes of buf from offset in at the ring's end (n <= the room). */
static void queue_put_locked(GstZltDec* dec, GstBuffer* buf, gsize offset, gsize n) {
    while (n > 0) {
        const gsize at = (gsize)(dec->queue_end % RING_BYTES);
        const gsize run = MIN(n, (gsize)RING_BYTES - at);
        gst_buffer_extract(buf, offset, dec->ring + at, run);
        dec->queue_end += run;
        offset += run;
        n -= run;
    }
}

/* Copies n unread bytes from the read position out (n <= the unread). */
static void queue_take_locked(GstZltDec* dec, guint8* out, gsize n) {
    while (n > 0) {
        const gsize at = (gsize)(dec->queue_read % RING_BYTES);
        const gsize run = MIN(n, (gsize)RING_BYTES - at);
        memcpy(out, dec->ring + at, run);
        dec->queue_read += run;
        out += run;
        n -= run;
    }
}

static int64_t push_read(void* user, void* buffer, size_t size) {
    GstZltDec* dec = user;
    if (dec->source_failed) return -1;
    const size_t most = size > (size_t)LONG_MAX ? (size_t)LONG_MAX : size;
    long got = -1;
    g_mutex_lock(&dec->lock);
    for (;;) {
        if (dec->flushing) break;
        const guint64 unread = queue_unread_locked(dec);
        if (unread > 0) {
            const gsize n = unread < most ? (gsize)unread : most;
            queue_take_locked(dec, buffer, n);
            g_cond_broadcast(&dec->cond);
            got = (long)n;
            break;
        }
        if (dec->queue_eos) {
            got = 0;
            break;
        }
        g_cond_wait(&dec->cond, &dec->lock);
    }
    g_mutex_unlock(&dec->lock);
    if (got < 0) {
        dec->source_failed = TRUE;
        dec->source_flow = GST_FLOW_FLUSHING;
    }
    return got;
}

/* Forward anywhere (the bytes up to there are dropped as they come); back
 * only within the bytes kept. The end is unknown. */
static int push_seek(void* user, int64_t offset, int whence) {
    GstZltDec* dec = user;
    int result = -1;
    g_mutex_lock(&dec->lock);
    gint64 target = -1;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR && offset >= -(gint64)dec->queue_read)
        target = (gint64)dec->queue_read + offset;
    if (target >= 0 && (guint64)target >= dec->queue_base) {
        dec->queue_read = (guint64)target;
        queue_trim_locked(dec);
        g_cond_broadcast(&dec->cond);
        result = 0;
    }
    g_mutex_unlock(&dec->lock);
    return result;
}

static int64_t push_tell(void* user) {
    GstZltDec* dec = user;
    g_mutex_lock(&dec->lock);
    const guint64 at = dec->queue_read;
    g_mutex_unlock(&dec->lock);
    return (int64_t)at;
}

static void set_flushing(GstZltDec* dec, gboolean flushing) {
    g_mutex_lock(&dec->lock);
    dec->flushing = flushing;
    g_cond_broadcast(&dec->cond);
    g_mutex_unlock(&dec->lock);
}

/* Task control, under lock so that neither a pause (the task's own, at the
 * end of a turn) nor a seek's restart comes after a stop. At activation: */
static gboolean task_start(GstZltDec* dec) {
    g_mutex_lock(&dec->lock);
    dec->task_stopping = FALSE;
    const gboolean ok = gst_task_start(dec->task);
    g_mutex_unlock(&dec->lock);
    return ok;
}

/* After a seek or a flush: again, unless the task is being stopped. */
static void task_resume(GstZltDec* dec) {
    g_mutex_lock(&dec->lock);
    if (!dec->task_stopping) gst_task_start(dec->task);
    g_mutex_unlock(&dec->lock);
}

/* The task's own pause at the end of a turn; not while a non-flushing seek
 * wants another turn (the seek's start of the task may have come first). */
static void task_pause(GstZltDec* dec) {
    g_mutex_lock(&dec->lock);
    if (!dec->task_stopping && !dec->task_wanted) gst_task_pause(dec->task);
    g_mutex_unlock(&dec->lock);
}

/* A non-flushing seek: the task runs its next turn, paused or not. */
static void task_want_turn(GstZltDec* dec) {
    g_mutex_lock(&dec->lock);
    dec->task_wanted = TRUE;
    if (!dec->task_stopping) gst_task_start(dec->task);
    g_mutex_unlock(&dec->lock);
}

/* Stops the task and waits for its thread (not from the task itself). */
static gboolean task_stop(GstZltDec* dec) {
    g_mutex_lock(&dec->lock);
    dec->task_stopping = TRUE;
    dec->flushing = TRUE;
    g_cond_broadcast(&dec->cond);
    gst_task_stop(dec->task);
    g_mutex_unlock(&dec->lock);
    return gst_task_join(dec->task);
}

static void set_task_flow(GstZltDec* dec, GstFlowReturn flow) {
    g_mutex_lock(&dec->lock);
    dec->task_flow = flow;
    g_cond_broadcast(&dec->cond);
    g_mutex_unlock(&dec->lock);
}

/* ---- reports ---------------------------------------------------------------- */

static void on_report(void* user, const zlt_report* r) {
    GstZltDec* dec = user;
    switch (r->kind) {
        case ZLT_REPORT_BROKEN_FRAME:
            /* A read cut off by a flush leaves the library short of bytes; what
             * it then finds is no damage of the stream. */
            if (dec->source_failed) return;
            GST_ELEMENT_WARNING(dec, STREAM, DECODE,
                                ("Frame %" G_GINT64_FORMAT " of %" G_GINT64_FORMAT
                                 " is damaged; its samples are silence.",
                                 r->frame + 1, r->frame_count),
                                ("frame %" G_GINT64_FORMAT " decoded to %" G_GINT64_FORMAT
                                 " bits where its length field announced %" G_GINT64_FORMAT,
                                 r->frame, r->bits, r->expected_bits));
            break;
        case ZLT_REPORT_UNEXPECTED_END:
            if (dec->source_failed) return;
            GST_ELEMENT_WARNING(dec, STREAM, DECODE,
                                ("The stream ends inside frame %" G_GINT64_FORMAT
                                 " of %" G_GINT64_FORMAT ": it is cut short.",
                                 r->frame + 1, r->frame_count),
                                (NULL));
            break;
        case ZLT_REPORT_ID3V2_TAG:
        case ZLT_REPORT_ID3V2_SKIPPED:
            GST_DEBUG_OBJECT(dec, "ID3v2 tag of %" G_GINT64_FORMAT " bytes%s", r->bytes,
                             r->kind == ZLT_REPORT_ID3V2_SKIPPED ? " skipped" : "");
            break;
        default:
            dec->open_report = r->kind;
            dec->open_value = r->value;
            g_free(dec->open_text);
            dec->open_text = g_strdup(r->text);
            break;
    }
}

/* Posts why the stream could not be opened. */
static void post_open_error(GstZltDec* dec, int error) {
    const unsigned v = dec->open_value;
    const char* text = dec->open_text != NULL ? dec->open_text : "";
    switch (error) {
        case ZLT_ERR_NOT_ZLT:
            if (dec->open_report == ZLT_REPORT_FOREIGN_FORMAT)
                GST_ELEMENT_ERROR(dec, STREAM, WRONG_TYPE,
                                  ("The input is a %s file, not a ZLT stream.", text), (NULL));
            else
                GST_ELEMENT_ERROR(dec, STREAM, WRONG_TYPE, ("The input is not a ZLT stream."),
                                  ("no ZLT header (version field %u)", v));
            break;
        case ZLT_ERR_VERSION:
            if (dec->open_report == ZLT_REPORT_BAD_BLOCK_SIZE)
                GST_ELEMENT_ERROR(dec, STREAM, CODEC_NOT_FOUND,
                                  ("The stream uses a block size other than 1, which is not "
                                   "supported."),
                                  (NULL));
            else
                GST_ELEMENT_ERROR(dec, STREAM, CODEC_NOT_FOUND,
                                  ("The input is a ZLT stream of version %u.%u, which this decoder "
                                   "does not read.",
                                   v & 15, (v >> 4) & 15),
                                  (NULL));
            break;
        case ZLT_ERR_DAMAGED:
            GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("The stream's header is damaged."),
                              ("%s is %u", text, v));
            break;
        case ZLT_ERR_MEMORY:
            GST_ELEMENT_ERROR(dec, RESOURCE, FAILED, ("Out of memory."), (NULL));
            break;
        default:
            GST_ELEMENT_ERROR(dec, RESOURCE, READ, ("The stream could not be read."),
                              ("%s", zlt_strerror(error)));
            break;
    }
}

/* ---- the stream --------------------------------------------------------------- */

static void close_decoder(GstZltDec* dec) {
    zlt_decoder_close(dec->decoder);
    dec->decoder = NULL;
}

/* Opens the stream from its first byte (pull mode: of the source; push
 * mode: of the queue, which a flush has reset). */
static GstFlowReturn open_stream(GstZltDec* dec, GstPadMode mode) {
    close_decoder(dec);
    dec->pull_offset = 0;
    dec->source_failed = FALSE;
    dec->source_flow = GST_FLOW_OK;
    dec->open_report = 0;
    dec->open_value = 0;
    g_clear_pointer(&dec->open_text, g_free);

    zlt_io io = {0};
    if (mode == GST_PAD_MODE_PULL) {
        io.read = pull_read;
        io.seek = pull_seek;
        io.tell = pull_tell;
    } else {
        io.read = push_read;
        io.seek = push_seek;
        io.tell = push_tell;
    }
    int error = ZLT_OK;
    dec->decoder = zlt_decoder_open_callbacks(&io, dec, on_report, dec, &error);
    if (dec->decoder == NULL) {
        if (dec->source_failed) {
            /* Upstream posted its own error. */
            dec->error_posted = dec->source_flow == GST_FLOW_ERROR;
            return dec->source_flow;
        }
        post_open_error(dec, error);
        dec->error_posted = TRUE;
        return GST_FLOW_ERROR;
    }
    zlt_decoder_get_info(dec->decoder, &dec->info);
    if (dec->info.sample_rate <= 0) {
        GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("The stream's header is damaged."),
                          ("sample rate %ld", (long)dec->info.sample_rate));
        dec->error_posted = TRUE;
        close_decoder(dec);
        return GST_FLOW_ERROR;
    }
    GST_INFO_OBJECT(
        dec, "stream version %d, %ld Hz, %d channels, %" G_GINT64_FORMAT " samples%s, profile %s",
        dec->info.stream_version, (long)dec->info.sample_rate, dec->info.channels, dec->info.length,
        dec->info.length_exact ? "" : " at most", dec->info.profile_name);

    GstTagList* tags = zlt_tags_from_decoder(dec->decoder, &dec->info);
    const gboolean new_tags =
        dec->stream_tags == NULL || !gst_tag_list_is_equal(tags, dec->stream_tags);
    if (new_tags) {
        if (dec->stream_tags != NULL) gst_tag_list_unref(dec->stream_tags);
        dec->stream_tags = tags;
    } else {
        gst_tag_list_unref(tags);
    }

    GST_OBJECT_LOCK(dec);
    dec->rate = dec->info.sample_rate;
    dec->length = dec->info.length;
    dec->segment.duration =
        dec->length >= 0 ? sample_time((guint64)dec->length, dec->rate) : GST_CLOCK_TIME_NONE;
    if (new_tags) dec->tags_pending = TRUE;
    GST_OBJECT_UNLOCK(dec);
    return GST_FLOW_OK;
}

/* The caps of the open stream, when they are not those pushed last. */
static GstFlowReturn push_caps(GstZltDec* dec, GstPad* pad) {
    if (dec->caps_rate == dec->info.sample_rate && dec->caps_channels == dec->info.channels)
        return GST_FLOW_OK;
    GstAudioInfo audio;
    gst_audio_info_set_format(&audio, GST_AUDIO_FORMAT_S16, (gint)dec->info.sample_rate,
                              dec->info.channels, NULL);
    GstCaps* caps = gst_audio_info_to_caps(&audio);
    const gboolean ok = gst_pad_push_event(pad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    if (!ok) return GST_FLOW_NOT_NEGOTIATED;
    dec->caps_rate = dec->info.sample_rate;
    dec->caps_channels = dec->info.channels;

    if (dec->pool != NULL) {
        gst_buffer_pool_set_active(dec->pool, FALSE);
        gst_object_unref(dec->pool);
    }
    dec->pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(dec->pool);
    gst_buffer_pool_config_set_params(
        config, NULL, (guint)(BLOCK_SAMPLES * dec->info.channels * sizeof(gint16)), 2, 0);
    if (!gst_buffer_pool_set_config(dec->pool, config) ||
        !gst_buffer_pool_set_active(dec->pool, TRUE)) {
        GST_ELEMENT_ERROR(dec, RESOURCE, FAILED, ("Out of memory."), ("no buffer pool"));
        dec->error_posted = TRUE;
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

/* The source pad with its stream-start and caps, added when the first
 * stream is open (decodebin links it in this thread, before any data). */
static GstFlowReturn push_stream_events(GstZltDec* dec) {
    if (dec->srcpad != NULL) return push_caps(dec, dec->srcpad);
    GstPad* pad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_event_function(pad, src_event);
    gst_pad_set_query_function(pad, src_query);
    gst_pad_use_fixed_caps(pad);
    gst_pad_set_active(pad, TRUE);

    gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(dec), NULL);
    GstEvent* event = gst_event_new_stream_start(id);
    g_free(id);
    guint group = 0;
    GstEvent* upstream = gst_pad_get_sticky_event(dec->sinkpad, GST_EVENT_STREAM_START, 0);
    if (upstream == NULL || !gst_event_parse_group_id(upstream, &group))
        group = gst_util_group_id_next();
    if (upstream != NULL) gst_event_unref(upstream);
    gst_event_set_group_id(event, group);
    gst_pad_push_event(pad, event);
    const GstFlowReturn flow = push_caps(dec, pad);

    GST_OBJECT_LOCK(dec);
    dec->srcpad = pad;
    GST_OBJECT_UNLOCK(dec);
    gst_element_add_pad(GST_ELEMENT(dec), pad);
    gst_element_no_more_pads(GST_ELEMENT(dec));
    return flow;
}

/* PAUSED to READY, the task stopped: the pad goes with the stream. */
static void remove_src_pad(GstZltDec* dec) {
    GST_OBJECT_LOCK(dec);
    GstPad* pad = dec->srcpad;
    dec->srcpad = NULL;
    GST_OBJECT_UNLOCK(dec);
    if (pad != NULL) {
        gst_pad_set_active(pad, FALSE);
        gst_element_remove_pad(GST_ELEMENT(dec), pad);
    }
}

/* The tags to push: the stream's and upstream's, or NULL when unchanged. */
static GstTagList* take_pending_tags(GstZltDec* dec) {
    GstTagList* tags = NULL;
    GST_OBJECT_LOCK(dec);
    if (dec->tags_pending) {
        dec->tags_pending = FALSE;
        tags = gst_tag_list_merge(dec->stream_tags, dec->upstream_tags, GST_TAG_MERGE_KEEP);
    }
    GST_OBJECT_UNLOCK(dec);
    if (tags != NULL && gst_tag_list_is_empty(tags)) {
        gst_tag_list_unref(tags);
        tags = NULL;
    }
    return tags;
}

static void post_end(GstZltDec* dec, GstFlowReturn flow) {
    GST_OBJECT_LOCK(dec);
    const GstSegment segment = dec->segment;
    const guint32 seqnum = dec->seqnum;
    GST_OBJECT_UNLOCK(dec);
    if (flow == GST_FLOW_EOS) {
        if (segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
            const gint64 stop = GST_CLOCK_TIME_IS_VALID(segment.stop) ? (gint64)segment.stop
                                                                      : (gint64)segment.position;
            GstMessage* m = gst_message_new_segment_done(GST_OBJECT(dec), GST_FORMAT_TIME, stop);
            GstEvent* e = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
            if (seqnum != 0) {
                gst_message_set_seqnum(m, seqnum);
                gst_event_set_seqnum(e, seqnum);
            }
            gst_element_post_message(GST_ELEMENT(dec), m);
            push_downstream(dec, e);
            return;
        }
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        if (!dec->error_posted) GST_ELEMENT_FLOW_ERROR(dec, flow);
    } else {
        return;
    }
    GstEvent* eos = gst_event_new_eos();
    if (seqnum != 0) gst_event_set_seqnum(eos, seqnum);
    push_downstream(dec, eos);
}

/* One block of samples, with whatever the stream or a seek needs first. */
static void zlt_dec_loop(GstZltDec* dec) {
    GstFlowReturn flow = GST_FLOW_OK;
    GST_OBJECT_LOCK(dec);
    const GstPadMode mode = dec->mode;
    GST_OBJECT_UNLOCK(dec);

    g_mutex_lock(&dec->lock);
    dec->task_wanted = FALSE;
    const gboolean flushing = dec->flushing;
    g_mutex_unlock(&dec->lock);
    if (flushing) {
        flow = GST_FLOW_FLUSHING;
        goto pause;
    }
    gboolean opened = FALSE;
    if (dec->decoder == NULL || dec->source_failed) {
        opened = TRUE;
        flow = open_stream(dec, mode);
        if (flow != GST_FLOW_OK) goto pause;
    }
    flow = push_stream_events(dec);
    if (flow != GST_FLOW_OK) goto pause;

    GST_OBJECT_LOCK(dec);
    const gboolean seek = dec->seek_pending;
    const gboolean new_segment = dec->segment_pending;
    GstSegment segment = dec->segment;
    const guint32 seqnum = dec->seqnum;
    dec->seek_pending = FALSE;
    dec->segment_pending = FALSE;
    GST_OBJECT_UNLOCK(dec);

    const long rate = dec->info.sample_rate;
    /* A new seek may end in an error of its own. */
    if (seek) dec->error_posted = FALSE;
    if (seek || opened) {
        /* After an open without a seek the decoder goes to next_sample: 0 for
         * a new stream, and where it was when the open only recovered from a
         * read that a flush cut off. */
        guint64 target = seek ? time_sample(segment.position, rate) : dec->next_sample;
        if (dec->info.length >= 0 && target > (guint64)dec->info.length)
            target = (guint64)dec->info.length;
        const int r = zlt_decoder_seek(dec->decoder, (int64_t)target);
        if (r != ZLT_OK) {
            GST_OBJECT_LOCK(dec);
            dec->seek_pending |= seek;
            dec->segment_pending |= new_segment;
            GST_OBJECT_UNLOCK(dec);
            if (dec->source_failed) {
                flow = dec->source_flow;
                dec->error_posted = flow == GST_FLOW_ERROR;
            } else {
                GST_ELEMENT_ERROR(dec, STREAM, FAILED, ("Seeking failed."),
                                  ("%s", zlt_strerror(r)));
                dec->error_posted = TRUE;
                flow = GST_FLOW_ERROR;
            }
            goto pause;
        }
        dec->next_sample = target;
        dec->discont = TRUE;
    }
    if (new_segment) {
        GstEvent* event = gst_event_new_segment(&segment);
        if (seqnum != 0) gst_event_set_seqnum(event, seqnum);
        gst_pad_push_event(dec->srcpad, event);
    }
    GstTagList* tags = take_pending_tags(dec);
    if (tags != NULL) gst_pad_push_event(dec->srcpad, gst_event_new_tag(tags));

    guint64 want = BLOCK_SAMPLES;
    if (GST_CLOCK_TIME_IS_VALID(segment.stop)) {
        const guint64 stop = time_sample(segment.stop, rate);
        if (dec->next_sample >= stop) {
            flow = GST_FLOW_EOS;
            goto pause;
        }
        if (stop - dec->next_sample < want) want = stop - dec->next_sample;
    }

    const int channels = dec->info.channels;
    GstBuffer* buf = NULL;
    flow = gst_buffer_pool_acquire_buffer(dec->pool, &buf, NULL);
    if (flow != GST_FLOW_OK) goto pause;
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    const long n = zlt_decoder_read_s16(dec->decoder, (int16_t*)map.data, (long)want);
    gst_buffer_unmap(buf, &map);

    if (dec->source_failed) {
        /* Cut off by a flush or a failing source: the samples are not the
         * stream's. The next turn reopens and returns to next_sample. */
        gst_buffer_unref(buf);
        flow = dec->source_flow;
        dec->error_posted = flow == GST_FLOW_ERROR;
        goto pause;
    }
    if (n == ZLT_ERR_DAMAGED) {
        /* Reported as a warning; the next read goes on after the frame. */
        gst_buffer_unref(buf);
        return;
    }
    if (n < 0) {
        gst_buffer_unref(buf);
        GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("Decoding failed."), ("%s", zlt_strerror((int)n)));
        dec->error_posted = TRUE;
        flow = GST_FLOW_ERROR;
        goto pause;
    }
    if (n == 0) {
        gst_buffer_unref(buf);
        /* A length that was only a bound is now known. */
        GST_OBJECT_LOCK(dec);
        const gboolean changed = !dec->info.length_exact && (gint64)dec->next_sample != dec->length;
        if (changed) {
            dec->length = (gint64)dec->next_sample;
            dec->segment.duration = sample_time(dec->next_sample, rate);
        }
        GST_OBJECT_UNLOCK(dec);
        if (changed)
            gst_element_post_message(GST_ELEMENT(dec),
                                     gst_message_new_duration_changed(GST_OBJECT(dec)));
        flow = GST_FLOW_EOS;
        goto pause;
    }

    gst_buffer_set_size(buf, (gssize)n * channels * (gssize)sizeof(gint16));
    const guint64 first = dec->next_sample;
    const guint64 end = first + (guint64)n;
    GST_BUFFER_OFFSET(buf) = first;
    GST_BUFFER_OFFSET_END(buf) = end;
    GST_BUFFER_PTS(buf) = sample_time(first, rate);
    GST_BUFFER_DURATION(buf) = sample_time(end, rate) - GST_BUFFER_PTS(buf);
    if (dec->discont) {
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
        dec->discont = FALSE;
    }
    dec->next_sample = end;
    GST_OBJECT_LOCK(dec);
    /* A seek that came during this turn set the position it starts at. */
    if (!dec->seek_pending) dec->segment.position = sample_time(end, rate);
    GST_OBJECT_UNLOCK(dec);
    flow = gst_pad_push(dec->srcpad, buf);
    if (flow != GST_FLOW_OK) goto pause;
    return;

pause:
    GST_DEBUG_OBJECT(dec, "pausing: %s", gst_flow_get_name(flow));
    task_pause(dec);
    set_task_flow(dec, flow);
    post_end(dec, flow);
}

/* ---- seeking -------------------------------------------------------------- */

/* A seek's times, in a format this element takes (time, or samples). */
static gboolean seek_times(GstZltDec* dec, GstFormat format, gint64* start, gint64* stop) {
    if (format == GST_FORMAT_TIME) return TRUE;
    if (format != GST_FORMAT_DEFAULT) return FALSE;
    GST_OBJECT_LOCK(dec);
    const long rate = dec->rate;
    GST_OBJECT_UNLOCK(dec);
    if (rate <= 0) return FALSE;
    if (*start >= 0) *start = (gint64)sample_time((guint64)*start, rate);
    if (*stop >= 0) *stop = (gint64)sample_time((guint64)*stop, rate);
    return TRUE;
}

static gboolean upstream_byte_seekable(GstZltDec* dec) {
    GstQuery* q = gst_query_new_seeking(GST_FORMAT_BYTES);
    gboolean seekable = FALSE;
    if (gst_pad_peer_query(dec->sinkpad, q)) {
        GstFormat format;
        gst_query_parse_seeking(q, &format, &seekable, NULL, NULL);
        seekable = seekable && format == GST_FORMAT_BYTES;
    }
    gst_query_unref(q);
    return seekable;
}

/* Whether a seek's range is a segment: its stop (when it has one) not
 * before its start, both resolved against the segment as
 * gst_segment_do_seek resolves them (which complains of such a seek instead
 * of refusing it quietly). */
static gboolean seek_range_valid(const GstSegment* segment, GstSeekType start_type, gint64 start,
                                 GstSeekType stop_type, gint64 stop) {
    const gint64 duration =
        GST_CLOCK_TIME_IS_VALID(segment->duration) ? (gint64)segment->duration : -1;
    gint64 first = start;
    if (start_type == GST_SEEK_TYPE_NONE || (start_type == GST_SEEK_TYPE_END && duration < 0))
        first = (gint64)segment->start;
    else if (start_type == GST_SEEK_TYPE_END)
        first = duration + start;
    else if (start == -1)
        first = 0;
    first = duration >= 0 ? MIN(first, duration) : MAX(first, 0);
    gint64 last = stop;
    if (stop_type == GST_SEEK_TYPE_NONE || (stop_type == GST_SEEK_TYPE_END && duration < 0))
        last = GST_CLOCK_TIME_IS_VALID(segment->stop) ? (gint64)segment->stop : -1;
    else if (stop_type == GST_SEEK_TYPE_END)
        last = duration + stop;
    if (last == -1) return TRUE;
    last = duration >= 0 ? CLAMP(last, 0, duration) : MAX(last, 0);
    return first <= last;
}

/* The segment the seek makes of the current one, in *out; FALSE when it
 * makes none. Object lock held. */
static gboolean seek_segment_locked(GstZltDec* dec, gdouble rate, GstSeekFlags flags,
                                    GstSeekType start_type, gint64 start, GstSeekType stop_type,
                                    gint64 stop, GstSegment* out) {
    *out = dec->segment;
    return seek_range_valid(out, start_type, start, stop_type, stop) &&
           gst_segment_do_seek(out, rate, GST_FORMAT_TIME, flags, start_type, (guint64)start,
                               stop_type, (guint64)stop, NULL);
}

/* Puts the seek's segment in force for the task's next turn. Object lock
 * held. */
static void take_segment_locked(GstZltDec* dec, const GstSegment* segment, guint32 seqnum) {
    dec->segment = *segment;
    dec->seek_pending = TRUE;
    dec->segment_pending = TRUE;
    dec->seqnum = seqnum;
}

static void post_segment_start(GstZltDec* dec, GstSeekFlags flags, const GstSegment* segment,
                               guint32 seqnum) {
    if (!(flags & GST_SEEK_FLAG_SEGMENT)) return;
    GstMessage* m =
        gst_message_new_segment_start(GST_OBJECT(dec), GST_FORMAT_TIME, (gint64)segment->position);
    gst_message_set_seqnum(m, seqnum);
    gst_element_post_message(GST_ELEMENT(dec), m);
}

/* Pull mode. A flushing seek first flushes downstream and upstream, which
 * ends any push or pull the task is blocked in, then takes the task's lock,
 * ends the flush and restarts the task with the new segment. A
 * non-flushing seek waits for nothing: the task, perhaps blocked pushing to
 * a sink that prerolls until the application sets it playing, takes the
 * segment at its next turn. Called with seek_lock held. */
static gboolean seek_pull(GstZltDec* dec, gdouble rate, GstSeekFlags flags, GstSeekType start_type,
                          gint64 start, GstSeekType stop_type, gint64 stop, guint32 seqnum) {
    GstSegment segment;
    GST_OBJECT_LOCK(dec);
    gboolean ok =
        seek_segment_locked(dec, rate, flags, start_type, start, stop_type, stop, &segment);
    if (ok && !(flags & GST_SEEK_FLAG_FLUSH)) take_segment_locked(dec, &segment, seqnum);
    GST_OBJECT_UNLOCK(dec);
    if (!ok) {
        GST_DEBUG_OBJECT(dec, "seek refused: no segment");
        return FALSE;
    }
    if (!(flags & GST_SEEK_FLAG_FLUSH)) {
        post_segment_start(dec, flags, &segment, seqnum);
        task_want_turn(dec);
        return TRUE;
    }

    GstEvent* down = gst_event_new_flush_start();
    GstEvent* up = gst_event_new_flush_start();
    gst_event_set_seqnum(down, seqnum);
    gst_event_set_seqnum(up, seqnum);
    set_flushing(dec, TRUE);
    push_downstream(dec, down);
    gst_pad_push_event(dec->sinkpad, up);

    g_rec_mutex_lock(&dec->task_lock);
    down = gst_event_new_flush_stop(TRUE);
    up = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(down, seqnum);
    gst_event_set_seqnum(up, seqnum);
    gst_pad_push_event(dec->sinkpad, up);
    push_downstream(dec, down);
    set_flushing(dec, FALSE);
    /* Resolved again against the segment as the task left it. */
    GST_OBJECT_LOCK(dec);
    ok = seek_segment_locked(dec, rate, flags, start_type, start, stop_type, stop, &segment);
    if (ok) take_segment_locked(dec, &segment, seqnum);
    GST_OBJECT_UNLOCK(dec);
    if (ok) post_segment_start(dec, flags, &segment, seqnum);
    set_task_flow(dec, GST_FLOW_OK);
    task_resume(dec);
    g_rec_mutex_unlock(&dec->task_lock);
    return ok;
}

/* Push mode: upstream goes back to the stream's first byte; the flush it
 * sends brings the new segment into force (sink_event, FLUSH_STOP). Called
 * with seek_lock held. */
static gboolean seek_push(GstZltDec* dec, gdouble rate, GstSeekFlags flags, GstSeekType start_type,
                          gint64 start, GstSeekType stop_type, gint64 stop, guint32 seqnum) {
    if (!(flags & GST_SEEK_FLAG_FLUSH) || (flags & GST_SEEK_FLAG_SEGMENT)) {
        GST_DEBUG_OBJECT(dec, "push mode seeks only with a flush");
        return FALSE;
    }
    GstSegment segment;
    GST_OBJECT_LOCK(dec);
    const gboolean ok =
        seek_segment_locked(dec, rate, flags, start_type, start, stop_type, stop, &segment);
    GST_OBJECT_UNLOCK(dec);
    if (!ok) {
        GST_DEBUG_OBJECT(dec, "seek refused: no segment");
        return FALSE;
    }
    if (!upstream_byte_seekable(dec)) {
        GST_DEBUG_OBJECT(dec, "upstream cannot seek");
        return FALSE;
    }
    GST_OBJECT_LOCK(dec);
    dec->push_seek = segment;
    dec->push_seek_active = TRUE;
    dec->push_seek_seqnum = seqnum;
    GST_OBJECT_UNLOCK(dec);
    GstEvent* event = gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH,
                                         GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1);
    gst_event_set_seqnum(event, seqnum);
    const gboolean sent = gst_pad_push_event(dec->sinkpad, event);
    if (!sent) {
        GST_OBJECT_LOCK(dec);
        dec->push_seek_active = FALSE;
        GST_OBJECT_UNLOCK(dec);
    }
    return sent;
}

static gboolean handle_seek(GstZltDec* dec, GstEvent* event) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (rate <= 0.0) {
        GST_DEBUG_OBJECT(dec, "no reverse playback");
        return FALSE;
    }
    if (!seek_times(dec, format, &start, &stop)) return FALSE;
    GST_OBJECT_LOCK(dec);
    const GstPadMode mode = dec->mode;
    GST_OBJECT_UNLOCK(dec);
    const guint32 seqnum = gst_event_get_seqnum(event);
    gboolean ok = FALSE;
    g_mutex_lock(&dec->seek_lock);
    if (mode == GST_PAD_MODE_PULL)
        ok = seek_pull(dec, rate, flags, start_type, start, stop_type, stop, seqnum);
    else if (mode == GST_PAD_MODE_PUSH)
        ok = seek_push(dec, rate, flags, start_type, start, stop_type, stop, seqnum);
    g_mutex_unlock(&dec->seek_lock);
    return ok;
}

/* ---- pads ------------------------------------------------------------------ */

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstZltDec* dec = GST_ZLT_DEC(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean ok = handle_seek(dec, event);
        gst_event_unref(event);
        return ok;
    }
    return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstZltDec* dec = GST_ZLT_DEC(parent);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format;
            gst_query_parse_duration(query, &format, NULL);
            GST_OBJECT_LOCK(dec);
            const long rate = dec->rate;
            const gint64 length = dec->length;
            GST_OBJECT_UNLOCK(dec);
            if (rate <= 0 || length < 0 ||
                (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT))
                break;
            gst_query_set_duration(
                query, format,
                format == GST_FORMAT_TIME ? (gint64)sample_time((guint64)length, rate) : length);
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format;
            gst_query_parse_position(query, &format, NULL);
            GST_OBJECT_LOCK(dec);
            const long rate = dec->rate;
            const GstClockTime position =
                gst_segment_to_stream_time(&dec->segment, GST_FORMAT_TIME, dec->segment.position);
            GST_OBJECT_UNLOCK(dec);
            if (rate <= 0 || !GST_CLOCK_TIME_IS_VALID(position) ||
                (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT))
                break;
            gst_query_set_position(
                query, format,
                format == GST_FORMAT_TIME ? (gint64)position : (gint64)time_sample(position, rate));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format;
            gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
            if (format != GST_FORMAT_TIME) break;
            GST_OBJECT_LOCK(dec);
            const GstPadMode mode = dec->mode;
            const long rate = dec->rate;
            const gint64 length = dec->length;
            GST_OBJECT_UNLOCK(dec);
            const gboolean seekable = mode == GST_PAD_MODE_PULL ||
                                      (mode == GST_PAD_MODE_PUSH && upstream_byte_seekable(dec));
            const gint64 end =
                rate > 0 && length >= 0 ? (gint64)sample_time((guint64)length, rate) : -1;
            gst_query_set_seeking(query, GST_FORMAT_TIME, seekable, 0, end);
            return TRUE;
        }
        case GST_QUERY_CONVERT: {
            GstFormat from, to;
            gint64 value;
            gst_query_parse_convert(query, &from, &value, &to, NULL);
            GST_OBJECT_LOCK(dec);
            const long rate = dec->rate;
            GST_OBJECT_UNLOCK(dec);
            gint64 result = -1;
            if (from == to) {
                result = value;
            } else if (rate > 0 && value >= 0 && from == GST_FORMAT_TIME &&
                       to == GST_FORMAT_DEFAULT) {
                result = (gint64)time_sample((GstClockTime)value, rate);
            } else if (rate > 0 && value >= 0 && from == GST_FORMAT_DEFAULT &&
                       to == GST_FORMAT_TIME) {
                result = (gint64)sample_time((guint64)value, rate);
            } else {
                break;
            }
            gst_query_set_convert(query, from, value, to, result);
            return TRUE;
        }
        default:
            break;
    }
    return gst_pad_query_default(pad, parent, query);
}

/* Fresh state for a stream in the given mode (pads active, task stopped). */
static void reset_stream(GstZltDec* dec, GstPadMode mode) {
    close_decoder(dec);
    dec->source_failed = FALSE;
    dec->source_flow = GST_FLOW_OK;
    dec->error_posted = FALSE;
    if (dec->pool != NULL) {
        gst_buffer_pool_set_active(dec->pool, FALSE);
        g_clear_object(&dec->pool);
    }
    dec->caps_rate = 0;
    dec->caps_channels = 0;
    dec->next_sample = 0;
    dec->discont = TRUE;
    g_clear_pointer(&dec->stream_tags, gst_tag_list_unref);
    GST_OBJECT_LOCK(dec);
    dec->mode = mode;
    gst_segment_init(&dec->segment, GST_FORMAT_TIME);
    dec->segment_pending = TRUE;
    dec->seek_pending = FALSE;
    dec->seqnum = 0;
    dec->rate = 0;
    dec->length = -1;
    g_clear_pointer(&dec->upstream_tags, gst_tag_list_unref);
    dec->tags_pending = FALSE;
    dec->push_seek_active = FALSE;
    GST_OBJECT_UNLOCK(dec);
    g_mutex_lock(&dec->lock);
    queue_reset_locked(dec);
    dec->flushing = mode == GST_PAD_MODE_NONE;
    dec->task_flow = GST_FLOW_OK;
    dec->task_wanted = FALSE;
    g_cond_broadcast(&dec->cond);
    g_mutex_unlock(&dec->lock);
}

static gboolean sink_activate(GstPad* pad, GstObject* parent) {
    (void)parent;
    GstQuery* q = gst_query_new_scheduling();
    gboolean pull = FALSE;
    if (gst_pad_peer_query(pad, q))
        pull = gst_query_has_scheduling_mode_with_flags(q, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(q);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                   gboolean active) {
    GstZltDec* dec = GST_ZLT_DEC(parent);
    (void)pad;
    if (mode != GST_PAD_MODE_PULL && mode != GST_PAD_MODE_PUSH) return FALSE;
    if (active) {
        reset_stream(dec, mode);
        /* In pull mode the stream is opened here, so that a stream that cannot
         * be decoded fails the state change (decodebin then reports why, and
         * may try another element) instead of failing later in the task. */
        if (mode == GST_PAD_MODE_PULL) {
            const GstFlowReturn flow = open_stream(dec, mode);
            if (flow != GST_FLOW_OK) {
                if (!dec->error_posted) GST_ELEMENT_FLOW_ERROR(dec, flow);
                reset_stream(dec, GST_PAD_MODE_NONE);
                return FALSE;
            }
        }
        return task_start(dec);
    }
    const gboolean joined = task_stop(dec);
    reset_stream(dec, GST_PAD_MODE_NONE);
    return joined;
}

/* Copies the buffer's bytes into the ring as room appears (a buffer larger
 * than the ring goes in piece by piece while the task reads). */
static GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buf) {
    GstZltDec* dec = GST_ZLT_DEC(parent);
    (void)pad;
    GstFlowReturn flow = GST_FLOW_OK;
    const gsize size = gst_buffer_get_size(buf);
    gsize done = 0;
    g_mutex_lock(&dec->lock);
    while (done < size) {
        gsize room = 0;
        while (!dec->flushing && dec->task_flow == GST_FLOW_OK &&
               (room = queue_room_locked(dec)) == 0)
            g_cond_wait(&dec->cond, &dec->lock);
        if (dec->flushing) {
            flow = GST_FLOW_FLUSHING;
            break;
        }
        if (dec->task_flow != GST_FLOW_OK) {
            flow = dec->task_flow;
            break;
        }
        const gsize n = MIN(room, size - done);
        queue_put_locked(dec, buf, done, n);
        done += n;
        g_cond_broadcast(&dec->cond);
    }
    g_mutex_unlock(&dec->lock);
    gst_buffer_unref(buf);
    return flow;
}

/* Push mode: a flush from upstream ends; the bytes after it are a stream
 * from its start, decoded from the segment of the seek that caused the
 * flush, or from the start when it came from elsewhere. */
static gboolean flush_stop_push(GstZltDec* dec, GstEvent* event) {
    /* FLUSH_STOP should follow FLUSH_START; the task must not be left
     * waiting for bytes either way. */
    set_flushing(dec, TRUE);
    g_rec_mutex_lock(&dec->task_lock);
    close_decoder(dec);
    dec->source_failed = FALSE;
    dec->error_posted = FALSE;
    dec->next_sample = 0;
    dec->discont = TRUE;
    GST_OBJECT_LOCK(dec);
    const GstClockTime duration = dec->segment.duration;
    if (dec->push_seek_active) {
        dec->segment = dec->push_seek;
        dec->seek_pending = TRUE;
        dec->seqnum = dec->push_seek_seqnum;
        dec->push_seek_active = FALSE;
    } else {
        gst_segment_init(&dec->segment, GST_FORMAT_TIME);
        dec->segment.duration = duration;
        dec->seek_pending = FALSE;
        dec->seqnum = gst_event_get_seqnum(event);
    }
    dec->segment_pending = TRUE;
    const gboolean active = dec->mode == GST_PAD_MODE_PUSH;
    GST_OBJECT_UNLOCK(dec);
    g_mutex_lock(&dec->lock);
    queue_reset_locked(dec);
    dec->flushing = FALSE;
    dec->task_flow = GST_FLOW_OK;
    g_cond_broadcast(&dec->cond);
    g_mutex_unlock(&dec->lock);
    const gboolean ok = push_downstream(dec, event);
    if (active) task_resume(dec);
    g_rec_mutex_unlock(&dec->task_lock);
    return ok;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstZltDec* dec = GST_ZLT_DEC(parent);
    GST_OBJECT_LOCK(dec);
    const GstPadMode mode = dec->mode;
    GST_OBJECT_UNLOCK(dec);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_START:
            if (mode == GST_PAD_MODE_PUSH) set_flushing(dec, TRUE);
            return push_downstream(dec, event);
        case GST_EVENT_FLUSH_STOP:
            if (mode == GST_PAD_MODE_PUSH) return flush_stop_push(dec, event);
            return push_downstream(dec, event);
        case GST_EVENT_EOS:
            /* The task ends the stream downstream when it has read it all. */
            g_mutex_lock(&dec->lock);
            dec->queue_eos = TRUE;
            g_cond_broadcast(&dec->cond);
            g_mutex_unlock(&dec->lock);
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_TAG: {
            GstTagList* list = NULL;
            gst_event_parse_tag(event, &list);
            GST_OBJECT_LOCK(dec);
            if (dec->upstream_tags == NULL)
                dec->upstream_tags = gst_tag_list_copy(list);
            else
                gst_tag_list_insert(dec->upstream_tags, list, GST_TAG_MERGE_REPLACE);
            dec->tags_pending = TRUE;
            GST_OBJECT_UNLOCK(dec);
            gst_event_unref(event);
            return TRUE;
        }
        case GST_EVENT_CAPS:
        case GST_EVENT_SEGMENT:
        case GST_EVENT_STREAM_START:
            /* The task makes its own from the stream (and the stream-start's
             * group); the byte stream's own stay on this pad. */
            gst_event_unref(event);
            return TRUE;
        default:
            if (GST_EVENT_IS_SERIALIZED(event)) {
                gst_event_unref(event);
                return TRUE;
            }
            return gst_pad_event_default(pad, parent, event);
    }
}

/* ---- the element -------------------------------------------------------------- */

static void gst_zlt_dec_finalize(GObject* object) {
    GstZltDec* dec = GST_ZLT_DEC(object);
    close_decoder(dec);
    if (dec->pool != NULL) {
        gst_buffer_pool_set_active(dec->pool, FALSE);
        g_clear_object(&dec->pool);
    }
    g_clear_pointer(&dec->stream_tags, gst_tag_list_unref);
    g_clear_pointer(&dec->upstream_tags, gst_tag_list_unref);
    g_clear_pointer(&dec->open_text, g_free);
    g_free(dec->ring);
    gst_object_unref(dec->task);
    g_rec_mutex_clear(&dec->task_lock);
    g_mutex_clear(&dec->seek_lock);
    g_mutex_clear(&dec->lock);
    g_cond_clear(&dec->cond);
    G_OBJECT_CLASS(gst_zlt_dec_parent_class)->finalize(object);
}

static GstStateChangeReturn gst_zlt_dec_change_state(GstElement* element,
                                                     GstStateChange transition) {
    /* The pads go inactive next: the task must not wait for bytes then. */
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) set_flushing(GST_ZLT_DEC(element), TRUE);
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_zlt_dec_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) remove_src_pad(GST_ZLT_DEC(element));
    return ret;
}

static void gst_zlt_dec_class_init(GstZltDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->finalize = gst_zlt_dec_finalize;
    element_class->change_state = gst_zlt_dec_change_state;
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "ZLT audio decoder", "Codec/Decoder/Audio",
        "Decodes ZLT streams (type 255 and stream versions 7 and 4 to 6) to "
        "16-bit PCM",
        "The ZLT developers");
    GST_DEBUG_CATEGORY_INIT(zlt_dec_debug, "zltdec", 0, "ZLT audio decoder");
}

static void gst_zlt_dec_init(GstZltDec* dec) {
    dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_activate_function(dec->sinkpad, sink_activate);
    gst_pad_set_activatemode_function(dec->sinkpad, sink_activate_mode);
    gst_pad_set_chain_function(dec->sinkpad, sink_chain);
    gst_pad_set_event_function(dec->sinkpad, sink_event);
    gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);

    g_rec_mutex_init(&dec->task_lock);
    dec->task = gst_task_new((GstTaskFunction)zlt_dec_loop, dec, NULL);
    gst_task_set_lock(dec->task, &dec->task_lock);

    g_mutex_init(&dec->seek_lock);
    g_mutex_init(&dec->lock);
    g_cond_init(&dec->cond);
    dec->ring = g_malloc(RING_BYTES);
    dec->mode = GST_PAD_MODE_NONE;
    dec->length = -1;
    dec->flushing = TRUE;
    dec->task_flow = GST_FLOW_OK;
    gst_segment_init(&dec->segment, GST_FORMAT_TIME);
}
