// Key presses from the console's input buffer (CONIN$), never from standard
// input, which may carry the audio: read as key events, so nothing is echoed
// and no Enter is waited for.
#include "platform/keyboard.h"

#include <windows.h>

namespace zlt {

namespace {

// The console input, opened on first use: not tried yet, or none.
HANDLE g_input = nullptr;
bool g_tried = false;
// A key taken by platform_pending_key and not yet returned.
int g_pending = -1;

HANDLE console_input() {
    if (!g_tried) {
        g_tried = true;
        const HANDLE h =
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
            g_input = h;
        } else if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    return g_input;
}

// The character of a key-down event, or -1 for any other event (releases,
// shift keys, mouse and window events).
int key_of(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return -1;
    const WCHAR c = record.Event.KeyEvent.uChar.UnicodeChar;
    if (c == 0) return -1;
    return c < 256 ? static_cast<int>(c) : '?';
}

// Reads events until a key comes (wait) or, without waiting, until the
// buffer holds no more. Returns the key or -1.
int next_key(HANDLE h, bool wait) {
    for (;;) {
        if (!wait) {
            DWORD available = 0;
            if (!GetNumberOfConsoleInputEvents(h, &available) || available == 0) return -1;
        }
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(h, &record, 1, &got) || got != 1) return -1;
        const int key = key_of(record);
        if (key >= 0) return key;
    }
}

}  // namespace

int platform_read_key() {
    if (g_pending >= 0) {
        const int key = g_pending;
        g_pending = -1;
        return key;
    }
    const HANDLE h = console_input();
    if (h == nullptr) return -1;
    return next_key(h, true);
}

int platform_pending_key() {
    if (g_pending >= 0) return g_pending;
    const HANDLE h = console_input();
    if (h == nullptr) return -1;
    g_pending = next_key(h, false);
    return g_pending;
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
