#include "wide.h"

#include <cstdlib>

namespace zlt {

bool utf8_to_wide(const char* text, wchar_t* out, int cap) {
    out[0] = L'\0';
    if (text == nullptr) return false;
    if (text[0] == '\0') return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, cap);
    if (n <= 0) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

bool wide_to_utf8(const wchar_t* text, char* out, int cap) {
    out[0] = '\0';
    if (text == nullptr) return false;
    if (text[0] == L'\0') return true;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, cap, nullptr, nullptr);
    if (n <= 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

WidePath::WidePath(const char* utf8)
    : text_(static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * WIDE_PATH_CHARS))), ok_(false) {
    if (text_ == nullptr) return;
    ok_ = utf8_to_wide(utf8, text_, WIDE_PATH_CHARS);
}

WidePath::~WidePath() {
    std::free(text_);
}

}  // namespace zlt
