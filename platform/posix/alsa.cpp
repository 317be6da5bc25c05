// Loads the sound library with dlopen and looks up each call by name. The
// declarations in alsa.h follow the library's published prototypes; nothing
// of its headers is needed to build.
#include "platform/alsa.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zlt {

namespace {

// The library's error hook: it would print its own diagnostics to standard
// error next to ours.
using ErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                              const char* fmt, ...);
using SetErrorHandler = int (*)(ErrorHandler handler);

void silent_error_handler(const char*, int, const char*, int, const char*, ...) {}

enum class LoadState : int8_t { not_tried, loaded, missing };

LoadState g_state = LoadState::not_tried;
AlsaApi g_loaded{};
const AlsaApi* g_override = nullptr;
bool g_overridden = false;

template <typename F>
bool look_up(void* library, const char* name, F* out) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    // WATCHOUT: object pointer to function pointer; the dynamic loader
    // guarantees the two have the same representation.
    static_assert(sizeof(symbol) == sizeof(*out));
    std::memcpy(out, &symbol, sizeof(*out));
    return true;
}

bool load(AlsaApi* api) {
    const char* name = std::getenv("ZLT_ALSA_LIBRARY");
    if (name == nullptr || name[0] == '\0') name = ALSA_LIBRARY_NAME;
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    SetErrorHandler set_error_handler = nullptr;
    const bool all = look_up(library, "snd_pcm_open", &api->pcm_open) &&
                     look_up(library, "snd_pcm_nonblock", &api->pcm_nonblock) &&
                     look_up(library, "snd_pcm_set_params", &api->pcm_set_params) &&
                     look_up(library, "snd_pcm_writei", &api->pcm_writei) &&
                     look_up(library, "snd_pcm_readi", &api->pcm_readi) &&
                     look_up(library, "snd_pcm_recover", &api->pcm_recover) &&
                     look_up(library, "snd_pcm_drain", &api->pcm_drain) &&
                     look_up(library, "snd_pcm_drop", &api->pcm_drop) &&
                     look_up(library, "snd_pcm_close", &api->pcm_close) &&
                     look_up(library, "snd_strerror", &api->error_text);
    if (!all) {
        dlclose(library);
        return false;
    }
    if (look_up(library, "snd_lib_error_set_handler", &set_error_handler)) {
        (void)set_error_handler(silent_error_handler);
    }
    // The library stays loaded until the process ends.
    return true;
}

}  // namespace

const AlsaApi* alsa_api() {
    if (g_overridden) return g_override;
    if (g_state == LoadState::not_tried) {
        g_state = load(&g_loaded) ? LoadState::loaded : LoadState::missing;
    }
    return g_state == LoadState::loaded ? &g_loaded : nullptr;
}

void alsa_set_api_for_testing(const AlsaApi* api, bool restore) {
    g_overridden = !restore;
    g_override = restore ? nullptr : api;
}

AlsaFault alsa_fault(AlsaStage stage, int alsa_error) {
    const int e = alsa_error < 0 ? -alsa_error : alsa_error;
    switch (e) {
        case ENXIO:
            return AlsaFault::out_of_range;
        case EBUSY:
        case EAGAIN:
            return AlsaFault::busy;
        case ENOENT:
        case ENODEV:
            return AlsaFault::no_driver;
        case ENOMEM:
            return AlsaFault::no_memory;
        case EINVAL:
            return stage == AlsaStage::open ? AlsaFault::bad_parameters : AlsaFault::bad_format;
        case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
        case ENOTSUP:
#endif
            return AlsaFault::bad_format;
        default:
            return AlsaFault::unknown;
    }
}

}  // namespace zlt
