/* Tags between GStreamer and the stream: a decoder's tag items (APE keys, or
 * an ID3 version 1 tag under the same keys) and its header's replay gain as a
 * GstTagList, and a GstTagList as the items of the encoder's APE tag. Keeps
 * no state; zltdec and zltenc call it. */
#ifndef GST_ZLT_TAGS_H
#define GST_ZLT_TAGS_H

#include <gst/gst.h>
#include <zlt/zlt.h>

G_BEGIN_DECLS

/* A new tag list with the decoder's tag items that GStreamer has a tag for
 * (title, artist, album, date, comment, track number and count, genre, disc,
 * composer, ...), the codec and nominal bit rate, and the replay gain:
 * from the header where it carries a gain (dB) and a peak (0..1), else from
 * REPLAYGAIN_* items. Never NULL; the caller unrefs it. */
GstTagList* zlt_tags_from_decoder(zlt_decoder* decoder, const zlt_info* info);

/* Adds the tags of list that the APE tag can carry to the encoder, under the
 * keys zltcoder writes (Title, Artist, Album, Year, Comment, Track, Genre,
 * ...). Returns the items added (refused items are skipped). */
guint zlt_tags_to_encoder(const GstTagList* list, zlt_encoder* encoder);

G_END_DECLS

#endif
