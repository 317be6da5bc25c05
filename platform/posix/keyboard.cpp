#include "platform/keyboard.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace zlt {

namespace {

// The controlling terminal, opened on first use: -2 not tried yet, -1 none.
int tty_fd = -2;
// A key taken from the terminal by platform_pending_key and not yet returned.
int pending = -1;

int terminal() {
    if (tty_fd == -2) {
        tty_fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (tty_fd >= 0 && isatty(tty_fd) == 0) {
            close(tty_fd);
            tty_fd = -1;
        }
        if (tty_fd < 0) tty_fd = -1;
    }
    return tty_fd;
}

// Reads one byte with echo and line editing off. min_bytes 1 waits for a
// key, 0 returns at once. Returns the byte or -1.
int read_raw(int fd, cc_t min_bytes) {
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) return -1;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = min_bytes;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return -1;
    unsigned char byte = 0;
    ssize_t got;
    // After a noted interrupt nobody waits for a key any more.
    do {
        got = read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR && platform_interrupt_signal() == 0);
    tcsetattr(fd, TCSANOW, &saved);
    return got == 1 ? byte : -1;
}

}  // namespace

int platform_read_key() {
    if (pending >= 0) {
        const int key = pending;
        pending = -1;
        return key;
    }
    const int fd = terminal();
    if (fd < 0) return -1;
    return read_raw(fd, 1);
}

int platform_pending_key() {
    if (pending >= 0) return pending;
    const int fd = terminal();
    if (fd < 0) return -1;
    pending = read_raw(fd, 0);
    return pending;
}

bool platform_ask_yes_no() {
    for (;;) {
        const int key = platform_read_key();
        if (key < 0) return false;  // nobody to ask: leave things as they are
        if (key == 'Y' || key == 'y') return true;
        if (key == 'N' || key == 'n') return false;
    }
}

}  // namespace zlt
