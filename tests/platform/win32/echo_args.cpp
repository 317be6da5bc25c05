// Test program for the coprocess adapter: writes a RIFF WAVE file to its
// standard output whose data chunk is text: its own module path, then every
// argument as the C runtime split its command line, one per line (UTF-8),
// then, with the first argument "--stdin", the bytes of its standard input.
// Exits with the number given by the first argument "--exit=N", else 0.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace zlt {

namespace {

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void put_le32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

void put_le16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v));
    s->push_back(static_cast<char>(v >> 8));
}

}  // namespace

int program_main(int argc, wchar_t** argv) {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::string text = utf8(module) + "\n";
    for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
    if (argc > 1 && std::wcscmp(argv[1], L"--stdin") == 0) {
        char buffer[4096];
        int got;
        while ((got = _read(0, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
    }
    while (text.size() % 4 != 0) text.push_back('\0');  // whole 16-bit stereo frames

    std::string wave = "RIFF";
    put_le32(&wave, static_cast<uint32_t>(36 + text.size()));
    wave += "WAVEfmt ";
    put_le32(&wave, 16);
    put_le16(&wave, 1);      // PCM
    put_le16(&wave, 2);      // channels
    put_le32(&wave, 44100);  // rate
    put_le32(&wave, 44100 * 4);
    put_le16(&wave, 4);
    put_le16(&wave, 16);
    wave += "data";
    put_le32(&wave, static_cast<uint32_t>(text.size()));
    wave += text;
    size_t done = 0;
    while (done < wave.size()) {
        const int put = _write(1, wave.data() + done, static_cast<unsigned>(wave.size() - done));
        if (put <= 0) return 3;
        done += static_cast<size_t>(put);
    }
    if (argc > 1 && std::wcsncmp(argv[1], L"--exit=", 7) == 0) return _wtoi(argv[1] + 7);
    return 0;
}

}  // namespace zlt

int wmain(int argc, wchar_t** argv) {
    return zlt::program_main(argc, argv);
}
