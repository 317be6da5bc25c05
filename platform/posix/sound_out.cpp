// Playback through ALSA's default PCM. The caller copies each block into the
// next slot of a fixed ring and counts it in flight; a playback thread of
// ours writes the slots to the device in order (blocking writes) and pushes
// each written slot onto the finished stack; the caller releases finished
// slots before it queues more, and waits while SOUND_OUT_MAX_IN_FLIGHT are
// in flight. Slots are reused in the order they were filled, so the slot
// after the newest is always free once fewer than the limit are in flight.
//
// One lock guards the in-flight count, the queued count, the finished stack
// and the thread's stop request and error; the device calls and the copies
// into the slots are made outside it. Only the caller's thread changes the
// in-flight count; only the playback thread writes to the device while it
// runs.
#include "platform/sound_out.h"

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/process.h"
#include "thread_signals_internal.h"

namespace zlt {

namespace {

// The device's own buffer behind our queue, in microseconds: a few blocks,
// so that the queue and not the device holds most of the second of sound.
constexpr unsigned DEVICE_LATENCY_US = 100000;
constexpr const char* DEFAULT_PCM = "default";
constexpr int MAX_CHANNELS = 8;
constexpr int MAX_FRAME_BYTES = MAX_CHANNELS * 2;

struct Slot {
    int32_t bytes;
    uint8_t data[SOUND_OUT_SLOT_BYTES];
};

struct Playback {
    const AlsaApi* api;
    AlsaPcm* pcm;  // nullptr while the device is closed
    int frame_bytes;
    pthread_t thread;

    // Guarded by lock.
    unsigned in_flight;  // filled by the caller and not yet released
    unsigned queued;     // filled and not yet written by the thread
    bool writing;        // the thread is writing the oldest queued slot
    unsigned finished[SOUND_OUT_MAX_IN_FLIGHT];
    unsigned finished_count;
    bool stop;
    int thread_error;  // first device error the thread could not recover from

    // The caller's thread only.
    unsigned fill_index;

    // The playback thread only (while it runs).
    unsigned play_index;
    uint8_t carry[MAX_FRAME_BYTES];  // the start of a frame split between blocks
    int carry_bytes;

    Slot slots[SOUND_OUT_MAX_IN_FLIGHT];
};

Playback g_play{};
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_work = PTHREAD_COND_INITIALIZER;
const char* g_error_text = "";
void (*g_wait_ms)(int ms) = platform_sleep_ms;

// Writes whole frames; an underrun (the decoder fell behind) or a suspend
// is recovered and the write goes on. Returns 0, or the error that could not
// be recovered (the rest of the frames is lost).
int write_frames(Playback* p, const uint8_t* data, long frames) {
    while (frames > 0) {
        const long n = p->api->pcm_writei(p->pcm, data, static_cast<unsigned long>(frames));
        if (n < 0) {
            const int err = p->api->pcm_recover(p->pcm, static_cast<int>(n), 1);
            if (err < 0) return err;
            continue;
        }
        if (n == 0) return -EIO;  // a blocking write that takes nothing would spin
        data += n * p->frame_bytes;
        frames -= n;
    }
    return 0;
}

// Writes one slot to the device. A block that is not a whole number of
// frames leaves its last bytes for the start of the next one, so the
// channels stay in step across blocks.
int write_slot(Playback* p, const Slot& slot) {
    const int fb = p->frame_bytes;
    int32_t at = 0;
    int err = 0;
    if (p->carry_bytes > 0) {
        int take = fb - p->carry_bytes;
        if (take > slot.bytes) take = slot.bytes;
        std::memcpy(p->carry + p->carry_bytes, slot.data, static_cast<size_t>(take));
        p->carry_bytes += take;
        at = take;
        if (p->carry_bytes < fb) return 0;
        p->carry_bytes = 0;
        err = write_frames(p, p->carry, 1);
    }
    const int32_t whole = (slot.bytes - at) / fb;
    if (err == 0) err = write_frames(p, slot.data + at, whole);
    at += whole * fb;
    p->carry_bytes = slot.bytes - at;
    std::memcpy(p->carry, slot.data + at, static_cast<size_t>(p->carry_bytes));
    return err;
}

void* playback_thread(void* arg) {
    auto* p = static_cast<Playback*>(arg);
    pthread_mutex_lock(&g_lock);
    for (;;) {
        while (p->queued == 0 && !p->stop) pthread_cond_wait(&g_work, &g_lock);
        if (p->queued == 0) break;  // stopping, and everything is written
        const unsigned index = p->play_index;
        p->writing = true;
        pthread_mutex_unlock(&g_lock);

        const int err = write_slot(p, p->slots[index]);
        p->play_index = (index + 1) % SOUND_OUT_MAX_IN_FLIGHT;

        pthread_mutex_lock(&g_lock);
        p->writing = false;
        if (err < 0 && p->thread_error == 0) p->thread_error = err;
        --p->queued;
        p->finished[p->finished_count++] = index;
    }
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

// Releases every slot the device has finished; returns the count still in
// flight. Takes up an error of the playback thread as the error text.
unsigned release_finished(Playback* p) {
    pthread_mutex_lock(&g_lock);
    while (p->finished_count > 0) {
        --p->finished_count;
        --p->in_flight;
    }
    const unsigned in_flight = p->in_flight;
    const int err = p->thread_error;
    p->thread_error = 0;
    pthread_mutex_unlock(&g_lock);
    if (err < 0) g_error_text = p->api->error_text(err);
    return in_flight;
}

void reset_queue(Playback* p) {
    p->in_flight = 0;
    p->queued = 0;
    p->writing = false;
    p->finished_count = 0;
    p->stop = false;
    p->thread_error = 0;
    p->fill_index = 0;
    p->play_index = 0;
    p->carry_bytes = 0;
}

int fail_open(AlsaStage stage, int err) {
    g_error_text = sound_device_open_error_text(stage, err);
    if (g_play.pcm != nullptr) (void)g_play.api->pcm_close(g_play.pcm);
    g_play.pcm = nullptr;
    return -1;
}

}  // namespace

const char* sound_device_open_error_text(AlsaStage stage, int alsa_error) {
    // The device-is-synchronous refusal has no counterpart here: every PCM
    // the library opens can be written from our own thread.
    switch (alsa_fault(stage, alsa_error)) {
        case AlsaFault::out_of_range:
            return "The specified device is out of range.";
        case AlsaFault::busy:
            return "Device is already open.";
        case AlsaFault::no_driver:
            return "There is no audio driver in this system.";
        case AlsaFault::no_memory:
            return "Unable to allocate sound memory.";
        case AlsaFault::bad_format:
            return "This audio format is not supported.";
        case AlsaFault::bad_parameters:
        case AlsaFault::unknown:
            break;
    }
    return "Unknown media error.";
}

int open_sound_device(int bits, double rate_hz, int channels) {
    close_sound_device();
    g_error_text = "";
    Playback* p = &g_play;
    p->api = alsa_api();
    if (p->api == nullptr) {
        g_error_text = "No audio device present.";
        return -1;
    }
    // Only 16-bit samples are written by the decoder; anything else, and
    // rates or channel counts no device takes, are refused as a format.
    if (bits != 16 || channels < 1 || channels > MAX_CHANNELS || !(rate_hz >= 1.0) ||
        !(rate_hz <= 1.0e6)) {
        return fail_open(AlsaStage::set_params, -EINVAL);
    }
    const unsigned rate = static_cast<unsigned>(std::lround(rate_hz));

    // Opened without blocking, so that a device in use is refused at once
    // instead of waited for; writes then block.
    int err = p->api->pcm_open(&p->pcm, DEFAULT_PCM, ALSA_STREAM_PLAYBACK, ALSA_OPEN_NONBLOCK);
    if (err < 0) {
        p->pcm = nullptr;
        return fail_open(AlsaStage::open, err);
    }
    err = p->api->pcm_nonblock(p->pcm, 0);
    if (err < 0) return fail_open(AlsaStage::open, err);
    err = p->api->pcm_set_params(p->pcm, ALSA_FORMAT_S16_LE, ALSA_ACCESS_RW_INTERLEAVED,
                                 static_cast<unsigned>(channels), rate, 1, DEVICE_LATENCY_US);
    if (err < 0) return fail_open(AlsaStage::set_params, err);

    p->frame_bytes = channels * 2;
    reset_queue(p);
    // Before the thread starts: it inherits the nice value, and it is the
    // one that keeps the device fed.
    platform_set_priority(PriorityClass::real_time, ThreadPriority::normal);
    int rc;
    {
        const InterruptsBlocked quiet;
        rc = pthread_create(&p->thread, nullptr, playback_thread, p);
    }
    if (rc != 0) {
        return fail_open(AlsaStage::open, -ENOMEM);
    }
    return 0;
}

int64_t play_samples(const void* bytes, int64_t byte_count) {
    Playback* p = &g_play;
    if (p->pcm == nullptr) return -1;
    const auto* src = static_cast<const uint8_t*>(bytes);
    int64_t left = byte_count;
    while (left > 0) {
        while (release_finished(p) >= SOUND_OUT_MAX_IN_FLIGHT) g_wait_ms(SOUND_OUT_FULL_WAIT_MS);
        const int32_t n =
            static_cast<int32_t>(left < SOUND_OUT_SLOT_BYTES ? left : SOUND_OUT_SLOT_BYTES);
        Slot* slot = &p->slots[p->fill_index];
        std::memcpy(slot->data, src, static_cast<size_t>(n));
        slot->bytes = n;
        p->fill_index = (p->fill_index + 1) % SOUND_OUT_MAX_IN_FLIGHT;
        src += n;
        left -= n;

        pthread_mutex_lock(&g_lock);
        ++p->in_flight;
        ++p->queued;
        pthread_cond_signal(&g_work);
        pthread_mutex_unlock(&g_lock);
    }
    return byte_count;
}

void close_sound_device() {
    Playback* p = &g_play;
    if (p->pcm == nullptr) return;
    // Everything queued goes to the device first.
    for (;;) {
        const unsigned in_flight = release_finished(p);
        if (in_flight == 0) break;
        g_wait_ms(static_cast<int>(in_flight));
    }
    pthread_mutex_lock(&g_lock);
    p->stop = true;
    pthread_cond_signal(&g_work);
    pthread_mutex_unlock(&g_lock);
    pthread_join(p->thread, nullptr);
    // Then the device plays out its own buffer. A frame left incomplete by
    // the last block is dropped.
    (void)p->api->pcm_drain(p->pcm);
    (void)p->api->pcm_close(p->pcm);
    p->pcm = nullptr;
    reset_queue(p);
}

void abort_sound_device() {
    Playback* p = &g_play;
    if (p->pcm == nullptr) return;
    pthread_mutex_lock(&g_lock);
    // The slots behind the one being written are given back unplayed.
    const unsigned dropped = p->queued - (p->writing ? 1u : 0u);
    p->queued -= dropped;
    p->in_flight -= dropped;
    p->stop = true;
    pthread_cond_signal(&g_work);
    pthread_mutex_unlock(&g_lock);
    pthread_join(p->thread, nullptr);
    (void)p->api->pcm_drop(p->pcm);
    (void)p->api->pcm_close(p->pcm);
    p->pcm = nullptr;
    reset_queue(p);
}

const char* sound_device_service_name() {
    return "ALSA";
}

const char* sound_device_description() {
    return "ALSA Audio";
}

const char* sound_device_error_text() {
    return g_error_text;
}

unsigned sound_out_in_flight() {
    pthread_mutex_lock(&g_lock);
    const unsigned n = g_play.in_flight;
    pthread_mutex_unlock(&g_lock);
    return n;
}

void sound_out_set_wait_for_testing(void (*wait_ms)(int ms)) {
    g_wait_ms = wait_ms != nullptr ? wait_ms : platform_sleep_ms;
}

}  // namespace zlt
