// Test helper: collects what console_printf writes, as plain text with the
// CR of each CR LF removed, by installing a raw-mode backend (no handle, so
// the text arrives on the stream path with its escapes untouched).
#pragma once

#include <string>

#include "share/console_writer.h"

namespace zlt {

class ConsoleCapture {
public:
    ConsoleCapture() {
        text() = {};
        console_set_backend(&BACKEND);
    }
    ~ConsoleCapture() { console_set_backend(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything written so far, with "\r\n" turned back into "\n".
    std::string str() const {
        std::string out;
        const std::string& t = text();
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
            out += t[i];
        }
        return out;
    }

private:
    static std::string& text() {
        static std::string t;
        return t;
    }
    static constexpr ConsoleBackend BACKEND = {
        [] { return -1; },
        [](int) { return -1; },
        [](int, uint16_t) {},
        [](const char* s, int n) { text().append(s, static_cast<size_t>(n)); },
        [](int, const char* s, int n) { text().append(s, static_cast<size_t>(n)); },
    };
};

}  // namespace zlt
