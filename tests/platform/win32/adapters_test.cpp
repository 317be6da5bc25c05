// The Windows adapters against the real system (under Wine in CI): command
// lines and coprocesses, wildcard expansion, files with UTF-8 names and
// 64-bit positions, the program entry's arithmetic setup, the console.
#include <windows.h>
#include <fcntl.h>
#include <float.h>
#include <gtest/gtest.h>
#include <io.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/coprocess.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/program_entry.h"
#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"
#include "platform/win32/wildcard.h"
#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

// A UTF-16 unit takes at most three bytes in UTF-8 and a surrogate pair takes four, so four bytes
// a unit plus the terminator are always enough. The string is then cut at the terminator, which
// strlen finds.
std::string utf8_of(const std::wstring& w) {
    std::string out(w.size() * 4 + 1, '\0');
    EXPECT_TRUE(wide_to_utf8(w.c_str(), out.data(), static_cast<int>(out.size())));
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Every argument taken back from a command line.
std::vector<std::wstring> split(const std::wstring& line) {
    std::vector<std::wstring> args;
    // The cursor points into line's own characters and each call moves it on, so line must outlive
    // the loop.
    const wchar_t* cursor = line.c_str();
    wchar_t buffer[1024];
    bool first = true;
    // An empty argument still counts as one: the end shows in the return value, not in an empty
    // buffer. Only the first call passes true, for the program name.
    while (command_line_next_argument(&cursor, first, buffer, 1024)) {
        args.emplace_back(buffer);
        first = false;
    }
    return args;
}

// Arguments that a command interpreter or a naive quoting would break.
const wchar_t* const AWKWARD[] = {
    L"plain",
    L"with space.flac",
    L"",
    L"-leading-dash.flac",
    L"quote\"inside",
    L"\"",
    L"trailing backslash\\",
    L"back\\\\slashes\\\\\"quote",
    L"tab\there",
    L"C:\\Music\\A B\\",
    L"\x00dcn\x00efc\x00f6d\x00e9 \x266a.flac",
    L"%PATH% & | < > ^",
};

TEST(CommandLine, QuotedArgumentsSplitBackIntact) {
    std::wstring line;
    std::vector<wchar_t> buffer(4096, L'\0');
    // Both append functions share len, the number of characters written so far without the
    // terminator, so each argument goes on where the last one ended.
    size_t len = 0;
    ASSERT_TRUE(command_line_append_program(L"C:\\Program Files\\x.exe", buffer.data(),
                                            buffer.size(), &len));
    for (const wchar_t* a : AWKWARD) {
        ASSERT_TRUE(command_line_append_argument(a, buffer.data(), buffer.size(), &len)) << a;
    }
    const std::vector<std::wstring> back = split(buffer.data());
    // One more than the arguments, because the program's path comes back as element 0; argument i
    // is therefore element i + 1.
    ASSERT_EQ(back.size(), std::size(AWKWARD) + 1);
    EXPECT_EQ(back[0], L"C:\\Program Files\\x.exe");
    for (size_t i = 0; i < std::size(AWKWARD); ++i) EXPECT_EQ(back[i + 1], AWKWARD[i]) << i;
}

TEST(CommandLine, SplitsByTheRuntimesRules) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    };
    // Backslashes matter only in front of a quote. An even number is halved and the quote opens or
    // closes quoting; an odd number is halved rounding down and the quote is taken literally. So
    // three and a quote give one backslash and a quote character, while two and a quote give one
    // backslash and start a quoted part, in which the blank of "b c" does not split.
    const Case cases[] = {
        {L"p a b", {L"p", L"a", L"b"}},
        {L"\"C:\\a b\\p.exe\" x", {L"C:\\a b\\p.exe", L"x"}},
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},    // 3 backslashes + quote
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},  // 2 backslashes + quote
        {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}},  // backslashes before others
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},      // "" inside quotes
        {L"p \"\"", {L"p", L""}},
        {L"p\t  a   ", {L"p", L"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

// The first argument takes three characters and a terminator of the eight. The second would need a
// separator, two quotes and seven characters more, so it is refused as a whole: neither the text
// nor len may show part of it.
TEST(CommandLine, DoesNotWriteBeyondItsBuffer) {
    wchar_t small[8] = L"";
    size_t len = 0;
    EXPECT_TRUE(command_line_append_argument(L"abc", small, 8, &len));
    EXPECT_FALSE(command_line_append_argument(L"a b c d", small, 8, &len));
    EXPECT_STREQ(small, L"abc");
    EXPECT_EQ(len, 3u);
}

// The echo program's lines: its own path, then its arguments (and stdin).
std::vector<std::string> echoed(int fd) {
    std::string bytes;
    char buffer[4096];
    // Reads until the pipe reports its end or an error, so callers have the complete output before
    // they call coprocess_finish.
    int64_t got;
    while ((got = platform_read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(got));
    // The output begins with a 44-byte WAV header: "RIFF" at 0, "data" at 36, then a four-byte
    // length. These are EXPECTs because ASSERT cannot be used in a function that returns a value.
    EXPECT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // The text is what follows the header. Zero bytes at its end are dropped so that they do not
    // become part of the last line.
    std::string text = bytes.size() > 44 ? bytes.substr(44) : std::string();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::vector<std::string> lines;
    size_t at = 0;
    // Two newlines in a row give an empty line, which is kept: an empty argument must hold its
    // place, or the ones after it would be compared with the wrong entries.
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    // A rest without a newline is a line too, since text copied from standard input need not end
    // in one.
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

// Puts the echo program's folder in front of PATH for each test and restores PATH afterwards, so
// tests can start it by its bare name.
class Coprocesses : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        // Copied at once, because _putenv may invalidate the pointer getenv returned. An unset
        // PATH is saved as empty, and _putenv with an empty value removes the variable again in
        // TearDown.
        saved_path_ = old != nullptr ? old : "";
        // The echo program's folder first; quotes around an element are
        // allowed and removed.
        const std::string path = std::string("PATH=\"") + ECHO_ARGS_DIR + "\";" + saved_path_;
        ASSERT_EQ(_putenv(path.c_str()), 0);
    }
    void TearDown() override { (void)_putenv(("PATH=" + saved_path_).c_str()); }
    std::string saved_path_;
};

TEST_F(Coprocesses, ArgumentsArriveIntactWithoutAnInterpreter) {
    std::vector<std::string> args;
    for (const wchar_t* a : AWKWARD) args.push_back(utf8_of(a));
    // argv borrows the characters of the strings in args, so args has to be complete first:
    // growing it later could move the strings and leave the pointers dangling.
    std::vector<const char*> argv{"echo_args"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // No count is passed along, so the null pointer marks the end of the list.
    argv.push_back(nullptr);
    Coprocess cp{};
    ASSERT_EQ(coprocess_start(&cp, argv.data(), nullptr), 0);
    EXPECT_GT(cp.pid, 0);
    const std::vector<std::string> lines = echoed(cp.out_fd);
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::success);
    ASSERT_EQ(lines.size(), args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(lines[i + 1], args[i]) << i;
}

TEST_F(Coprocesses, StandardInputFromAFileAndExitCodes) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The name holds a blank and a two-byte UTF-8 character, so the input path is tested as well
    // as the arguments.
    const std::string input = dir.at("in put \xc3\xa4.txt");
    const int fd = platform_create(input.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform_write(fd, "hello", 5), 5);
    platform_close(fd);
    const char* argv[] = {"echo_args", "--stdin", nullptr};
    Coprocess cp{};
    ASSERT_EQ(coprocess_start(&cp, argv, input.c_str()), 0);
    const std::vector<std::string> lines = echoed(cp.out_fd);
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::success);
    // The path, "--stdin" itself, and the text of the file.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "hello");

    const char* failing[] = {"echo_args", "--exit=3", nullptr};
    ASSERT_EQ(coprocess_start(&cp, failing, nullptr), 0);
    (void)echoed(cp.out_fd);
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::failure);
    // The first call has already collected the exit, so a second one on the same Coprocess has
    // nothing left to wait for.
    EXPECT_EQ(coprocess_finish(&cp), CoprocessExit::not_waited);
}

TEST_F(Coprocesses, ProgramLookup) {
    char path[COPROCESS_PATH_BYTES];
    ASSERT_TRUE(coprocess_find_program("echo_args", path, sizeof path));
    EXPECT_TRUE(std::string(path).ends_with("\\echo_args.exe")) << path;
    EXPECT_FALSE(coprocess_find_program("no_such_program_zlt", path, sizeof path));
    // A name with a directory part is not looked up in PATH by its last component, although
    // echo_args alone is found.
    EXPECT_FALSE(coprocess_find_program("sub\\echo_args", path, sizeof path));
    Coprocess cp{};
    const char* argv[] = {"no_such_program_zlt", nullptr};
    EXPECT_EQ(coprocess_start(&cp, argv, nullptr), -1);
    // cp started out zeroed, and 0 is a valid descriptor, so a failed start has to set -1 itself.
    EXPECT_EQ(cp.out_fd, -1);

    // The current directory comes before PATH.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::error_code ec;
    std::filesystem::copy_file(std::string(ECHO_ARGS_DIR) + "/echo_args.exe",
                               dir.at("echo_args.exe"), ec);
    ASSERT_FALSE(ec);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const char* here[] = {"echo_args", nullptr};
    const int rc = coprocess_start(&cp, here, nullptr);
    // Output is read only after a successful start; otherwise out_fd is no open descriptor.
    const std::vector<std::string> lines = rc == 0 ? echoed(cp.out_fd) : std::vector<std::string>{};
    (void)coprocess_finish(&cp);
    // Set back before the ASSERTs, which leave the test at once when they fail: later tests need
    // the old directory, and Windows does not remove a directory that is still a process's current
    // one.
    std::filesystem::current_path(saved);
    ASSERT_EQ(rc, 0);
    ASSERT_FALSE(lines.empty());
    // The module path (short or long form) is the copy in dir.
    std::error_code same_ec;
    // Compares the identity of the files, not their spelling. The copy and the original in PATH
    // are different files, so this tells which one ran.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(lines[0]),
                                            std::filesystem::u8path(dir.at("echo_args.exe")),
                                            same_ec))
        << lines[0];
}

TEST(Wildcards, ExpandSortedWithTheirDirectory) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const char* name : {"b.zlt", "a.zlt", "c d.zlt", "\xc3\xbc.zlt", "x.wav", "y.wav"}) {
        const int fd = platform_create(dir.at(name).c_str());
        ASSERT_GE(fd, 0) << name;
        platform_close(fd);
    }
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/sub.zlt"));
    const std::string base = dir.path() + "\\";
    std::vector<std::string> out;
    // Four files and the directory sub.zlt, which matches like a file. The name beginning with a
    // UTF-8 character sorts last, as its first byte 0xC3 is above every ASCII letter.
    EXPECT_EQ(wildcard_expand(base + "*.zlt", &out), 5);
    EXPECT_EQ(out, (std::vector<std::string>{base + "a.zlt", base + "b.zlt", base + "c d.zlt",
                                             base + "sub.zlt", base + "\xc3\xbc.zlt"}));
    out.clear();
    EXPECT_EQ(wildcard_expand(base + "?.wav", &out), 2);
    EXPECT_EQ(out, (std::vector<std::string>{base + "x.wav", base + "y.wav"}));
    out.clear();
    // Without a match the count is 0, yet the pattern itself is added to the list, so a caller
    // must not take an unchanged list as the sign of no match.
    EXPECT_EQ(wildcard_expand(base + "*.mp3", &out), 0);
    EXPECT_EQ(out, (std::vector<std::string>{base + "*.mp3"}));

    EXPECT_TRUE(wildcard_is_pattern("C:\\m\\*.zlt"));
    EXPECT_TRUE(wildcard_is_pattern("a?.zlt"));
    EXPECT_FALSE(wildcard_is_pattern("C:\\what?\\a.zlt"));  // only the last component
    EXPECT_FALSE(wildcard_is_pattern("plain.zlt"));
}

TEST(Files, Utf8NamesAndSixtyFourBitPositions) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string name = "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa9t\xc3\xa9 \xe2\x99\xaa.zlt";
    const std::string path = dir.at(name);
    int fd = platform_create(path.c_str());
    ASSERT_GE(fd, 0) << platform_error_text();
    // This is 5368709123; cut to 32 bits it would become 1073741827, so a narrowed position shows
    // up in the checks of the seek and the size.
    const int64_t beyond = (int64_t{5} << 30) + 3;  // beyond 4 GiB
    ASSERT_EQ(platform_seek(fd, beyond, SeekOrigin::start), beyond);
    ASSERT_EQ(platform_write(fd, "Z", 1), 1);
    EXPECT_EQ(platform_file_size(fd), beyond + 1);
    platform_close(fd);

    fd = platform_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform_seek(fd, -1, SeekOrigin::end), beyond);
    char c = 0;
    EXPECT_EQ(platform_read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'Z');
    platform_close(fd);
    // Starts as true so that only the call can make it false, as the file already exists. fd is
    // assigned inside the call's argument because it is closed afterwards.
    bool created = true;
    ASSERT_TRUE(platform_truncate(fd = platform_open_write_noting(path.c_str(), &created)));
    EXPECT_FALSE(created);
    platform_close(fd);

    std::vector<std::pair<std::string, DirEntryKind>> seen;
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/sub"));
    ASSERT_TRUE(platform_list_directory(
        dir.path().c_str(),
        [](void* ctx, const char* n, DirEntryKind kind) {
            // The callback has no captures, so the vector travels through the context pointer and
            // is cast back to the exact type passed in.
            static_cast<std::vector<std::pair<std::string, DirEntryKind>>*>(ctx)->emplace_back(
                n, kind);
        },
        &seen));
    // The order of a listing is not relied on. Once sorted, "sub" comes first because the other
    // name begins with byte 0xE6. A size of two also shows that "." and ".." are not reported.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("sub"), DirEntryKind::directory));
    EXPECT_EQ(seen[1], std::make_pair(name, DirEntryKind::regular_file));
    EXPECT_TRUE(platform_is_directory(dir.path().c_str()));
    EXPECT_FALSE(platform_is_directory(path.c_str()));
    EXPECT_TRUE(platform_is_regular_file(path.c_str()));
    EXPECT_TRUE(platform_can_open_read(path.c_str()));
    EXPECT_FALSE(platform_list_directory(
        dir.at("missing").c_str(), [](void*, const char*, DirEntryKind) {}, nullptr));

    EXPECT_EQ(platform_open_read(dir.at("missing.zlt").c_str()), -1);
    EXPECT_STREQ(platform_error_text(), "No such file or directory");
    // Not UTF-8: refused as a name that does not exist.
    EXPECT_EQ(platform_open_read("\xff\xfe.zlt"), -1);
    uint8_t head[4];
    // The two results differ: -1 for a file that cannot be opened, 0 for something that exists but
    // yields no bytes.
    EXPECT_EQ(platform_peek_file(dir.at("missing.zlt").c_str(), head, 4), -1);
    EXPECT_EQ(platform_peek_file("NUL", head, 4), 0);  // a device is never read
}

TEST(Files, StandardErrorRedirectionKeepsDescriptorTwo) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Text still buffered for standard error is written to its old target before descriptor 2
    // changes; the duplicate keeps that target open for restoring.
    std::fflush(stderr);
    const int saved = _dup(2);
    ASSERT_TRUE(platform_redirect_stderr_append(dir.at("log.txt").c_str()));
    ASSERT_EQ(platform_write(2, "one\n", 4), 4);
    ASSERT_TRUE(platform_redirect_stderr_append(dir.at("log.txt").c_str()));
    ASSERT_EQ(platform_write(2, "two\n", 4), 4);
    _dup2(saved, 2);
    _close(saved);
    const int fd = platform_open_read(dir.at("log.txt").c_str());
    char text[16] = {};
    // Eight bytes are two lines of four: the second redirection appended instead of emptying the
    // file, and no newline grew into two characters. The zeroed buffer leaves the text terminated.
    EXPECT_EQ(platform_read(fd, text, sizeof text), 8);
    platform_close(fd);
    EXPECT_STREQ(text, "one\ntwo\n");
}

// Runs as the program's main function. Each failed check returns its own number, so the exit value
// names the check, and 42 means that all passed.
int probe_entry(int argc, char** argv) {
    // Everything the entry promises, as seen from inside the program.
    if ((_controlfp(0, 0) & _MCW_PC) != _PC_24) return 10;
    // The runtime's functions keep their full precision at 24 bits.
    volatile double r = 1.189207115002721;
    if (std::pow(r, 7.0) != 3.3635856610148576) return 11;  // the values of glibc
    // volatile makes the functions run here instead of being folded at compile time, which would
    // say nothing about the precision set. The comparisons are exact, down to the last bit.
    volatile double x = 0.7;
    if (std::cos(x) != 0.7648421872844885 || std::exp(x) != 2.0137527074704766) return 12;
    // _setmode returns the previous mode, so getting binary back proves that the entry had set it.
    if (_setmode(1, _O_BINARY) != _O_BINARY) return 13;  // already binary
    // The test passes a count of 0 and an empty list, so this holds only if the entry supplies the
    // arguments itself.
    if (argc < 1 || argv[argc] != nullptr) return 14;
    return 42;
}

TEST(ProgramEntry, SetsUpArithmeticAndBinaryStandardHandles) {
    // The entry changes the precision of the whole thread, so it is put back for the tests that
    // follow; the mask limits this to the precision bits.
    const unsigned saved = _controlfp(0, 0);
    char* argv[] = {nullptr};
    EXPECT_EQ(platform_run_program(0, argv, probe_entry), 42);
    (void)_controlfp(saved, _MCW_PC);
}

TEST(Console, RedirectedHandlesAreNoConsole) {
    // Under the test runner the standard handles are pipes or files.
    if (platform_is_terminal(2)) GTEST_SKIP() << "standard error is a console here";
    EXPECT_EQ(platform_console_error_handle(), 2);
    EXPECT_EQ(platform_console_query_attribute(2), -1);
    EXPECT_FALSE(platform_is_terminal(-1));
    EXPECT_FALSE(platform_stderr_is_terminal());
    char clean[16];
    // The escape and the bell each become one question mark, so the seven characters remain seven;
    // the result does not count the terminator.
    EXPECT_EQ(platform_sanitize_title("a\x1b]0;b\a", clean, sizeof clean), 7);
    EXPECT_STREQ(clean, "a?]0;b?");
    platform_set_console_title("zlt \xc3\xa4");  // no console: nothing happens, nothing breaks
}

}  // namespace

namespace {

TEST(Keyboard, LookingForAKeyNeverWaits) {
    // Without a console (or with nobody typing) there is no key, at once.
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(platform_pending_key(), -1);
    // The limit is wide so that a slow machine does not fail the test; a call that waited for a
    // key would exceed it.
    EXPECT_LT(GetTickCount64() - start, 2000u);
}

}  // namespace

}  // namespace zlt
