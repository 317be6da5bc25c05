/* The GStreamer plugin "zlt": the type finder of ZLT streams, zltdec and
 * zltenc, all on libzlt's public API. */
#include <gst/gst.h>
#include <string.h>
#include <zlt/zlt.h>

#include "zlt_dec.h"
#include "zlt_enc.h"
#include "zlt_typefind.h"

#if !defined(ZLT_GST_VERSION) || !defined(ZLT_GST_ORIGIN) || !defined(PACKAGE)
#error "ZLT_GST_VERSION, ZLT_GST_ORIGIN (the home page) and PACKAGE must be defined by the build"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
    /* As the programs do: ZLT_FORCE_PORTABLE set to anything but "" or "0"
     * keeps the library's portable kernels, so that output can be compared
     * with the programs' in that mode too. The choice is the process's, made
     * before the library's first handle. */
    const gchar* portable = g_getenv("ZLT_FORCE_PORTABLE");
    if (portable != NULL && portable[0] != '\0' && strcmp(portable, "0") != 0)
        (void)zlt_use_portable_code(1);

    gboolean ok = zlt_typefind_register(plugin);
    ok = GST_ELEMENT_REGISTER(zltdec, plugin) && ok;
    ok = GST_ELEMENT_REGISTER(zltenc, plugin) && ok;
    return ok;
}

/* The project states no licence of its own, so the plugin says so:
 * "Proprietary" is GStreamer's word for that. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zlt,
                  "ZLT perceptual subband audio codec: type finder, decoder and encoder",
                  plugin_init, ZLT_GST_VERSION, "Proprietary", "ZLT", ZLT_GST_ORIGIN)
