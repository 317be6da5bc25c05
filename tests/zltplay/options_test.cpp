/*
 * Runs apply_option over a table of command lines and checks what they leave behind. The
 * parameterised test resets the decoder and loop settings, applies a case's arguments from index 1
 * until one is not applied or the list ends, then compares status, index, settings, silent flag
 * and console text with the case. Expected results are written as edits to a default Effect, so a
 * field that a case does not mention is still checked against its default. Two plain tests cover
 * the header writer pointers and the reset defaults, because the table compares no writer.
 */
#include "zltplay/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/zltplay/console_capture.h"
#include "zltplay/playlist.h"

namespace zlt {

namespace {

// The state every case starts from, with the fields a case expects changed.
struct Effect {
    // Compared for exact equality, so the table uses values such as 0.5f and -1e6f that a float
    // holds without rounding.
    float scale = 1.0f;
    bool clip_prevention = false;
    int gain_mode = 0;
    int dump_select = 0;
    bool big_endian = false;
    // Plain seconds when positive. By the case names a negative value is a percentage: "-25" is
    // stored as -25, and the words "mid" and "m" both become -50.
    double start = 0.0;
    double duration = 0.0;
    const char* extension = "wav";
    // Compared with console_is_silent() and not with a field of the settings, which is why the
    // fixture has to clean up after a test.
    bool silent = false;
};

// The expected status and index together tell how far apply_option moved. An argument that is no
// option, or a last option without its value, leaves the index on itself (1 for the first
// argument). A refused value leaves the index on that value (2), and an applied option with a
// value ends one past it (3).
struct OptionCase {
    // Becomes part of the generated test name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;  // applied left to right, after the program name
    // value_missing covers an absent value as well as one that is present but refused. A scale of
    // 2e6 is refused while -1e6 is taken, and a start of -2e9 is refused while 1e9 is taken. Text
    // that is no number at all, such as "x1" or "two", still counts as applied.
    OptionStatus last_status;       // status of the last apply
    size_t next_index;              // index after the last apply (past a consumed value)
    Effect effect;
    // The text names the option by its main spelling, not as typed: a bare --skip is reported as
    // --start and a bare --dur as --duration.
    const char* message;  // console output of the last apply
};

// Takes a plain function pointer, to which a lambda without captures converts, so an edit cannot
// use values from outside. A case that writes {} instead gets the same defaults from the member
// initialisers.
Effect with(void (*edit)(Effect*)) {
    Effect e;
    edit(&e);
    return e;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Most names match by a minimum prefix with the rest ignored: --durxyz sets the duration, but --du
// is too short and counts as an input. Plain --raw must match exactly, so --rawx is an input,
// while --raw-l and --raw-bexyz are taken as the two byte-order forms. Cases such as --prev then
// --noprev, or --aiff then --w, expect the defaults again, which shows that the later option
// undoes the earlier one. --pri, --ran and --so change none of the compared fields, so their cases
// check status, index and the absence of side effects.
const OptionCase CASES[] = {
    {"duration_prefix_durxyz",
     {"--durxyz", "12.5"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->duration = 12.5; }),
     ""},
    {"dur",
     {"--dur", "-20"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->duration = -20; }),
     ""},
    {"du_is_not_duration", {"--du"}, OptionStatus::not_option, 1, {}, ""},
    {"s_matches_nothing", {"--s"}, OptionStatus::not_option, 1, {}, ""},
    {"start_seconds",
     {"--start", "10.5"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->start = 10.5; }),
     ""},
    {"start_mid",
     {"--start", "mid"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->start = -50; }),
     ""},
    {"skip_m",
     {"--skip", "m"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->start = -50; }),
     ""},
    {"st_percent",
     {"--st", "-25"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->start = -25; }),
     ""},
    {"start_not_a_number", {"--start", "x1"}, OptionStatus::applied, 3, {}, ""},
    {"scale",
     {"--sc", "0.5"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->scale = 0.5f; }),
     ""},
    {"prev",
     {"--prev"},
     OptionStatus::applied,
     2,
     with([](Effect* e) { e->clip_prevention = true; }),
     ""},
    {"clip",
     {"--clipxyz"},
     OptionStatus::applied,
     2,
     with([](Effect* e) { e->clip_prevention = true; }),
     ""},
    {"noprev_after_prev", {"--prev", "--noprev"}, OptionStatus::applied, 3, {}, ""},
    {"noclip_after_clip", {"--clip", "--noc"}, OptionStatus::applied, 3, {}, ""},
    {"pr_matches_nothing", {"--pr"}, OptionStatus::not_option, 1, {}, ""},
    {"priority_takes_value", {"--pri", "50"}, OptionStatus::applied, 3, {}, ""},
    {"gain",
     {"--gain", "3"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->gain_mode = 3; }),
     ""},
    {"g_prefix",
     {"--g", "2"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->gain_mode = 2; }),
     ""},
    {"dumpselect",
     {"--dumpselect", "5"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->dump_select = 5; }),
     ""},
    {"dumpselec_too_short", {"--dumpselec"}, OptionStatus::not_option, 1, {}, ""},
    {"silent", {"--si"}, OptionStatus::applied, 2, with([](Effect* e) { e->silent = true; }), ""},
    {"quiet", {"--q"}, OptionStatus::applied, 2, with([](Effect* e) { e->silent = true; }), ""},
    {"aiff",
     {"--a"},
     OptionStatus::applied,
     2,
     with([](Effect* e) { e->big_endian = true, e->extension = "aiff"; }),
     ""},
    {"wav_after_aiff", {"--aiff", "--w"}, OptionStatus::applied, 3, {}, ""},
    {"raw_exact",
     {"--raw"},
     OptionStatus::applied,
     2,
     with([](Effect* e) { e->extension = "pcm"; }),
     ""},
    {"raw_l_is_raw_le",
     {"--raw-l"},
     OptionStatus::applied,
     2,
     with([](Effect* e) { e->extension = "pcm.le"; }),
     ""},
    {"raw_be",
     {"--raw-bexyz"},
     OptionStatus::applied,
     2,
     with([](Effect* e) { e->big_endian = true, e->extension = "pcm.be"; }),
     ""},
    {"raw_le_after_raw_be",
     {"--raw-be", "--raw-le"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->extension = "pcm.le"; }),
     ""},
    {"rawx_is_an_input", {"--rawx"}, OptionStatus::not_option, 1, {}, ""},
    {"raw_dash_is_an_input", {"--raw-"}, OptionStatus::not_option, 1, {}, ""},
    {"random", {"--ran"}, OptionStatus::applied, 2, {}, ""},
    {"ra_is_an_input", {"--ra"}, OptionStatus::not_option, 1, {}, ""},
    {"sort", {"--so"}, OptionStatus::applied, 2, {}, ""},
    {"single_dash_is_an_input", {"-prev"}, OptionStatus::not_option, 1, {}, ""},
    {"plain_name", {"song.zlt"}, OptionStatus::not_option, 1, {}, ""},
    {"bare_dashes", {"--"}, OptionStatus::not_option, 1, {}, ""},
    {"gain_last", {"--gain"}, OptionStatus::value_missing, 1, {}, "\nzltplay: --gain x?\n\n"},
    {"skip_last_named_start",
     {"--skip"},
     OptionStatus::value_missing,
     1,
     {},
     "\nzltplay: --start x?\n\n"},
    {"dur_last", {"--dur"}, OptionStatus::value_missing, 1, {}, "\nzltplay: --duration x?\n\n"},
    {"scale_last", {"--scale"}, OptionStatus::value_missing, 1, {}, "\nzltplay: --scale x?\n\n"},
    {"priority_last",
     {"--priority"},
     OptionStatus::value_missing,
     1,
     {},
     "\nzltplay: --priority x?\n\n"},
    {"dumpselect_last",
     {"--dumpselect"},
     OptionStatus::value_missing,
     1,
     {},
     "\nzltplay: --dumpselect x?\n\n"},
    // A level that is no finite number is refused like a missing one.
    {"scale_nan",
     {"--scale", "nan"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --scale x?\n\n"},
    {"scale_infinite",
     {"--scale", "-inf"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --scale x?\n\n"},
    {"scale_beyond_float",
     {"--scale", "1e39"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --scale x?\n\n"},
    // Values that would reach a conversion to sample counts or 16 bits as no
    // finite number, or overflow one, are refused the same way.
    {"scale_beyond_its_range",
     {"--scale", "2e6"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --scale x?\n\n"},
    {"scale_at_its_limit",
     {"--scale", "-1e6"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->scale = -1e6f; }),
     ""},
    {"start_nan",
     {"--start", "nan"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --start x?\n\n"},
    {"start_infinite",
     {"--skip", "inf"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --start x?\n\n"},
    {"start_huge",
     {"--start", "1e300"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --start x?\n\n"},
    {"start_percent_huge",
     {"--start", "-2e9"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --start x?\n\n"},
    {"start_at_its_limit",
     {"--start", "1e9"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->start = 1e9; }),
     ""},
    {"duration_nan",
     {"--dur", "-nan"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --duration x?\n\n"},
    {"duration_percent_infinite",
     {"--dur", "-inf"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --duration x?\n\n"},
    {"duration_huge",
     {"--dur", "5e9"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --duration x?\n\n"},
    {"gain_beyond_int",
     {"--gain", "99999999999"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --gain x?\n\n"},
    {"dumpselect_beyond_int",
     {"--dumpselect", "-99999999999"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --dumpselect x?\n\n"},
    {"priority_beyond_int",
     {"--priority", "4294967296"},
     OptionStatus::value_missing,
     2,
     {},
     "\nzltplay: --priority x?\n\n"},
    {"gain_at_int_max",
     {"--gain", "2147483647"},
     OptionStatus::applied,
     3,
     with([](Effect* e) { e->gain_mode = 2147483647; }),
     ""},
    {"gain_not_a_number", {"--gain", "two"}, OptionStatus::applied, 3, {}, ""},
    // A refused value leaves the earlier one in force.
    {"refused_start_keeps_the_earlier",
     {"--start", "5", "--start", "nan"},
     OptionStatus::value_missing,
     4,
     with([](Effect* e) { e->start = 5; }),
     "\nzltplay: --start x?\n\n"},
};

class Options : public ::testing::TestWithParam<OptionCase> {
protected:
    // The silent flag belongs to the console and outlives the test. Without this reset the --si
    // and --q cases would leave it set for the tests that follow.
    void TearDown() override { console_set_silent(false); }
};

// For "--start 5 --start nan" the first apply moves the index from 1 to its value at 2, and the
// loop steps to 3. The second apply moves to 4 and refuses nan, so the loop stops with index 4 and
// a start of 5.
TEST_P(Options, ApplyLeftToRight) {
    const OptionCase& c = GetParam();
    DecoderSettings settings;
    decoder_settings_reset(&settings);
    LoopSettings loop;
    loop_settings_reset(&loop);
    ArgumentList args;
    // Fills index 0 with the program name, so the first real argument sits at index 1, where the
    // loop begins.
    args.items.push_back("zltplay");
    for (const std::string& a : c.args) args.items.push_back(a);

    // The capture starts before the first apply and spans the whole loop, so output from an
    // earlier option in the list would also show up in the comparison.
    ConsoleCapture console;
    OptionStatus status = OptionStatus::not_option;
    size_t index = 1;
    for (;;) {
        status = apply_option(&args, &index, &settings, &loop);
        // Stops before the increment, so the index still points at the argument or value that
        // ended the run.
        if (status != OptionStatus::applied) break;
        // An applied option leaves the index on the last item it used, its value if it took one.
        // One step therefore reaches the next option, or the list size when nothing is left.
        if (++index >= args.items.size()) break;
    }
    const bool silent = console_is_silent();

    EXPECT_EQ(status, c.last_status);
    EXPECT_EQ(index, c.next_index);
    EXPECT_EQ(settings.scale, c.effect.scale);
    EXPECT_EQ(settings.clip_prevention, c.effect.clip_prevention);
    EXPECT_EQ(settings.gain_mode, c.effect.gain_mode);
    EXPECT_EQ(settings.dump_select, c.effect.dump_select);
    EXPECT_EQ(settings.big_endian_output, c.effect.big_endian);
    EXPECT_EQ(loop.start_s, c.effect.start);
    EXPECT_EQ(loop.duration_s, c.effect.duration);
    EXPECT_STREQ(loop.format.extension, c.effect.extension);
    EXPECT_EQ(silent, c.effect.silent);
    EXPECT_EQ(console.str(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Decoder, Options, ::testing::ValuesIn(CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Checks the writer pointer, which the case table leaves out. The three raw forms share one writer
// and differ in byte order and extension.
TEST(OptionTable, FormatOptionsSelectTheirHeaderWriter) {
    struct Case {
        const char* option;
        PcmHeaderWriter writer;
    };
    for (const Case& c : {Case{"--wav", write_wave_header}, Case{"--aiff", write_aiff_header},
                          Case{"--raw", write_raw_header}, Case{"--raw-le", write_raw_header},
                          Case{"--raw-be", write_raw_header}}) {
        DecoderSettings settings;
        decoder_settings_reset(&settings);
        LoopSettings loop;
        loop_settings_reset(&loop);
        // Clears the pointer that loop_settings_reset set to the wave writer. Otherwise the --wav
        // case would pass even if the option did not touch it.
        loop.format.write_header = nullptr;
        ArgumentList args{{"zltplay", c.option}};
        size_t index = 1;
        ASSERT_EQ(apply_option(&args, &index, &settings, &loop), OptionStatus::applied);
        EXPECT_EQ(loop.format.write_header, c.writer) << c.option;
    }
}

// The case table relies on these defaults: an Effect without edits expects a scale of 1.0 and the
// extension "wav".
TEST(OptionTable, DefaultsAreWaveAndUnitScale) {
    DecoderSettings s;
    decoder_settings_reset(&s);
    EXPECT_EQ(s.scale, 1.0f);
    LoopSettings loop;
    loop_settings_reset(&loop);
    EXPECT_EQ(loop.format.write_header, write_wave_header);
    EXPECT_STREQ(loop.format.extension, "wav");
}

}  // namespace

}  // namespace zlt
