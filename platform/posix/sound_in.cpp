// Recording through ALSA's default PCM. Each ring buffer is either with the
// device (queued: the capture thread may fill it) or recorded (done: the
// reader may collect it); the capture thread fills queued buffers in ring
// order with blocking reads, and when the reader has fallen a whole ring
// behind it waits for the next buffer to come back, while the device's own
// buffer holds the sound (an overrun there is recovered, losing that
// stretch). One lock guards the buffer states, the byte counts, the stop
// request and the thread's error; the reads into a buffer and the copies out
// of it are made outside it, by whichever side owns the buffer at the time.
#include "platform/sound_in.h"

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "thread_signals_internal.h"

namespace zlt {

namespace {

// The device's own buffer, in microseconds.
constexpr unsigned DEVICE_LATENCY_US = 100000;
constexpr const char* DEFAULT_PCM = "default";

enum class BufferState : int8_t { queued, done };

struct Recording {
    const AlsaApi* api;
    AlsaPcm* pcm;  // nullptr while nothing records
    pthread_t thread;

    // Guarded by lock.
    BufferState state[SOUND_IN_BUFFERS];
    int32_t bytes[SOUND_IN_BUFFERS];  // recorded bytes of a done buffer
    bool stop;
    int thread_error;  // the read error that ended the capture thread
    int error_index;   // the buffer it was filling then

    // The capture thread only.
    int fill_index;

    // The reader only.
    int collect_index;
    int32_t collect_offset;  // bytes of the collect buffer already copied out

    uint8_t ring[SOUND_IN_BUFFERS][SOUND_IN_BUFFER_BYTES];
};

Recording g_rec{};
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_returned = PTHREAD_COND_INITIALIZER;  // a buffer went back to the device
void (*g_wait_ms)(int ms) = platform_sleep_ms;

// Fills one buffer. An overrun (the thread was held up) or a suspend is
// recovered and the reading goes on. Returns 0 or the error.
int fill_buffer(Recording* r, uint8_t* data) {
    long frames = SOUND_IN_BUFFER_FRAMES;
    while (frames > 0) {
        const long n = r->api->pcm_readi(r->pcm, data, static_cast<unsigned long>(frames));
        if (n < 0) {
            const int err = r->api->pcm_recover(r->pcm, static_cast<int>(n), 1);
            if (err < 0) return err;
            continue;
        }
        if (n == 0) return -EIO;  // a blocking read that brings nothing would spin
        data += n * SOUND_IN_FRAME_BYTES;
        frames -= n;
    }
    return 0;
}

void* capture_thread(void* arg) {
    auto* r = static_cast<Recording*>(arg);
    pthread_mutex_lock(&g_lock);
    for (;;) {
        const int index = r->fill_index;
        while (!r->stop && r->state[index] != BufferState::queued) {
            pthread_cond_wait(&g_returned, &g_lock);
        }
        if (r->stop) break;
        pthread_mutex_unlock(&g_lock);

        const int err = fill_buffer(r, r->ring[index]);

        pthread_mutex_lock(&g_lock);
        if (err < 0) {
            r->thread_error = err;
            r->error_index = index;
            break;
        }
        r->bytes[index] = SOUND_IN_BUFFER_BYTES;
        r->state[index] = BufferState::done;
        r->fill_index = (index + 1) % SOUND_IN_BUFFERS;
    }
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

void report_open_failure(const char* call, AlsaStage stage, int err) {
    char reason[96];
    sound_in_error_text(stage, err, reason, sizeof reason);
    std::fprintf(stderr, "%s failed: %s", call, reason);
    std::fflush(stderr);
}

void close_pcm(Recording* r) {
    if (r->pcm != nullptr) {
        (void)r->api->pcm_drop(r->pcm);
        (void)r->api->pcm_close(r->pcm);
    }
    r->pcm = nullptr;
}

}  // namespace

void sound_in_error_text(AlsaStage stage, int alsa_error, char* out, size_t size) {
    const char* text = nullptr;
    switch (alsa_fault(stage, alsa_error)) {
        case AlsaFault::out_of_range:
            text = "device identifier out of range\n";
            break;
        case AlsaFault::busy:
            text = "resource already allocated\n";
            break;
        case AlsaFault::no_driver:
            text = "no device driver present\n";
            break;
        case AlsaFault::no_memory:
            text = "unable to allocate or lock memory\n";
            break;
        case AlsaFault::bad_parameters:
            text = "invalid Params\n";
            break;
        case AlsaFault::bad_format:
            text = "attempted to open with an unsupported waveform-audio format\n";
            break;
        case AlsaFault::unknown:
            break;
    }
    if (text != nullptr) {
        std::snprintf(out, size, "%s", text);
    } else {
        const unsigned code = static_cast<unsigned>(alsa_error < 0 ? -alsa_error : alsa_error);
        std::snprintf(out, size, "unknown error code: %#X\n", code);
    }
}

int sound_in_open(double rate_hz) {
    sound_in_close();
    Recording* r = &g_rec;
    r->api = alsa_api();
    if (r->api == nullptr) {
        // Without the library there is no device to open.
        report_open_failure("snd_pcm_open", AlsaStage::open, -ENODEV);
        return -1;
    }
    if (!(rate_hz >= 1.0) || !(rate_hz <= 1.0e6)) {
        report_open_failure("snd_pcm_set_params", AlsaStage::set_params, -EINVAL);
        return -1;
    }
    const unsigned rate = static_cast<unsigned>(std::lround(rate_hz));
    // Without blocking, so that a device in use is refused at once; reads
    // then wait for the device.
    int err = r->api->pcm_open(&r->pcm, DEFAULT_PCM, ALSA_STREAM_CAPTURE, ALSA_OPEN_NONBLOCK);
    if (err < 0) {
        r->pcm = nullptr;
        report_open_failure("snd_pcm_open", AlsaStage::open, err);
        return -1;
    }
    err = r->api->pcm_nonblock(r->pcm, 0);
    if (err < 0) {
        report_open_failure("snd_pcm_nonblock", AlsaStage::open, err);
        close_pcm(r);
        return -1;
    }
    err = r->api->pcm_set_params(r->pcm, ALSA_FORMAT_S16_LE, ALSA_ACCESS_RW_INTERLEAVED,
                                 SOUND_IN_CHANNELS, rate, 1, DEVICE_LATENCY_US);
    if (err < 0) {
        report_open_failure("snd_pcm_set_params", AlsaStage::set_params, err);
        close_pcm(r);
        return -1;
    }

    for (int i = 0; i < SOUND_IN_BUFFERS; ++i) {
        r->state[i] = BufferState::queued;
        r->bytes[i] = 0;
    }
    r->stop = false;
    r->thread_error = 0;
    r->error_index = 0;
    r->fill_index = 0;
    r->collect_index = 0;
    r->collect_offset = 0;
    // Before the thread starts, which inherits it: the capture thread is the
    // one that must not fall behind the device.
    platform_set_priority(PriorityClass::real_time, ThreadPriority::highest);
    int rc;
    {
        const InterruptsBlocked quiet;
        rc = pthread_create(&r->thread, nullptr, capture_thread, r);
    }
    if (rc != 0) {
        report_open_failure("pthread_create", AlsaStage::open, -ENOMEM);
        close_pcm(r);
        return -1;
    }
    return 0;
}

int64_t sound_in_read(uint8_t* dst, int64_t capacity) {
    Recording* r = &g_rec;
    if (r->pcm == nullptr || capacity <= 0) return -1;
    const int index = r->collect_index;
    for (;;) {
        pthread_mutex_lock(&g_lock);
        const bool done = r->state[index] == BufferState::done;
        const int err = r->thread_error;
        const int err_index = r->error_index;
        pthread_mutex_unlock(&g_lock);
        if (done) break;
        // After a noted interrupt nobody waits for a device that has stalled.
        if (platform_interrupt_signal() != 0) return -1;
        if (err < 0) {
            std::fprintf(stderr, "snd_pcm_readi        (%d) failed: %s\n", err_index,
                         r->api->error_text(err));
            std::fflush(stderr);
            return -1;
        }
        g_wait_ms(SOUND_IN_POLL_MS);
    }
    // The buffer is ours until it is handed back.
    const int32_t left = r->bytes[index] - r->collect_offset;
    const int32_t n = capacity < left ? static_cast<int32_t>(capacity) : left;
    std::memcpy(dst, r->ring[index] + r->collect_offset, static_cast<size_t>(n));
    r->collect_offset += n;
    if (r->collect_offset == r->bytes[index]) {
        r->collect_offset = 0;
        r->collect_index = (index + 1) % SOUND_IN_BUFFERS;
        pthread_mutex_lock(&g_lock);
        r->state[index] = BufferState::queued;
        pthread_cond_signal(&g_returned);
        pthread_mutex_unlock(&g_lock);
    }
    return n;
}

void sound_in_close() {
    Recording* r = &g_rec;
    if (r->pcm == nullptr) return;
    pthread_mutex_lock(&g_lock);
    r->stop = true;
    pthread_cond_signal(&g_returned);
    pthread_mutex_unlock(&g_lock);
    // The thread ends after the buffer it is filling (one frame's time).
    pthread_join(r->thread, nullptr);
    close_pcm(r);
}

void sound_in_set_wait_for_testing(void (*wait_ms)(int ms)) {
    g_wait_ms = wait_ms != nullptr ? wait_ms : platform_sleep_ms;
}

}  // namespace zlt
