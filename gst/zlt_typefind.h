/* The type finder of ZLT streams: media type audio/x-zlt with the stream's
 * type byte as "stream-version" (4, 5, 6, 7, 23 or 255) and, where the
 * header tells them, "rate" and "channels". Registered by plugin_init. */
#ifndef GST_ZLT_TYPEFIND_H
#define GST_ZLT_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define ZLT_MEDIA_TYPE "audio/x-zlt"

gboolean zlt_typefind_register(GstPlugin* plugin);

G_END_DECLS

#endif
