/* zltenc: encodes interleaved S16 or F32 PCM, mono or stereo, at the rates
 * zltcoder takes (16 to 64 kHz), into a type-255 ZLT stream with the
 * library's encoder: the profile and quality properties are zltcoder's
 * options, upstream and application tags go into the APE tag after the
 * stream, and when downstream can seek in bytes the header gets the final
 * frame count and last-frame length, as zltcoder writes to a file. */
#ifndef GST_ZLT_ENC_H
#define GST_ZLT_ENC_H

#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_ZLT_ENC (gst_zlt_enc_get_type())
G_DECLARE_FINAL_TYPE(GstZltEnc, gst_zlt_enc, GST, ZLT_ENC, GstAudioEncoder)

GST_ELEMENT_REGISTER_DECLARE(zltenc)

/* zltcoder's profiles, by the quality each stands for. */
typedef enum {
    GST_ZLT_ENC_PROFILE_TELEPHONE = 2,
    GST_ZLT_ENC_PROFILE_THUMB = 3,
    GST_ZLT_ENC_PROFILE_RADIO = 4,
    GST_ZLT_ENC_PROFILE_STANDARD = 5,
    GST_ZLT_ENC_PROFILE_XTREME = 6,
    GST_ZLT_ENC_PROFILE_INSANE = 7,
    GST_ZLT_ENC_PROFILE_BRAINDEAD = 8,
} GstZltEncProfile;

#define GST_TYPE_ZLT_ENC_PROFILE (gst_zlt_enc_profile_get_type())
GType gst_zlt_enc_profile_get_type(void);

G_END_DECLS

#endif
