// Message writer: the attribute state machine, observed through a recording
// backend that logs every attribute set, stream write and handle write as one
// readable transcript; plus one run through the real platform backend into a
// file standing in for a redirected standard error.
#include "share/console_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace zlt {

namespace {

// Transcript notation: "<0F>" attribute set, "{...}" bytes written straight to
// the handle, anything else bytes written to the C stream, with CR, LF and
// ESC shown as \r, \n, \e.
struct Recorder {
    int handle = 2;     // what error_handle answers
    int taken = -2;     // what it answered last
    int attribute = 7;  // what query_attribute answers
    int handle_calls = 0;
    int query_calls = 0;
    std::string log;
};
Recorder g_rec;

void append_bytes(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r') {
            g_rec.log += "\\r";
        } else if (c == '\n') {
            g_rec.log += "\\n";
        } else if (c == '\x1b') {
            g_rec.log += "\\e";
        } else {
            g_rec.log += c;
        }
    }
}

const ConsoleBackend RECORDING_BACKEND = {
    [] {
        ++g_rec.handle_calls;
        g_rec.taken = g_rec.handle;
        return g_rec.handle;
    },
    [](int) {
        ++g_rec.query_calls;
        return g_rec.attribute;
    },
    [](int handle, uint16_t attribute) {
        EXPECT_EQ(handle, g_rec.taken);
        char text[16];
        std::snprintf(text, sizeof text, attribute > 0xFF ? "<%04X>" : "<%02X>", attribute);
        g_rec.log += text;
    },
    [](const char* text, int length) { append_bytes(text, length); },
    [](int handle, const char* text, int length) {
        EXPECT_EQ(handle, g_rec.taken);
        g_rec.log += '{';
        append_bytes(text, length);
        g_rec.log += '}';
    },
};

class ConsoleWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = Recorder{};
        console_set_silent(false);
        console_set_backend(&RECORDING_BACKEND);
    }
    void TearDown() override {
        console_set_silent(false);
        console_set_backend(nullptr);
    }
};

struct TranscriptCase {
    const char* name;
    int handle;
    int queried_attribute;
    const char* text;
    const char* transcript;
};

const TranscriptCase TRANSCRIPT_CASES[] = {
    {"bold_red_letter_then_reset", 2, 7, "\x1b[1;31mX\x1b[0m", "<0F><0C>X<07>"},
    {"empty_parameter_is_zero", 2, 7, "\x1b[32mA\x1b[mB", "<02>A<07>B"},
    {"empty_parameters_in_a_list", 2, 7, "\x1b[;1mA", "<07><0F>A"},
    {"unknown_terminator_J", 2, 7, "a\x1b[2Jb", "a{Unknown escape sequence ending with 'J'\\n}b"},
    {"parameters_before_an_error_stay", 2, 7, "\x1b[1;5xA",
     "<0F>{Unknown escape sequence ending with 'x'\\n}A"},
    {"line_feed_inside_background_colour", 2, 7, "\x1b[44mA\nB", "<17>A<07>\\r\\n<17>B"},
    {"line_feed_uses_initial_not_seven", 2, 0x1E, "\x1b[0mA\nB", "<07>A<1E>\\r\\n<07>B"},
    {"failed_query_gives_seven", 2, -1, "A\nB", "A<07>\\r\\n<07>B"},
    {"unlisted_parameter_still_set", 2, 7, "\x1b[5mA", "<07>A"},
    {"introducer_is_any_byte", 2, 7,
     "\x1b(32mA\x1b"
     "1mB",
     "<02>A<07>B"},
    {"carriage_return_passes", 2, 7, "\rA\r", "\\rA\\r"},
    {"trailing_escape_dropped", 2, 7, "A\x1b", "A"},
    {"sequence_cut_by_end_of_text", 2, 7, "A\x1b[31", "A"},
    {"sequence_cut_after_separator", 2, 7, "A\x1b[31;", "A<04>"},
    {"huge_parameter_matches_nothing", 2, 7, "\x1b[99999999999999999999931mA", "<07>A"},
    {"raw_mode_translates_only_line_feeds", -1, 7, "\x1b[1mA\nB\n\n", "\\e[1mA\\r\\nB\\r\\n\\r\\n"},
    {"raw_mode_trailing_escape_kept", -1, 7, "A\x1b", "A\\e"},
};

// Keeps the generated test names readable.
void PrintTo(const TranscriptCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleTranscriptTest : public ConsoleWriterTest,
                              public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(ConsoleTranscriptTest, MatchesTranscript) {
    const TranscriptCase& c = GetParam();
    g_rec.handle = c.handle;
    g_rec.attribute = c.queried_attribute;
    const int length = console_printf("%s", c.text);
    EXPECT_EQ(length, static_cast<int>(std::string(c.text).size()));
    EXPECT_EQ(g_rec.log, c.transcript);
    EXPECT_EQ(g_rec.query_calls, c.handle >= 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTranscriptTest, ::testing::ValuesIn(TRANSCRIPT_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ConsoleWriterTest, AttributeCarriesOverBetweenMessages) {
    console_printf("\x1b[1;33mA");
    console_printf("B\n");
    EXPECT_EQ(g_rec.log, "<0F><0E>AB<07>\\r\\n<0E>");
}

TEST_F(ConsoleWriterTest, HandleAndInitialAttributeAreTakenOnce) {
    g_rec.attribute = 0x1E;
    console_printf("A");
    g_rec.handle = -1;  // a later loss of the handle is not noticed
    g_rec.attribute = 0x07;
    console_printf("\n");
    EXPECT_EQ(g_rec.handle_calls, 1);
    EXPECT_EQ(g_rec.query_calls, 1);
    EXPECT_EQ(g_rec.log, "A<1E>\\r\\n<1E>");
}

TEST_F(ConsoleWriterTest, SilentTouchesNothingAndStillCounts) {
    console_set_silent(true);
    EXPECT_TRUE(console_is_silent());
    EXPECT_EQ(console_printf("\x1b[1m%d files\n", 12), 13);
    EXPECT_EQ(g_rec.handle_calls, 0);
    EXPECT_EQ(g_rec.query_calls, 0);
    EXPECT_EQ(g_rec.log, "");

    // The handle is taken by the first call that is not silent.
    g_rec.attribute = 0x1E;
    console_set_silent(false);
    EXPECT_FALSE(console_is_silent());
    console_printf("x\n");
    EXPECT_EQ(g_rec.handle_calls, 1);
    EXPECT_EQ(g_rec.log, "x<1E>\\r\\n<1E>");
}

TEST_F(ConsoleWriterTest, LongMessageIsCutToTheBuffer) {
    const std::string text(5000, 'a');
    EXPECT_EQ(console_printf("%s", text.c_str()), CONSOLE_BUFFER_BYTES - 1);
    EXPECT_EQ(g_rec.log, std::string(CONSOLE_BUFFER_BYTES - 1, 'a'));
}

TEST_F(ConsoleWriterTest, EmbeddedZeroEndsTheOutputNotTheCount) {
    EXPECT_EQ(console_printf("A%cB", 0), 3);
    EXPECT_EQ(g_rec.log, "A");
}

struct SgrCase {
    uint16_t attribute;
    unsigned parameter;
    uint16_t expected;
};

// The parameter table; 0xAB50 has background red|blue and high bits that
// every colour row must carry along.
const SgrCase SGR_CASES[] = {
    {0xAB50, 0, 0x0007},  {0xAB50, 1, 0xAB58},  {0xAB57, 2, 0xAB58},      {0xAB50, 8, 0x0000},
    {0xAB5F, 30, 0xAB58}, {0xAB50, 31, 0xAB54}, {0xAB50, 32, 0xAB52},     {0xAB50, 33, 0xAB56},
    {0xAB50, 34, 0xAB51}, {0xAB50, 35, 0xAB55}, {0xAB50, 36, 0xAB53},     {0xAB58, 37, 0xAB5F},
    {0xAB58, 39, 0xAB5F}, {0xABFF, 40, 0xAB8F}, {0xAB5F, 41, 0xAB4F},     {0xAB5F, 42, 0xAB2F},
    {0xAB5F, 43, 0xAB6F}, {0xAB5F, 44, 0xAB1F}, {0xAB0F, 45, 0xAB5F},     {0xAB0F, 46, 0xAB3F},
    {0xAB8F, 47, 0xABFF}, {0xABFF, 49, 0xAB8F}, {0xAB5A, 3, 0xAB5A},      {0xAB5A, 38, 0xAB5A},
    {0xAB5A, 48, 0xAB5A}, {0xAB5A, 90, 0xAB5A}, {0xAB5A, 100000, 0xAB5A},
};

TEST(ConsoleApplySgr, FollowsTheParameterTable) {
    for (const SgrCase& c : SGR_CASES) {
        EXPECT_EQ(console_apply_sgr(c.attribute, c.parameter), c.expected)
            << "attribute 0x" << std::hex << c.attribute << std::dec << " parameter "
            << c.parameter;
    }
}

std::string read_file(const char* path) {
    std::string content;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return content;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
    std::fclose(f);
    return content;
}

// Standard error redirected to a file: the platform backend renders no
// attributes there, so the file holds plain text with CR LF line ends; the
// unknown-sequence text arrives in order through the handle.
TEST(ConsoleWriterPlatform, RedirectedToFileGetsPlainTextWithCrLf) {
    char path[] = "/tmp/zlt_console_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(fd, 2), 0);  // 2 here, 0 on Windows

    console_set_silent(false);
    console_set_backend(nullptr);
    const int length =
        console_printf("\x1b[1;31mred\x1b[0m and \x1b[44mblue\x1b[0m\n%s\x1b[2J\n", "done");
    console_printf("\x1b[32mok\x1b[0m\n");

    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    console_set_backend(nullptr);

    EXPECT_EQ(length, 42);
    EXPECT_EQ(read_file(path),
              "red and blue\r\ndoneUnknown escape sequence ending with 'J'\n\r\nok\r\n");
    ::unlink(path);
}

}  // namespace

}  // namespace zlt
