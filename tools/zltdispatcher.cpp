// zltdispatcher: a tiny front end for zltcoder. It listens on the socket
// zltcoder looks for at start (see platform/frontend_msg.h and the README)
// and prints every notification it receives, one per line, on standard
// output. With --once it ends when the first encoder run has ended;
// otherwise it serves one encoder after the other until interrupted.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/frontend_msg.h"

namespace zlt {

namespace {

constexpr uint32_t MAX_MESSAGE_BYTES = 4096;

bool read_exact(int fd, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(fd, out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Serves one encoder run: prints each message and answers it.
void serve(int client) {
    static uint8_t data[MAX_MESSAGE_BYTES + 1];
    for (;;) {
        uint8_t head[8];
        if (!read_exact(client, head, sizeof head)) return;
        const uint32_t tag = le32(head);
        const uint32_t size = le32(head + 4);
        if (size > MAX_MESSAGE_BYTES || !read_exact(client, data, size)) return;
        data[size] = 0;  // the text carries its zero already; this guards a bad sender
        std::printf("[%u] %s\n", tag, reinterpret_cast<const char*>(data));
        std::fflush(stdout);
        const uint8_t done = 1;
        if (::send(client, &done, 1, MSG_NOSIGNAL) != 1) return;
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool shared = false;
    if (!platform_frontend_socket_path("zltdispatcher", address.sun_path, sizeof address.sun_path,
                                       &shared)) {
        std::fprintf(stderr, "zltdispatcher: socket path too long\n");
        return 1;
    }
    // A socket left behind by an earlier run would refuse the bind.
    struct stat st;
    if (::lstat(address.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only this user may connect where the directory is shared.
    const mode_t old_mask = ::umask(077);
    const bool listening = fd >= 0 &&
                           ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(fd, 4) == 0;
    ::umask(old_mask);
    if (!listening) {
        std::fprintf(stderr, "zltdispatcher: cannot listen on %s: %s\n", address.sun_path,
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "zltdispatcher: listening on %s\n", address.sun_path);
    for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR) continue;
            break;
        }
        serve(client);
        ::close(client);
        if (once) break;
    }
    ::close(fd);
    ::unlink(address.sun_path);
    return 0;
}

}  // namespace zlt

int main(int argc, char** argv) {
    return zlt::program_main(argc, argv);
}
