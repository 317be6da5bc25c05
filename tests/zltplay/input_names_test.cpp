#include "zltplay/input_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace zlt {

namespace {

// A fresh directory per test, removed afterwards.
class InputNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }
    std::string make_file(const std::string& name, const std::string& content) const {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return path;
    }
    TempDir temp_{"zlt_names"};
    const std::string& dir_ = temp_.path();
};

TEST_F(InputNameTest, ExistingFilesByMagicOrExtension) {
    struct Case {
        const char* name;
        const char* content;
        bool input;
    };
    const Case cases[] = {
        {"a.zlt", "xx", true},        {"b.ZlQ", "", true},
        {"c.mp3pro", "data", true},   {"d.FLAC", "data", true},
        {"e.mid", "data", true},      {"f.wmv", "data", true},
        {"g.la", "data", true},       {"h.wav", "RIFF", false},
        {"i.wav", "ZLQ\xff", true},  // the stream magic wins over the extension
        {"noextension", "ZLQ", true}, {"j.txt", "ZL", false},  // too short for the magic
        {"k.zlt.wav", "data", false},  // only the text after the last dot counts
        {"l.", "data", false},        {"m", "data", false},
        {"n.mp3x", "data", false},
    };
    for (const Case& c : cases) {
        const std::string path = make_file(c.name, c.content);
        EXPECT_EQ(looks_like_input(path.c_str()), c.input) << c.name;
    }
}

TEST_F(InputNameTest, NamesThatCannotBeOpenedAreNeverInputs) {
    for (const char* name : {"missing.zlt", "missing.MP3", "missing/", "x.m3u"}) {
        const std::string path = dir_ + "/" + name;
        EXPECT_FALSE(looks_like_input(path.c_str())) << name;
    }
}

TEST_F(InputNameTest, TrailingSeparatorOfAnOpenableNameIsAnInput) {
    ASSERT_EQ(mkdir((dir_ + "/music").c_str(), 0755), 0);
    EXPECT_TRUE(looks_like_input((dir_ + "/music/").c_str()));
    EXPECT_FALSE(looks_like_input((dir_ + "/music").c_str()));
}

// A named pipe given as the output must be probed without blocking (no
// writer will ever come) and is not an input unless its name says so.
TEST_F(InputNameTest, NamedPipesAreProbedWithoutBlocking) {
    ASSERT_EQ(mkfifo((dir_ + "/out.pipe").c_str(), 0644), 0);
    EXPECT_FALSE(looks_like_input((dir_ + "/out.pipe").c_str()));
    ASSERT_EQ(mkfifo((dir_ + "/in.zlt").c_str(), 0644), 0);
    EXPECT_TRUE(looks_like_input((dir_ + "/in.zlt").c_str()));
}

TEST(InputNames, UrlsWithoutAnyFile) {
    struct Case {
        const char* name;
        bool url;
    };
    for (const Case& c : {Case{"http://host/a.zlt", true}, Case{"HTTP://HOST/x", true},
                          Case{"FtP://h/x.wav", true}, Case{"http:/host/a", false},
                          Case{"ftp:/h", false}, Case{"rtp://h/a", false}, Case{"http", false}}) {
        EXPECT_EQ(is_url_name(c.name), c.url) << c.name;
        EXPECT_EQ(looks_like_input(c.name), c.url) << c.name;
    }
}

TEST(InputNames, ExtensionListIsCaseInsensitive) {
    for (const char* name :
         {"a.zlt", "a.ZLX",  "a.zlq",  "a.m3u", "a.pac", "a.ape",    "a.ofr",      "a.rka", "a.ac3",
          "a.mp4", "a.mpt",  "a.mp3",  "a.mp2", "a.mp1", "a.mp3pro", "a.ogg",      "a.aac", "a.lqt",
          "a.shn", "a.fla",  "a.flac", "a.mod", "a.la",  "a.vob",    "a.mpeg",     "a.mpg", "a.avi",
          "a.au",  "a.midi", "a.mid",  "a.vqf", "a.wma", "a.wmv",    "dir.x/b.Ogg"}) {
        EXPECT_TRUE(has_input_extension(name)) << name;
    }
    for (const char* name : {"a.wav", "a.aiff", "a.pcm", "a", "a.mp", "a.zlt/b", ".", "a.m3u8"}) {
        EXPECT_FALSE(has_input_extension(name)) << name;
    }
}

TEST(InputNames, DisplayForm) {
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"my_song.zlt", "my song.zlt"},
        {"my%20song.zlt", "my song.zlt"},
        {"%41%42C", "ABC"},
        {"a%2fb", "a%2fb"},  // lower-case hex digits are not decoded
        {"a%2Fb", "a/b"},
        {"%5F", "_"},  // a decoded underscore stays one
        {"100%", "100%"},
        {"%4", "%4"},
        {"%G0", "%G0"},
        {"x\x1b[31mred", "x?[31mred"},
        {"x%1B]0;title%07", "x?]0;title?"},  // decoded control bytes are neutralised too
        {"tab\there\r", "tab?here?"},
        {"del%7F", "del?"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes above 127 pass
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(display_name(c.name), c.shown) << c.name;
}

TEST(InputNames, PasswordsAreMasked) {
    struct Case {
        const char* name;
        const char* masked;
    };
    const Case cases[] = {
        {"http://user:secret@host/a.zlt", "http://user:******@host/a.zlt"},
        {"FTP://u:p@h:21/x.zlt", "FTP://u:*@h:21/x.zlt"},
        {"user:pw@host/a.zlt", "user:**@host/a.zlt"},
        {"http://u:a:b@h/", "http://u:***@h/"},
        {"http://user@host/a.zlt", "http://user@host/a.zlt"},  // no password
        {"http://host/a:b@c.zlt", "http://host/a:b@c.zlt"},    // "@" in the path
        {"http://host:8000/a.zlt", "http://host:8000/a.zlt"},
        {"http://u:@h/", "http://u:@h/"},
        {"song_1.zlt", "song_1.zlt"},
    };
    for (const Case& c : cases) EXPECT_EQ(masked_name(c.name), c.masked) << c.name;
}

TEST(OutputNames, DirectoryModeNames) {
    struct Case {
        const char* dir;
        const char* input;
        const char* ext;
        const char* out;
    };
    const Case cases[] = {
        {"out", "a.zlt", "wav", "out/a.zlt.wav"},
        {"out", "/music/sub/b.zlt", "pcm.le", "out/b.zlt.pcm.le"},
        {"/tmp/o", "http://h/x/y.zlt", "aiff", "/tmp/o/y.zlt.aiff"},
        {"o", "-", "wav", "o/-.wav"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        ASSERT_TRUE(build_output_name(c.dir, c.input, c.ext, &out)) << c.input;
        EXPECT_EQ(out, c.out);
    }
}

TEST(OutputNames, LengthLimitCountsTheThreeParts) {
    const std::string dir(100, 'd');
    const std::string ext = "wav";
    // Only the base name counts from the input: its directories do not.
    const std::string fits = "/long/input/dir/" + std::string(OUTPUT_NAME_MAX_CHARS - 103, 'n');
    std::string out;
    ASSERT_TRUE(build_output_name(dir.c_str(), fits.c_str(), ext.c_str(), &out));
    EXPECT_EQ(out.size(), OUTPUT_NAME_MAX_CHARS + 2);

    const std::string too_long(OUTPUT_NAME_MAX_CHARS - 102, 'n');
    out = "unchanged";
    EXPECT_FALSE(build_output_name(dir.c_str(), too_long.c_str(), ext.c_str(), &out));
    EXPECT_EQ(out, "unchanged");
}

}  // namespace

}  // namespace zlt
