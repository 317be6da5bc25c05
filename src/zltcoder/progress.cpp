/*
 * Turns sample and byte counts into a console line that is redrawn in place, and passes the same
 * figures as short texts to a connected front end. progress_start stores the rate and a
 * processor-clock reading in the caller's ProgressDisplay; progress_update measures against that
 * reading, so it has to come later. The front-end descriptor is shared by the whole file:
 * find_frontend sets it, notify sends through it, and a failed send resets it, so later
 * notifications do nothing until find_frontend connects again.
 */
#include "progress.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/frontend_msg.h"
#include "share/console_writer.h"
#include "share/time_format.h"

namespace zlt {

namespace {

double processor_ms() {
    return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// Sample frames for a time that may be far beyond any real length (the
// expected processor time of an input of unknown length); the time texts
// blank everything from 100 hours on, so the cap changes nothing shown.
uint64_t frames_of(double samples) {
    // The negated test also catches NaN, which, like a negative value, must not reach the cast to
    // an unsigned integer.
    if (!(samples > 0.0)) return 0;
    if (samples > 1e18) return 1000000000000000000ull;
    return static_cast<uint64_t>(samples);
}

// The encoder time text without its marker column.
const char* time_text(double samples, float rate_hz) {
    return format_time_encoder(' ', frames_of(samples), rate_hz) + 1;
}

// The figures of one progress line.
struct ProgressFigures {
    double percent;
    double kbps;
    double speed;
    double expected_ms;  // processor time the whole input will take
};

// Divides by done and elapsed_ms, so callers rule out zero for both first. Example: 441000 of
// 1764000 samples at 44100 Hz, 160000 bytes and 2000 ms give 25 percent, 128 kbps, speed 5 and
// 8000 ms expected.
ProgressFigures progress_figures(uint64_t done, uint64_t total, uint64_t bytes_written,
                                 float rate_hz, double elapsed_ms) {
    const double a = static_cast<double>(done);
    const double b = static_cast<double>(total);
    const double r = rate_hz;
    ProgressFigures f{};
    f.percent = a * 100.0 / b;
    f.kbps = static_cast<double>(bytes_written) * r * 0.008 / a;
    f.speed = a * (1000.0 / r) / elapsed_ms;
    f.expected_ms = b / a * elapsed_ms;
    return f;
}

// The front-end connection; -1 when no front end is present.
int g_frontend = -1;

void notify(const char* text) {
    if (g_frontend < 0) return;
    const size_t length = std::strlen(text) + 1;  // the zero byte goes along
    if (!platform_frontend_send(g_frontend, FRONTEND_DATA_TAG, text,
                                static_cast<uint32_t>(length))) {
        frontend_disconnect();
    }
}

}  // namespace

bool find_frontend() {
    frontend_disconnect();
    g_frontend = platform_frontend_connect(FRONTEND_NAME, FRONTEND_TIMEOUT_MS);
    return g_frontend >= 0;
}

bool frontend_present() {
    return g_frontend >= 0;
}

void frontend_disconnect() {
    platform_frontend_close(g_frontend);
    g_frontend = -1;
}

void notify_start(const char* text) {
    char message[128];
    // A text longer than 119 characters is cut, and the closing # goes with it.
    std::snprintf(message, sizeof message, "#START#%s#", text);
    notify(message);
}

void notify_profile(int profile) {
    char message[32];
    std::snprintf(message, sizeof message, "#PARAM#%d#", profile - 8);
    notify(message);
}

void notify_progress(int kbps, double speed, double percent) {
    char message[96];
    std::snprintf(message, sizeof message, "#STAT#%4ik %5.2fx %5.1f%%#", kbps, speed, percent);
    notify(message);
}

void notify_end() {
    notify("#EOF#");
}

void progress_start(ProgressDisplay* p, float rate_hz, int display_update_time) {
    p->rate_hz = rate_hz;
    p->display_update_time = display_update_time;
    if (display_update_time >= 0) {
        console_printf(
            "    %%|avg.bitrate| speed|play time (proc/tot)| CPU time (proc/tot)| ETA\n"
            "  -.-    -.- kbps  -.--x     -:--.-    -:--.-     -:--.-    -:--.-     -:--.-\r");
    }
    // Read last, so that printing the head is not charged to the file.
    p->start_clock_ms = processor_ms();
}

int progress_format_line(char* out, size_t cap, uint64_t done, uint64_t total,
                         uint64_t bytes_written, float rate_hz, double elapsed_ms) {
    if (elapsed_ms <= 0.0 || done == 0 || cap == 0) {
        if (cap > 0) out[0] = '\0';
        return 0;
    }
    const double a = static_cast<double>(done);
    const double b = static_cast<double>(total);
    const double r = rate_hz;
    const ProgressFigures fig = progress_figures(done, total, bytes_written, rate_hz, elapsed_ms);
    const double percent = fig.percent;
    const double kbps = fig.kbps;
    const double speed = fig.speed;
    const double expected_ms = fig.expected_ms;

    int len = 0;
    // snprintf returns the length it wanted, not what fitted, so len is pulled back to the
    // terminator's place. With cap 8, the 7-character percentage leaves len at 7; the 12-character
    // bitrate would make it 19, and it returns to 7.
    auto add = [&](const char* fmt, auto... values) {
        if (len < static_cast<int>(cap)) {
            const int n = std::snprintf(out + len, cap - static_cast<size_t>(len), fmt, values...);
            if (n > 0) len += n;
        }
        if (len >= static_cast<int>(cap)) len = static_cast<int>(cap) - 1;
    };
    // Six blanks match the width of the percentage, so the later columns stay in place.
    if (total >= PROGRESS_UNKNOWN_TOTAL) {
        add("%s", "\r      ");
    } else {
        add("\r%5.1f ", percent);
    }
    add("%6.1f kbps ", kbps);
    add("%5.2fx ", speed);
    // time_text shares one static buffer: each text is printed before the next.
    add("%10.10s", time_text(a, rate_hz));
    add("%10.10s ", time_text(b, rate_hz));
    // The formatter takes sample frames, so milliseconds are converted: 2000 ms at 44100 Hz become
    // 88200 frames, shown as two seconds.
    add("%10.10s", time_text(elapsed_ms * r * 0.001, rate_hz));
    add("%10.10s ", time_text(expected_ms * r * 0.001, rate_hz));
    if (done < total) {
        add("%10.10s\r", time_text((expected_ms - elapsed_ms) * r * 0.001, rate_hz));
    } else {
        // Ten blanks overwrite the time left from the previous line.
        add("%10.10s\r", "");
    }
    return len;
}

void progress_update(const ProgressDisplay* p, uint64_t done, uint64_t total,
                     uint64_t bytes_written) {
    char line[256];
    const double elapsed = processor_ms() - p->start_clock_ms;
    if (progress_format_line(line, sizeof line, done, total, bytes_written, p->rate_hz, elapsed) ==
        0) {
        return;
    }
    console_printf("%s", line);
    std::fflush(stderr);
    if (frontend_present()) {
        // The early return above has already excluded the zero divisors.
        const ProgressFigures fig =
            progress_figures(done, total, bytes_written, p->rate_hz, elapsed);
        // The cast drops the fraction: 127.9 kbps is sent as 127.
        notify_progress(static_cast<int>(fig.kbps), fig.speed, fig.percent);
    }
}

}  // namespace zlt
