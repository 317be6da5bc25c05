// Argument expansion on small trees built in a scratch directory: playlist
// lines of every kind (comments, empty lines, CR LF, spaces, Windows paths,
// URLs), directory scans (extension case, recursion, symbolic links, sorting
// per argument) and the reordering of --random and --sort.
#include "zltplay/playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/huffman_tables.h"
#include "share/console_writer.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/zltplay/console_capture.h"
#include "zltplay/decode_file.h"
#include "zltplay/zltplay.h"

namespace zlt {

namespace {

using Names = std::vector<std::string>;

class Playlist : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }

    void make_dir(const std::string& name) {
        ASSERT_EQ(::mkdir(at(name).c_str(), 0755), 0) << name;
    }
    void touch(const std::string& name) { write_file(at(name), "ZLQ"); }
    std::string at(const std::string& name) const { return temp_.at(name); }

    static Names expand(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ArgumentList list;
        expand_arguments(static_cast<int>(argv.size()), argv.data(), &list);
        return list.items;
    }

    TempDir temp_{"zltlist"};
};

TEST_F(Playlist, EntriesOfEveryKind) {
    make_dir("lists");
    write_file(at("lists/p.m3u"),
               "#EXTM3U\r\n"
               "\r\n"
               "sub\\a.zlt\r\n"
               "my song.zlt\r\n"
               "/abs/x.zlt\n"
               "D:\\x.zlt\n"
               "d:y.zlt\n"
               "http://stream.test/s.zlt\n"
               "\n"
               "#EXTINF:12,Title\n"
               "tab.zlt\tcomment after a control byte\n"
               " leading space.zlt\n"
               "\xc3\xa4.zlt\n"
               "last.zlt");  // no line end at the end of the file
    const std::string base = at("lists/");
    Names names;
    ASSERT_TRUE(read_playlist(at("lists/p.m3u"), &names));
    const Names want = {base + "sub/a.zlt",    base + "my song.zlt",
                        "/abs/x.zlt",          "/x.zlt",
                        base + "y.zlt",        "http://stream.test/s.zlt",
                        base + "tab.zlt",      base + " leading space.zlt",
                        base + "\xc3\xa4.zlt", base + "last.zlt"};
    EXPECT_EQ(names, want);
}

TEST_F(Playlist, OverlongEntriesAreCut) {
    write_file(at("long.m3u"), std::string(10000, 'a') + "\nnext.zlt\n");
    Names names;
    ASSERT_TRUE(read_playlist(at("long.m3u"), &names));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].size(), PLAYLIST_NAME_MAX_CHARS);
    EXPECT_EQ(names[1], at("next.zlt"));
}

// A playlist argument (any case of ".m3u") is replaced by its entries, one
// that cannot be opened by nothing; other arguments stay as they are, the
// program name included.
TEST_F(Playlist, ExpansionReplacesPlaylistsInPlace) {
    write_file(at("P.M3U"), "one.zlt\ntwo.zlt\n");
    const Names got =
        expand({"zltplay", "--gain", "2", at("P.M3U"), at("missing.m3u"), "x.zlt", "out.wav"});
    const Names want = {"zltplay", "--gain", "2", at("one.zlt"), at("two.zlt"), "x.zlt", "out.wav"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(expand({"zltplay"}), Names{"zltplay"});
}

// Recursion, exact-case extensions, links to files taken and links to
// directories not followed (the loop link would otherwise never end), names
// sorted byte-wise per argument.
TEST_F(Playlist, DirectoryScan) {
    make_dir("music");
    for (const char* f :
         {"b.zlt", "a.zlt", "c.ZLT", "e.zlx", "notes.txt", "zlt", "Z.zlq", "\xc3\xa4.zlt"}) {
        touch(std::string("music/") + f);
    }
    make_dir("music/x");
    touch("music/x/d.zlq");
    make_dir("music/dir.zlt");
    touch("music/dir.zlt/f.zlt");
    make_dir("music/empty");
    ASSERT_EQ(::symlink(at("music").c_str(), at("music/loop").c_str()), 0);
    ASSERT_EQ(::symlink("a.zlt", at("music/l.zlt").c_str()), 0);
    ASSERT_EQ(::symlink("gone", at("music/dangling.zlt").c_str()), 0);
    ::mkfifo(at("music/pipe.zlt").c_str(), 0644);

    const std::string m = at("music/");
    const Names want = {"zltplay",           m + "Z.zlq", m + "a.zlt", m + "b.zlt",
                        m + "dir.zlt/f.zlt", m + "e.zlx", m + "l.zlt", m + "x/d.zlq",
                        m + "\xc3\xa4.zlt",  "/dev/null"};
    EXPECT_EQ(expand({"zltplay", m, "/dev/null"}), want);

    // Without the trailing separator the name is an argument like any other.
    EXPECT_EQ(expand({"zltplay", at("music")}), (Names{"zltplay", at("music")}));
}

TEST_F(Playlist, EachDirectoryIsSortedOnItsOwn) {
    make_dir("b");
    make_dir("a");
    touch("b/2.zlt");
    touch("b/1.zlt");
    touch("a/3.zlt");
    // One trailing separator is dropped: "a//" lists "a/".
    EXPECT_EQ(expand({"zltplay", at("b/"), "mid.zlt", at("a//")}),
              (Names{"zltplay", at("b/1.zlt"), at("b/2.zlt"), "mid.zlt", at("a/") + "/3.zlt"}));
    EXPECT_EQ(expand({"zltplay", at("none/")}), Names{"zltplay"})
        << "a missing directory adds nothing";
}

TEST_F(Playlist, ExtensionPatternsMatchAnyCharacterAtAQuestionMark) {
    make_dir("d");
    touch("d/a.zl1");
    touch("d/b.zlt");
    touch("d/c.xl1");
    const char* const extensions[] = {".zl?", nullptr};
    Names names;
    EXPECT_EQ(scan_directory(at("d"), extensions, &names), 2u);
    std::sort(names.begin(), names.end(), bytewise_less);
    EXPECT_EQ(names, (Names{at("d/a.zl1"), at("d/b.zlt")}));
}

// zltplay expands its arguments before it looks at them: a playlist and a
// directory become the inputs of one run into one output file.
TEST_F(Playlist, ZltplayDecodesWhatPlaylistsAndDirectoriesHold) {
    using namespace test_streams;
    build_code_tables();
    decode_set_pause([](int) {});
    const StreamPlan plans[] = {{3, 100, 2, 44100}, {2, 700, 2, 44100}, {4, 1152, 2, 44100}};
    make_dir("d");
    make_dir("d/sub");
    const char* names[] = {"one.zlt", "d/two.zlt", "d/sub/three.zlq"};
    uint64_t frames = 0;
    for (int i = 0; i < 3; ++i) {
        const Bytes b = build_stream(plans[i], static_cast<uint64_t>(i) + 1);
        write_file(at(names[i]), std::string(b.begin(), b.end()));
        frames += expected_length(plans[i]);
    }
    write_file(at("list.m3u"), "# the first one\r\none.zlt\r\n");
    auto play = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        ConsoleCapture console;
        EXPECT_EQ(zltplay_main(static_cast<int>(argv.size()), argv.data()), 0) << console.str();
    };
    play({"zltplay", "--silent", at("list.m3u"), at("d/"), at("out.wav")});
    // The samples of each input, in the order playlist, then the directory's
    // names byte-wise (d/sub/three.zlq before d/two.zlt).
    std::string want;
    for (const char* name : {"one.zlt", "d/sub/three.zlq", "d/two.zlt"}) {
        play({"zltplay", "--silent", at(name), at("single.wav")});
        want += read_file(at("single.wav")).substr(44);
    }
    decode_set_pause(nullptr);
    console_set_silent(false);
    const std::string out = read_file(at("out.wav"));
    ASSERT_EQ(out.size(), 44 + frames * 4);
    EXPECT_TRUE(out.compare(44, std::string::npos, want) == 0);
}

TEST(ArgumentOrder, BytewiseSortFromTheGivenPosition) {
    ArgumentList list{
        {"zltplay", "--sort", "b.zlt", "a.zlt", "--gain", "a", "B.zlt", "\xe4.zlt", "a.zlt"}};
    sort_arguments(&list, 2);
    const Names want = {"zltplay", "--sort", "--gain", "B.zlt",   "a",
                        "a.zlt",   "a.zlt",  "b.zlt",  "\xe4.zlt"};
    EXPECT_EQ(list.items, want);
    sort_arguments(&list, 99);  // nothing after the option
    EXPECT_EQ(list.items, want);
}

// The shuffle moves only what follows the option, options included, and
// keeps every entry.
TEST(ArgumentOrder, ShuffleIsAPermutationOfTheTail) {
    ArgumentList list{{"zltplay", "--random"}};
    for (int i = 0; i < 40; ++i) {
        std::string name = std::to_string(i);
        name += ".zlt";
        list.items.push_back(name);
    }
    list.items.push_back("--gain");
    list.items.push_back("2");
    const Names before = list.items;
    shuffle_arguments(&list, 2);
    EXPECT_EQ(list.items[0], "zltplay");
    EXPECT_EQ(list.items[1], "--random");
    EXPECT_NE(list.items, before) << "42 entries left in their order (chance about 1e-51)";
    Names a(before.begin() + 2, before.end());
    Names b(list.items.begin() + 2, list.items.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    ArgumentList one{{"zltplay", "--random", "x.zlt"}};
    shuffle_arguments(&one, 2);
    EXPECT_EQ(one.items, (Names{"zltplay", "--random", "x.zlt"}));
    shuffle_arguments(&one, 3);
}

}  // namespace

}  // namespace zlt
