// zltcoder's option parser (being written).
#include "encoder/options.h"

#include "encoder/profiles.h"

namespace {
EncoderSettings g_settings;
}

void encoder_settings_init(EncoderSettings* s) {
    *s = {};
    apply_quality(s, 5.0f);
}

EncoderSettings* encoder_settings() { return &g_settings; }

void encoder_reset_window_shapes(EncoderSettings* s) {
    for (float& w : s->window_shapes) w = DEFAULT_WINDOW_SHAPE;
}

float fade_floor_for_shape(float) { return 0.0407906f; }

int parse_options(const OptionContext&, int count, const char* const*, int) { return count; }
