// Test helpers for the sound adapters: a scripted device behind the ALSA
// function table (its writes can be held back, its reads produce a counting
// pattern, its calls can fail with chosen codes), and an ALSA configuration
// of our own whose default PCM is the library's file plugin, so that the
// real library writes what it is given to a file and records from one.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/alsa.h"

namespace zlt {

namespace fake_alsa {

struct Device {
    std::mutex m;
    std::condition_variable cv;
    // Script.
    int open_error = 0;         // returned by pcm_open when non-zero
    int set_params_error = 0;   // returned by pcm_set_params when non-zero
    bool writes_held = false;   // pcm_writei waits while this is set
    bool reads_held = false;    // pcm_readi waits while this is set
    long fail_read_after = -1;  // pcm_readi fails with -EIO from this read on
    // What happened.
    std::string opened_name;
    int stream = -1;
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<uint8_t> written;
    size_t written_at_drain = SIZE_MAX;  // bytes written when pcm_drain came
    long writes_entered = 0;             // pcm_writei calls begun (held ones included)
    long writes_done = 0;
    long reads_done = 0;
    uint16_t next_sample = 0;  // the counting pattern pcm_readi delivers
    bool closed = false;
};

inline Device* g_device = nullptr;

inline AlsaPcm* handle() {
    return reinterpret_cast<AlsaPcm*>(g_device);
}

inline int pcm_open(AlsaPcm** pcm, const char* name, int stream, int) {
    std::lock_guard<std::mutex> lock(g_device->m);
    if (g_device->open_error != 0) return g_device->open_error;
    g_device->opened_name = name;
    g_device->stream = stream;
    *pcm = handle();
    return 0;
}
inline int pcm_nonblock(AlsaPcm*, int) {
    return 0;
}
inline int pcm_set_params(AlsaPcm*, int, int, unsigned channels, unsigned rate, int, unsigned) {
    std::lock_guard<std::mutex> lock(g_device->m);
    if (g_device->set_params_error != 0) return g_device->set_params_error;
    g_device->channels = channels;
    g_device->rate = rate;
    return 0;
}
inline long pcm_writei(AlsaPcm*, const void* buffer, unsigned long frames) {
    std::unique_lock<std::mutex> lock(g_device->m);
    ++g_device->writes_entered;
    g_device->cv.notify_all();
    g_device->cv.wait(lock, [] { return !g_device->writes_held; });
    const auto* p = static_cast<const uint8_t*>(buffer);
    g_device->written.insert(g_device->written.end(), p, p + frames * g_device->channels * 2);
    ++g_device->writes_done;
    g_device->cv.notify_all();
    return static_cast<long>(frames);
}
inline long pcm_readi(AlsaPcm*, void* buffer, unsigned long frames) {
    std::unique_lock<std::mutex> lock(g_device->m);
    g_device->cv.wait(lock, [] { return !g_device->reads_held; });
    if (g_device->fail_read_after >= 0 && g_device->reads_done >= g_device->fail_read_after)
        return -EIO;
    auto* p = static_cast<uint8_t*>(buffer);
    for (unsigned long i = 0; i < frames * g_device->channels; ++i) {
        // The pattern counts on through 65535 to 0.
        const uint16_t v = g_device->next_sample;
        g_device->next_sample = static_cast<uint16_t>(v + 1);
        p[2 * i] = static_cast<uint8_t>(v);
        p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    ++g_device->reads_done;
    g_device->cv.notify_all();
    return static_cast<long>(frames);
}
inline int pcm_recover(AlsaPcm*, int err, int) {
    return err;
}
inline int pcm_drain(AlsaPcm*) {
    std::lock_guard<std::mutex> lock(g_device->m);
    g_device->written_at_drain = g_device->written.size();
    return 0;
}
inline int pcm_drop(AlsaPcm*) {
    return 0;
}
inline int pcm_close(AlsaPcm*) {
    std::lock_guard<std::mutex> lock(g_device->m);
    g_device->closed = true;
    return 0;
}
inline const char* error_text(int) {
    return "scripted failure";
}

inline constexpr AlsaApi API = {pcm_open,    pcm_nonblock, pcm_set_params, pcm_writei, pcm_readi,
                                pcm_recover, pcm_drain,    pcm_drop,       pcm_close,  error_text};

// Installs a fresh scripted device for the lifetime of the object.
class Scope {
public:
    Scope() {
        g_device = &device;
        alsa_set_api_for_testing(&API);
    }
    ~Scope() {
        alsa_set_api_for_testing(nullptr, true);
        g_device = nullptr;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    void hold_writes(bool held) {
        std::lock_guard<std::mutex> lock(device.m);
        device.writes_held = held;
        device.cv.notify_all();
    }
    void hold_reads(bool held) {
        std::lock_guard<std::mutex> lock(device.m);
        device.reads_held = held;
        device.cv.notify_all();
    }
    // Waits until the device has delivered at least n reads.
    void wait_for_reads(long n) {
        std::unique_lock<std::mutex> lock(device.m);
        device.cv.wait(lock, [&] { return device.reads_done >= n; });
    }
    // Waits until at least n writes have begun (and may be held).
    void wait_for_writes_entered(long n) {
        std::unique_lock<std::mutex> lock(device.m);
        device.cv.wait(lock, [&] { return device.writes_entered >= n; });
    }
    // Waits until the device has taken at least n writes.
    void wait_for_writes(long n) {
        std::unique_lock<std::mutex> lock(device.m);
        device.cv.wait(lock, [&] { return device.writes_done >= n; });
    }

    Device device;
};

}  // namespace fake_alsa

// An ALSA configuration file whose default PCM is the file plugin over the
// null PCM: playback goes into out_path, capture reads in_path (and gives
// silence after its end). Returns the text to write into the file named by
// ALSA_CONFIG_PATH.
inline std::string file_plugin_config(const std::string& out_path, const std::string& in_path) {
    return "pcm.!default {\n"
           "  type file\n"
           "  slave.pcm \"zlt_null\"\n"
           "  file \"" +
           out_path +
           "\"\n"
           "  infile \"" +
           in_path +
           "\"\n"
           "  format \"raw\"\n"
           "}\n"
           "pcm.zlt_null { type null }\n";
}

// A default PCM that cannot be opened: a sound card that does not exist.
inline const char* UNOPENABLE_PCM_CONFIG = "pcm.!default { type hw card 31 }\n";

}  // namespace zlt
