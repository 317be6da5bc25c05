// The encoder's front-end notifications, received by a test listener on the
// socket a front end would listen on (in a scratch runtime directory): the
// order and texts of a whole zltcoder run, the message framing, and that a
// missing, stalled or vanishing front end changes nothing for the encoder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/frontend_msg.h"
#include "share/console_writer.h"
#include "tests/support/temp_dir.h"
#include "zltcoder/options.h"
#include "zltcoder/progress.h"
#include "zltcoder/zltcoder.h"

namespace zlt {

namespace {

// Listens on path; takes one connection and records each message. answer_limit
// messages are answered (then the listener goes silent but keeps reading);
// close_after messages, it closes the connection. Stops after 20 s at most.
class TestFrontend {
public:
    struct Message {
        uint32_t tag;
        std::string data;  // as sent, the terminating zero included
    };

    TestFrontend(const std::string& path, int answer_limit = 1 << 30, int close_after = 1 << 30)
        : answer_limit_(answer_limit), close_after_(close_after) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 4) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~TestFrontend() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    TestFrontend(const TestFrontend&) = delete;
    TestFrontend& operator=(const TestFrontend&) = delete;

    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    [[nodiscard]] std::vector<Message> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    [[nodiscard]] int connections() const { return connections_; }

private:
    bool read_exact(int fd, void* out, size_t n) {
        auto* p = static_cast<uint8_t*>(out);
        size_t done = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < n) {
            if (stop_ || std::chrono::steady_clock::now() > until) return false;
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(fd, p + done, n - done, 0);
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

    void run() {
        int client = -1;
        while (!stop_ && client < 0) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, 20) > 0) client = ::accept(fd_, nullptr, nullptr);
        }
        if (client < 0) return;
        ++connections_;
        for (int n = 0;; ++n) {
            if (n == close_after_) break;
            uint8_t head[8];
            if (!read_exact(client, head, sizeof head)) break;
            const uint32_t tag = head[0] | head[1] << 8 | head[2] << 16 | uint32_t{head[3]} << 24;
            const uint32_t size = head[4] | head[5] << 8 | head[6] << 16 | uint32_t{head[7]} << 24;
            std::string data(size, '\0');
            if (size > 4096 || !read_exact(client, data.data(), size)) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back({tag, data});
            }
            if (n < answer_limit_) {
                const uint8_t ack = 1;
                if (::send(client, &ack, 1, MSG_NOSIGNAL) != 1) break;
            }
        }
        ::close(client);
    }

    int answer_limit_;
    int close_after_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::thread thread_;
};

const ConsoleBackend QUIET_BACKEND = {
    [] { return -1; },       [](int) { return -1; },       [](int, uint16_t) {},
    [](const char*, int) {}, [](int, const char*, int) {},
};

// A 16-bit stereo 44.1 kHz WAVE file of a tone.
void write_wave(const std::string& path, uint32_t frames) {
    std::string bytes;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    const uint32_t data = frames * 4;
    bytes += "RIFF";
    le(36 + data, 4);
    bytes += "WAVEfmt ";
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(44100, 4);
    le(44100 * 4, 4);
    le(4, 2);
    le(16, 2);
    bytes += "data";
    le(data, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(i * 0.05));
        le(static_cast<uint16_t>(v), 2);
        le(static_cast<uint16_t>(v), 2);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

class Frontend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.ok());
        ASSERT_TRUE(work_.ok());
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        ::unsetenv("TMPDIR");
        console_set_backend(&QUIET_BACKEND);
    }
    void TearDown() override {
        console_set_backend(nullptr);
        frontend_disconnect();
        const char* names[] = {"XDG_RUNTIME_DIR", "TMPDIR"};
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                ::setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
    }

    std::string socket_path() const { return runtime_.at(FRONTEND_NAME); }

    // Encodes the given inputs (names in the scratch directory) each to its
    // .zlt beside it, one progress line per frame.
    int encode(const std::vector<std::string>& inputs, const std::string& options = "") {
        std::vector<std::string> args = {"zltcoder", "--displayupdatetime", "0"};
        if (!options.empty()) args.push_back(options);
        for (const std::string& in : inputs) args.push_back(work_.at(in));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return zltcoder_main(static_cast<int>(argv.size()), argv.data());
    }

    TempDir runtime_{"zltrun"};
    TempDir work_{"zltfe"};
    std::vector<std::optional<std::string>> saved_;
};

std::vector<std::string> texts(const std::vector<TestFrontend::Message>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        EXPECT_EQ(m.tag, FRONTEND_DATA_TAG);
        EXPECT_FALSE(m.data.empty());
        if (m.data.empty()) continue;
        EXPECT_EQ(m.data.back(), '\0') << "the terminating zero is sent";
        out.push_back(m.data.substr(0, m.data.size() - 1));
        EXPECT_EQ(out.back().find('\0'), std::string::npos);
    }
    return out;
}

// True when text reads back as a progress notification and prints again to
// exactly itself in the notification's format.
bool is_progress_text(const std::string& text) {
    int kbps = 0;
    double speed = 0;
    double percent = 0;
    if (std::sscanf(text.c_str(), "#STAT#%dk %lfx %lf%%#", &kbps, &speed, &percent) != 3) {
        return false;
    }
    char again[96];
    std::snprintf(again, sizeof again, "#STAT#%4ik %5.2fx %5.1f%%#", kbps, speed, percent);
    return text == again;
}

// start, then per file: profile, progress lines (one per redrawn line, the
// last at 100 %), end.
TEST_F(Frontend, RunIsReportedInOrder) {
    TestFrontend fe(socket_path());
    ASSERT_TRUE(fe.ok());
    write_wave(work_.at("a.wav"), 20000);
    write_wave(work_.at("b.wav"), 5000);
    ASSERT_EQ(encode({"a.wav", "b.wav"}, "--standard"), 0);
    const int profile = ZLT_PROFILE_STANDARD;  // what the files' settings make of them
    frontend_disconnect();                     // lets the listener see the end

    const std::vector<std::string> got = texts(fe.messages());
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got[0], "#START#ZLT V1.95d67#");
    size_t i = 1;
    for (int file = 0; file < 2; ++file) {
        SCOPED_TRACE(file);
        ASSERT_LT(i, got.size());
        EXPECT_EQ(got[i++], "#PARAM#" + std::to_string(profile - 8) + "#");
        size_t lines = 0;
        while (i < got.size() && got[i].rfind("#STAT#", 0) == 0) {
            EXPECT_TRUE(is_progress_text(got[i])) << got[i];
            ++lines;
            ++i;
        }
        EXPECT_GE(lines, file == 0 ? 10u : 2u);
        EXPECT_TRUE(got[i - 1].find("100.0%#") != std::string::npos) << got[i - 1];
        ASSERT_LT(i, got.size());
        EXPECT_EQ(got[i++], "#EOF#");
    }
    EXPECT_EQ(i, got.size());
}

TEST_F(Frontend, NoFrontendNoNotifications) {
    EXPECT_FALSE(find_frontend());
    EXPECT_FALSE(frontend_present());
    notify_start("x");  // harmless without a front end
    write_wave(work_.at("a.wav"), 3000);
    EXPECT_EQ(encode({"a.wav"}), 0);
    EXPECT_FALSE(frontend_present());
    // A plain file where the socket would be is no front end either.
    std::ofstream(socket_path()) << "x";
    EXPECT_FALSE(find_frontend());
}

// A front end that stops answering costs one timeout and is dropped; one
// that goes away is dropped at the next notification. Either way the
// encoder finishes normally.
TEST_F(Frontend, StalledOrVanishedFrontendIsDropped) {
    write_wave(work_.at("a.wav"), 20000);
    write_wave(work_.at("b.wav"), 20000);
    {
        TestFrontend fe(socket_path(), 1);  // answers the start only
        ASSERT_TRUE(fe.ok());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(encode({"a.wav"}), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_FALSE(frontend_present());
        const std::vector<std::string> got = texts(fe.messages());
        ASSERT_EQ(got.size(), 2u) << "nothing after the unanswered message";
        EXPECT_EQ(got[0], "#START#ZLT V1.95d67#");
        EXPECT_EQ(got[1].rfind("#PARAM#", 0), 0u);
    }
    ASSERT_EQ(::unlink(socket_path().c_str()), 0);
    {
        TestFrontend fe(socket_path(), 1 << 30, 2);  // closes after two messages
        ASSERT_TRUE(fe.ok());
        EXPECT_EQ(encode({"b.wav"}), 0);
        EXPECT_FALSE(frontend_present());
        EXPECT_EQ(fe.messages().size(), 2u);
    }
}

// In the shared temporary directory the socket carries the user id in its
// name, and only a socket of our own is used: a link planted there is not
// followed.
TEST_F(Frontend, SharedTemporaryDirectory) {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", runtime_.path().c_str(), 1);
    char path[256];
    bool shared = false;
    ASSERT_TRUE(platform_frontend_socket_path(FRONTEND_NAME, path, sizeof path, &shared));
    EXPECT_TRUE(shared);
    const std::string want =
        runtime_.at(std::string(FRONTEND_NAME) + "-" + std::to_string(::getuid()));
    EXPECT_EQ(path, want);
    {
        TestFrontend fe(runtime_.at("elsewhere"));
        ASSERT_TRUE(fe.ok());
        ASSERT_EQ(::symlink(runtime_.at("elsewhere").c_str(), path), 0);
        EXPECT_FALSE(find_frontend()) << "a link is not our socket";
        ASSERT_EQ(::unlink(path), 0);
    }
    TestFrontend fe(path);
    ASSERT_TRUE(fe.ok());
    EXPECT_TRUE(find_frontend());
    notify_end();
    frontend_disconnect();
    const std::vector<std::string> got = texts(fe.messages());
    EXPECT_EQ(got, std::vector<std::string>{"#EOF#"});

    ::setenv("XDG_RUNTIME_DIR", "/run/user/x", 1);
    ASSERT_TRUE(platform_frontend_socket_path(FRONTEND_NAME, path, sizeof path, &shared));
    EXPECT_FALSE(shared);
    EXPECT_EQ(std::string(path), "/run/user/x/zltdispatcher");
}

TEST_F(Frontend, NotificationTexts) {
    TestFrontend fe(socket_path());
    ASSERT_TRUE(fe.ok());
    ASSERT_TRUE(find_frontend());
    EXPECT_TRUE(frontend_present());
    notify_start("ZLT V1.95d67");
    notify_profile(5);
    notify_profile(15);
    notify_progress(128, 1.5, 3.26);
    notify_progress(12345, 123.456, 100.0);
    notify_end();
    frontend_disconnect();
    const std::vector<std::string> want = {
        "#START#ZLT V1.95d67#",         "#PARAM#-3#", "#PARAM#7#", "#STAT# 128k  1.50x   3.3%#",
        "#STAT#12345k 123.46x 100.0%#", "#EOF#"};
    EXPECT_EQ(texts(fe.messages()), want);
}

// The framing: tag and length as little-endian 32-bit numbers, the data, and
// the one-byte answer the sender waits for.
TEST(FrontendMessages, Framing) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const char ack[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(::send(fds[1], ack, sizeof ack, 0), 8);
    ASSERT_TRUE(platform_frontend_send(fds[0], 3, "ab", 3));
    uint8_t head[8];
    ASSERT_EQ(::recv(fds[1], head, sizeof head, MSG_WAITALL), 8);
    EXPECT_EQ(std::memcmp(head, "\x03\0\0\0\x03\0\0\0", 8), 0);
    char data[3];
    ASSERT_EQ(::recv(fds[1], data, sizeof data, MSG_WAITALL), 3);
    EXPECT_EQ(std::memcmp(data, "ab", 3), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

}  // namespace zlt
