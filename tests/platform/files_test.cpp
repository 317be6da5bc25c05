/*
 * Exercises the file and input-handle functions against real kernel objects: regular files,
 * directories, named pipes, symbolic links, pipes and socket pairs. File tests derive from one
 * fixture that gives them a temporary directory, while the handle and reading tests need only
 * descriptors. Most tests build their state with one call and check it through another, so a size,
 * a read-back or a directory count proves what the call under test left behind. For long reads a
 * helper thread feeds the far end while the test thread collects, and a repeatable byte pattern
 * shows loss or reordering.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

class FilesTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with paths
    // into a directory that was not made.
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }
    // Returns a new string, so path("x").c_str() is valid only until the end of the full
    // expression; tests that use a name repeatedly keep the string in a variable.
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // Must stay declared before dir_, which is initialised from it: members are initialised in
    // declaration order.
    TempDir temp_{"zlt_files"};
    const std::string& dir_ = temp_.path();
};

// A linear congruential generator with a fixed seed, so each run gets the same bytes. The
// multiplication wraps modulo 2^32, which is well defined for uint32_t. The first state is
// 3554416254, and its bits 16 to 23 give the first byte, 220.
std::vector<uint8_t> pattern_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// Writes data to fd in small pieces from another thread, then closes fd, so
// the reader sees many short deliveries followed by the end of data.
std::thread feed(int fd, const std::vector<uint8_t>& data, size_t piece) {
    // data is captured by reference, so the caller's vector must outlive the thread; fd and piece
    // are copied.
    return std::thread([fd, &data, piece] {
        size_t done = 0;
        while (done < data.size()) {
            const size_t n = std::min(piece, data.size() - done);
            const ssize_t put = ::write(fd, data.data() + done, n);
            if (put <= 0) break;
            // A write may take fewer bytes than asked, so progress follows the returned count and
            // not n.
            done += static_cast<size_t>(put);
        }
        ::close(fd);
    });
}

TEST_F(FilesTest, CreateTruncatesOpenWriteKeepsContent) {
    const std::string p = path("a.bin");
    int fd = platform_create(p.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform_write(fd, "hello", 5), 5);
    EXPECT_EQ(platform_file_size(fd), 5);
    EXPECT_EQ(platform_close(fd), 0);

    // Starts as true so that the false expected below must have been stored by the call.
    bool created = true;
    fd = platform_open_write_noting(p.c_str(), &created);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(platform_file_size(fd), 5) << "opening for writing must not discard the content";
    EXPECT_TRUE(platform_truncate(fd));
    EXPECT_EQ(platform_file_size(fd), 0);
    platform_close(fd);

    fd = platform_create(p.c_str());
    ASSERT_GE(fd, 0);
    // The file was emptied above, so it needs content again for the next create to have something
    // to discard.
    EXPECT_EQ(platform_write(fd, "xy", 2), 2);
    platform_close(fd);
    fd = platform_create(p.c_str());
    EXPECT_EQ(platform_file_size(fd), 0);
    platform_close(fd);
}

TEST_F(FilesTest, SeekUses64BitPositions) {
    const std::string p = path("big.bin");
    const int fd = platform_create(p.c_str());
    ASSERT_GE(fd, 0);
    // 5 * 2^30 + 7 = 5368709127. Cut to 32 bits it would come back as 1073741831, so a narrow
    // position anywhere on the way shows.
    const int64_t beyond_4g = (int64_t{5} << 30) + 7;
    EXPECT_EQ(platform_seek(fd, beyond_4g, SeekOrigin::start), beyond_4g);
    EXPECT_EQ(platform_seek(fd, 1, SeekOrigin::current), beyond_4g + 1);
    // The end is still 0, because seeking past the end does not lengthen a file until something is
    // written there.
    EXPECT_EQ(platform_seek(fd, 0, SeekOrigin::end), 0);
    platform_close(fd);
}

TEST_F(FilesTest, ReadBackAndPositionedRead) {
    const std::string p = path("r.bin");
    int fd = platform_create(p.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform_write(fd, "0123456789", 10), 10);
    platform_close(fd);

    fd = platform_open_read(p.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform_seek(fd, 4, SeekOrigin::start), 4);
    uint8_t buf[16] = {};
    // The buffer has room for 16 bytes, but from position 4 only 6 of the 10 remain, so the short
    // count marks the end of the file.
    EXPECT_EQ(read_input(fd, buf, sizeof buf), 6);
    EXPECT_EQ(std::memcmp(buf, "456789", 6), 0);
    EXPECT_EQ(platform_read(fd, buf, 4), 0);
    EXPECT_EQ(platform_close_input(fd), 0);
}

TEST_F(FilesTest, DirectoriesAndErrors) {
    EXPECT_TRUE(platform_is_directory(dir_.c_str()));
    const std::string file = path("f");
    const int fd = platform_create(file.c_str());
    platform_close(fd);
    EXPECT_FALSE(platform_is_directory(file.c_str()));
    EXPECT_FALSE(platform_is_directory(path("missing").c_str()));

    EXPECT_LT(platform_open_read(path("missing").c_str()), 0);
    EXPECT_STREQ(platform_error_text(), std::strerror(ENOENT));
    EXPECT_LT(platform_create(dir_.c_str()), 0) << "a directory cannot be created as a file";
    // Set to true beforehand so that a failed open is seen to clear the flag as well.
    bool created = true;
    EXPECT_LT(platform_open_write_noting(dir_.c_str(), &created), 0);
    EXPECT_FALSE(created);
}

TEST_F(FilesTest, PeekReadsOnlyRegularFilesAndNeverBlocks) {
    const std::string file = path("head.bin");
    int fd = platform_create(file.c_str());
    // The literal has 13 visible bytes; the count of 14 includes its terminating zero.
    ASSERT_EQ(platform_write(fd, "ZLQ\xFF and more", 14), 14);
    platform_close(fd);
    uint8_t buf[32] = {};
    EXPECT_EQ(platform_peek_file(file.c_str(), buf, 4), 4);
    EXPECT_EQ(std::memcmp(buf, "ZLQ\xFF", 4), 0);
    EXPECT_EQ(platform_peek_file(file.c_str(), buf, sizeof buf), 14);

    // A named pipe without a writer: a blocking open would wait forever.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Existing names that are not regular files give 0, whereas a missing name gives -1, so
    // callers can tell the two apart.
    EXPECT_EQ(platform_peek_file(fifo.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(platform_peek_file(dir_.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(platform_peek_file(path("missing").c_str(), buf, sizeof buf), -1);
}

// Socket marks live in the adapter's table, so any descriptor number can be
// marked (also numbers beyond 16383, which no bit of the number could carry),
// the table's capacity is a clean refusal, and closing drops the mark so the
// number is a file again when the system hands it out anew.
// Only where a seek back moves the next write: a regular file, not one
// opened for appending (its writes go to the end whatever the position).
TEST_F(FilesTest, RewritableOutputs) {
    const int plain = ::open(path("plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int appending = ::open(path("appended").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null_device = ::open("/dev/null", O_WRONLY);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_TRUE(platform_can_rewrite(plain));
    EXPECT_FALSE(platform_can_rewrite(appending));
    EXPECT_FALSE(platform_can_rewrite(null_device));
    EXPECT_FALSE(platform_can_rewrite(pipe_fds[1]));
    EXPECT_FALSE(platform_can_rewrite(-1));
    for (const int fd : {plain, appending, null_device, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

TEST_F(FilesTest, CheckReadableGivesTheReason) {
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    EXPECT_FALSE(platform_check_readable(path("missing").c_str()));
    EXPECT_STREQ(platform_error_text(), "No such file or directory");
    EXPECT_FALSE(platform_check_readable(path("dir").c_str()));
    EXPECT_STREQ(platform_error_text(), "Is a directory");
    EXPECT_TRUE(platform_check_readable(path("fifo").c_str()));  // without a writer, at once
}

// The new content arrives whole under the name; a link there is replaced
// (its target untouched); a directory or a pipe is left alone; no new file
// stays behind either way.
TEST_F(FilesTest, ReplaceFileNeverWritesThroughTheName) {
    const std::string target = path("report");
    // Counts the directory afresh on each call, skipping names that begin with a dot, which also
    // leaves out "." and "..".
    auto entries = [&] {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        ::closedir(d);
        return names.size();
    };
    const std::string text = "new report";
    // Gives an empty string when the open or read fails, and follows symbolic links, so the text
    // alone cannot show whether a link was replaced.
    const auto read_text = [](const std::string& p) {
        char buffer[64] = {};
        const int fd = ::open(p.c_str(), O_RDONLY);
        const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer - 1) : -1;
        if (fd >= 0) ::close(fd);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    ASSERT_TRUE(platform_replace_file(target.c_str(), text.data(), 10));
    EXPECT_EQ(read_text(target), text);

    const int victim = ::open(path("victim").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(victim, "mine", 4), 4);
    ::close(victim);
    ASSERT_EQ(::unlink(target.c_str()), 0);
    ASSERT_EQ(::symlink(path("victim").c_str(), target.c_str()), 0);
    ASSERT_TRUE(platform_replace_file(target.c_str(), text.data(), 10));
    EXPECT_EQ(read_text(path("victim")), "mine");
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report the regular
    // victim file.
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The two are report and victim; a leftover temporary file with a visible name would make
    // three.
    EXPECT_EQ(entries(), 2u);

    ASSERT_EQ(::unlink(target.c_str()), 0);
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
    EXPECT_FALSE(platform_replace_file(target.c_str(), text.data(), 10));
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::unlink(target.c_str()), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    EXPECT_FALSE(platform_replace_file(target.c_str(), text.data(), 10));
    EXPECT_STREQ(platform_error_text(), "Is a directory");
    EXPECT_EQ(entries(), 2u);
}

TEST(InputHandles, SocketMarksAreKeptBesideTheDescriptor) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // F_DUPFD picks the lowest free number from 20000 up, and fails when the process's descriptor
    // limit is lower; the block is then skipped.
    const int high = ::fcntl(fds[0], F_DUPFD, 20000);
    if (high >= 0) {
        EXPECT_EQ(platform_socket_input_handle(high), high);
        EXPECT_TRUE(platform_input_is_socket(high));
        EXPECT_EQ(platform_close_input(high), 0);
        EXPECT_FALSE(platform_input_is_socket(high));
    }
    EXPECT_EQ(platform_socket_input_handle(-1), -1);
    EXPECT_FALSE(platform_input_is_socket(-1));
    // The mark belongs to the number and not to the socket: fds[0] is the same socket as high but
    // was never marked.
    EXPECT_FALSE(platform_input_is_socket(fds[0]));

    std::vector<int> marked;
    // The slot used by high was released above, so exactly INPUT_SOCKETS_MAX marks must fit. If
    // the repeated marking took a second slot, the table would fill about halfway and a later
    // round would fail.
    for (int i = 0; i < INPUT_SOCKETS_MAX; ++i) {
        const int fd = ::dup(fds[0]);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform_socket_input_handle(fd), fd);
        EXPECT_EQ(platform_socket_input_handle(fd), fd) << "marking twice takes no second slot";
        marked.push_back(fd);
    }
    EXPECT_EQ(platform_socket_input_handle(fds[0]), -1) << "table full";
    EXPECT_FALSE(platform_input_is_socket(fds[0]));
    // Closes only the duplicates; the socket stays open through fds[0], which the next step marks.
    for (const int fd : marked) EXPECT_EQ(platform_close_input(fd), 0);
    EXPECT_EQ(platform_socket_input_handle(fds[0]), fds[0]) << "slots free again";
    EXPECT_EQ(platform_close_input(fds[0]), 0);
    EXPECT_FALSE(platform_input_is_socket(fds[0]));
    ::close(fds[1]);
}

// read_input must collect many short deliveries into one full buffer, from a
// pipe (read) and from a socket (recv), then stop at the end of data.
TEST(ReadInput, CollectsShortDeliveriesUntilSizeThenEnd) {
    const std::vector<uint8_t> data = pattern_bytes(1 << 20);
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socketpair" : "pipe");
        int fds[2];
        if (socket) {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        } else {
            ASSERT_EQ(::pipe(fds), 0);
        }
        // The writer needs its own thread: 1 MiB does not fit in a default pipe, so writing it all
        // before reading would block forever.
        std::thread t = feed(fds[1], data, 1000);
        const int handle = socket ? platform_socket_input_handle(fds[0]) : fds[0];
        ASSERT_GE(handle, 0);

        // Leaves the last 100 bytes of the 1048576 for the second read, so one read ends on a full
        // buffer and the next on the end of data.
        std::vector<uint8_t> got(data.size() - 100);
        EXPECT_EQ(read_input(handle, got.data(), static_cast<int64_t>(got.size())),
                  static_cast<int64_t>(got.size()));
        uint8_t rest[4096];
        EXPECT_EQ(read_input(handle, rest, sizeof rest), 100) << "short count at the end of data";
        EXPECT_EQ(read_input(handle, rest, sizeof rest), 0);
        // Joined only after the reads have drained the stream, as the writer could otherwise still
        // be blocked on a full pipe.
        t.join();
        EXPECT_EQ(std::memcmp(got.data(), data.data(), got.size()), 0);
        EXPECT_EQ(std::memcmp(rest, data.data() + got.size(), 100), 0);
        EXPECT_EQ(platform_close_input(handle), 0);
    }
}

// A socket handle is read with recv: a pipe marked as a socket fails there
// (not a socket), which read_input reports as no data.
TEST(ReadInput, SocketHandlesAreReadWithRecv) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    uint8_t buf[3];
    const int handle = platform_socket_input_handle(fds[0]);
    ASSERT_EQ(handle, fds[0]);
    // Three bytes are waiting, so a plain read would return 3; the 0 shows that the mark, not the
    // descriptor's real type, selects recv.
    EXPECT_EQ(read_input(handle, buf, 3), 0);
    EXPECT_EQ(platform_close_input(handle), 0);
    EXPECT_FALSE(platform_input_is_socket(fds[0]));
    ::close(fds[1]);
}

TEST(ReadInput, ErrorStopsWithTotalSoFar) {
    uint8_t buf[8];
    // A failure on the first delivery leaves the total at 0, so the caller sees the same result as
    // at the end of data and no negative value.
    EXPECT_EQ(read_input(-1, buf, sizeof buf), 0);
    EXPECT_EQ(read_input(1000, buf, sizeof buf), 0);
}

}  // namespace

}  // namespace zlt
