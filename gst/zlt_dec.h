/* zltdec: decodes ZLT streams (audio/x-zlt, every family the library reads)
 * to interleaved native-endian S16 at the stream's rate and channels, with
 * the stream's exact length, duration and position queries, sample-exact
 * seeks in time (flushing and, in pull mode, not), the stream's tags and
 * replay gain as tags, and
 * damaged frames reported as warnings while decoding goes on.
 * One library decoder per element, owned by the element's streaming task. */
#ifndef GST_ZLT_DEC_H
#define GST_ZLT_DEC_H

#include <gst/gst.h>
#include <zlt/zlt.h>

G_BEGIN_DECLS

#define GST_TYPE_ZLT_DEC (gst_zlt_dec_get_type())
G_DECLARE_FINAL_TYPE(GstZltDec, gst_zlt_dec, GST, ZLT_DEC, GstElement)

GST_ELEMENT_REGISTER_DECLARE(zltdec)

G_END_DECLS

#endif
