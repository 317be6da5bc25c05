// Front-end messages on Windows: the front end is the top-level window
// titled with the front end's name ("zltdispatcher"), found with
// FindWindowA; each message is one WM_COPYDATA with the data tag in dwData,
// sent synchronously (the front end has handled it when the call returns)
// and bounded by the connection's timeout, so a hung front end cannot hold
// the encoder. A connection is a slot holding the window.
#include "platform/frontend_msg.h"

#include <windows.h>

#include <cstdio>

namespace zlt {

namespace {

constexpr int SLOTS = 4;

struct Connection {
    HWND window;  // nullptr: a free slot
    UINT timeout_ms;
};
Connection g_connections[SLOTS] = {};

Connection* connection(int fd) {
    if (fd < 0 || fd >= SLOTS || g_connections[fd].window == nullptr) return nullptr;
    return &g_connections[fd];
}

}  // namespace

bool platform_frontend_socket_path(const char* name, char* out, size_t cap, bool* shared) {
    // No socket here: the "path" is the window title, which only windows of
    // this desktop can carry.
    *shared = false;
    const int n = std::snprintf(out, cap, "%s", name);
    return n > 0 && static_cast<size_t>(n) < cap;
}

int platform_frontend_connect(const char* name, int timeout_ms) {
    const HWND window = FindWindowA(nullptr, name);
    if (window == nullptr) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        if (g_connections[i].window == nullptr) {
            g_connections[i] =
                Connection{window, static_cast<UINT>(timeout_ms > 0 ? timeout_ms : 1)};
            return i;
        }
    }
    return -1;
}

bool platform_frontend_send(int fd, uint32_t tag, const void* data, uint32_t size) {
    Connection* c = connection(fd);
    if (c == nullptr) return false;
    COPYDATASTRUCT copy;
    copy.dwData = tag;
    copy.cbData = size;
    copy.lpData = const_cast<void*>(data);  // WATCHOUT: the message only reads it
    DWORD_PTR result = 0;
    // wParam 0: the message names no sending window.
    const LRESULT sent =
        SendMessageTimeoutA(c->window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                            SMTO_BLOCK | SMTO_ABORTIFHUNG, c->timeout_ms, &result);
    return sent != 0;
}

void platform_frontend_close(int fd) {
    Connection* c = connection(fd);
    if (c != nullptr) *c = Connection{nullptr, 0};
}

}  // namespace zlt
