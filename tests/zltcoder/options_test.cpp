// zltcoder's option parser: value rules of every option kind, the positions
// it returns, its failures and warnings, the order rules of presets, the
// unknown-option prompt, tag options and the standard-error redirection.
#include "zltcoder/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "encode/encoder_settings.h"
#include "encode/profiles.h"
#include "format/tags.h"
#include "tests/support/temp_dir.h"
#include "tests/zltplay/console_capture.h"
#include "zltcoder/ape_tag.h"
#include "zltcoder/help.h"
#include "zltcoder/zltcoder.h"

namespace zlt {

namespace {

// Keys the scripted terminal hands out, then -1 (no terminal).
std::vector<int>& scripted_keys() {
    // Function-local, so the queue exists on first use. parse() fills it and next_scripted_key()
    // drains it; the key reader takes no argument, so shared storage is how a test's keys reach
    // it.
    static std::vector<int> keys;
    return keys;
}

// Hands the keys out first to last and uses up one per call, so a test can tell which key ended a
// prompt. An empty queue gives -1 on each further call, which is how the no_terminal case works.
int next_scripted_key() {
    std::vector<int>& keys = scripted_keys();
    if (keys.empty()) return -1;
    const int k = keys.front();
    keys.erase(keys.begin());
    return k;
}

// A fresh encoder holding the coder's settings, as zltcoder keeps them.
std::shared_ptr<zlt_encoder> fresh_coder() {
    // The library's own destroy function is the deleter, so the encoder is released through the
    // library when the last ParseRun sharing it goes.
    return std::shared_ptr<zlt_encoder>(zlt_encoder_create(44100, 2, nullptr), zlt_encoder_destroy);
}

// Everything one parse_options call leaves behind. The struct owns the encoder that settings()
// reads, so that reference stays good as long as the run does; copies of a run share one encoder.
struct ParseRun {
    std::shared_ptr<zlt_encoder> coder = fresh_coder();
    ProgramSettings program;
    TagItems tags;
    int result;
    std::string console;
    // The coder's settings as the library holds them.
    const EncoderSettings& settings() const { return encoder_settings_of(coder.get()); }
};

// Parses args from position 0 on fresh start values and a fresh tag list.
ParseRun parse(const std::vector<std::string>& args, std::vector<int> keys = {}) {
    ParseRun run;
    // Program settings and tag list get their start values here; the encoder's were set when
    // fresh_coder() created it. No test sees what an earlier parse left in them.
    program_settings_init(&run.program);
    tag_items_init(&run.tags, CODE_PAGE_LOCALE, CODE_PAGE_LOCALE);
    // Assigned rather than appended: keys an earlier prompt left unread, such as the 'y' behind
    // 'N' in N_after_other_keys, must not answer a prompt in this run.
    scripted_keys() = std::move(keys);
    // The pointers borrow from args, which outlives the call. No null pointer closes the array, so
    // the count passed to parse_options is its sole bound.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // The context holds pointers into run, so what the parser changes is found in the returned
    // object.
    const OptionContext ctx{run.coder.get(), &run.program, &run.tags, next_scripted_key};
    {
        // The capture lives just for the call, and its text has to be fetched before the block
        // closes.
        ConsoleCapture capture;
        run.result = parse_options(ctx, static_cast<int>(argv.size()), argv.data(), 0);
        run.console = capture.str();
    }
    // The silent switch is process-wide and --quiet sets it. Without this reset, one such run
    // would mute the console text that later tests search.
    console_set_silent(false);
    return run;
}

// Exact, case-sensitive match that returns the first hit or nullptr. The pointer leads into
// tags.items, so it is good only while that list lives unchanged.
const TagItem* find_item(const TagItems& tags, const std::string& key) {
    for (const TagItem& item : tags.items)
        if (item.key == key) return &item;
    return nullptr;
}

TEST(EncoderSettingsInit, StartValuesAreTheStandardProfileAndDocumentedDefaults) {
    EncoderSettings s;
    encoder_settings_init(&s);
    ProgramSettings program;
    program_settings_init(&program);
    EXPECT_EQ(s.profile, 10);
    EXPECT_FLOAT_EQ(s.nmt, 6.5f);
    EXPECT_FLOAT_EQ(s.bw, 22000.0f);
    EXPECT_EQ(s.ms, 11);
    EXPECT_FLOAT_EQ(s.kbd[0], 4.0f);
    EXPECT_FLOAT_EQ(s.kbd[1], 2.0f);
    EXPECT_FLOAT_EQ(s.kbd[2], -1.0f);
    for (float w : s.window_shapes) EXPECT_FLOAT_EQ(w, -1.0f);
    EXPECT_EQ(s.dur, 1e99);
    EXPECT_FLOAT_EQ(s.fadeshape, 1.0f);
    // For shape 1, -100 dB means e^(1 - 1/q) = 0.00001 with q = x(2-x). So 1/q = 1 + 11.5129 =
    // 12.5129, q = 0.07992, and x = 1 - sqrt(1 - q) = 0.04079.
    EXPECT_NEAR(s.fadeFloor, 0.0407906f, 1e-7f);
    EXPECT_FLOAT_EQ(s.scale[0], 1.0f);
    EXPECT_FLOAT_EQ(s.scale[1], 1.0f);
    EXPECT_EQ(program.overwrite_mode, 2);
    // The same value --ape2 sets, so that option matters just after an --ape1.
    EXPECT_EQ(s.apeVersion, 2000);
    EXPECT_EQ(program.display_update_time, 1);
    EXPECT_EQ(program.verbose, 0u);
    EXPECT_FALSE(program.delete_input);
    for (int a : s.aux) EXPECT_EQ(a, 0);
}

// The fade floor is where the fade gain e^(shape * (1 - 1/(x(2-x)))) reaches
// -100 dB; check the closed form against that definition.
TEST(FadeFloor, GainAtTheFloorIsMinus100Decibels) {
    // The shapes span six decades: the floor runs from about 0.0000434 at 0.001 to about 0.893 at
    // 1000. At the small end, a relative error of one in ten thousand in the floor already shifts
    // the gain by 0.01 dB, so lost digits show up here.
    for (float shape : {0.001f, 0.1f, 1.0f, 7.5f, 1000.0f}) {
        const double x = fade_floor_for_shape(shape);
        const double gain = std::exp(shape * (1.0 - 1.0 / (x * (2.0 - x))));
        EXPECT_NEAR(std::log10(gain) * 20.0, -100.0, 0.01) << "shape " << shape;
    }
}

// One command line and the check of what it must leave behind. The check gets both settings
// structs because options write to either one, and name becomes part of the test's name.
struct ValueCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const EncoderSettings&, const ProgramSettings&)> check;
};

class OptionValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OptionValues, SetTheirFieldsByTheirRules) {
    const ValueCase& c = GetParam();
    const ParseRun run = parse(c.args);
    // The position must equal the argument count, which proves that each option took its value and
    // nothing was mistaken for a file name. It is an ASSERT because the fields mean little after a
    // parse that stopped early.
    ASSERT_EQ(run.result, static_cast<int>(c.args.size())) << run.console;
    c.check(run.settings(), run.program);
}

// Where a result equals the start value, some cases first move the field away from it, so an
// option that did nothing would be noticed. An example is --fadeshape 3 before --fadeshape 0.
const ValueCase VALUE_CASES[] = {
    {"ans_9_is_6",
     {"--ans", "9"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.ans, 6); }},
    {"ans_minus1_is_6",
     {"--ans", "-1"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.ans, 6); }},
    {"ans_5_kept",
     {"--ans", "5"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.ans, 5); }},
    {"ans_0_kept",
     {"--ans", "0"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.ans, 0); }},
    {"fadeshape_0_is_1",
     {"--fadeshape", "3", "--fadeshape", "0"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // The first option had set shape 3, with a floor near 0.109. Both fields must return to
         // the values for 1, so the floor is derived again from the replacement value and not from
         // the rejected 0.
         EXPECT_FLOAT_EQ(s.fadeshape, 1.0f);
         EXPECT_NEAR(s.fadeFloor, 0.0407906f, 1e-7f);
     }},
    {"fadeshape_5000_is_1",
     {"--fadeshape", "5000"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // Too large a shape falls back to 1 as well; it is not clamped to an upper limit.
         EXPECT_FLOAT_EQ(s.fadeshape, 1.0f);
         EXPECT_NEAR(s.fadeFloor, 0.0407906f, 1e-7f);
     }},
    {"fadeshape_in_range_derives_floor",
     {"--fadeshape", "4"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // Shape 4 gives 1/q = 1 + 11.5129/4 = 3.878 and a floor of about 0.1385. The comparison
         // with 0.0407906 catches a floor that stayed at its start value.
         EXPECT_FLOAT_EQ(s.fadeshape, 4.0f);
         EXPECT_FLOAT_EQ(s.fadeFloor, fade_floor_for_shape(4.0f));
         EXPECT_GT(s.fadeFloor, 0.0407906f);
     }},
    {"scale_one_value_both_channels",
     {"--scale", "0.5"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // A lone number is copied to the right channel too, so the balance is kept.
         EXPECT_FLOAT_EQ(s.scale[0], 0.5f);
         EXPECT_FLOAT_EQ(s.scale[1], 0.5f);
     }},
    {"scale_two_values",
     {"--scale", "0.5,0.8,0.9"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // The third number is dropped without an error.
         EXPECT_FLOAT_EQ(s.scale[0], 0.5f);
         EXPECT_FLOAT_EQ(s.scale[1], 0.8f);
     }},
    {"aux_one_value_keeps_the_rest",
     {"--aux", "7,7,7,7,7,7,7,7,7,7", "--aux", "3"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // The first --aux filled all ten slots with 7. A shorter list then overwrites from the
         // front and leaves the other slots as they were, without resetting them to 0.
         EXPECT_EQ(s.aux[0], 3);
         for (int i = 1; i < AUX_COUNT; ++i) EXPECT_EQ(s.aux[i], 7) << i;
     }},
    {"aux_ten_of_eleven",
     {"--aux", "1,2,3,4,5,6,7,8,9,10,11"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // The eleventh number has no slot and is ignored.
         for (int i = 0; i < AUX_COUNT; ++i) EXPECT_EQ(s.aux[i], i + 1);
     }},
    {"fades_negative_become_0",
     {"--fadein", "-2", "--fadeout", "-1"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // A leading minus does not turn the value into an option: "-2" is consumed, read as a
         // number and then raised to 0.
         EXPECT_EQ(s.fadein, 0.0f);
         EXPECT_EQ(s.fadeout, 0.0f);
     }},
    {"fade_sets_both",
     {"--fade", "2.5"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         EXPECT_FLOAT_EQ(s.fadein, 2.5f);
         EXPECT_FLOAT_EQ(s.fadeout, 2.5f);
     }},
    {"predict_above_31_is_32",
     {"--predict", "40"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.predict, 32); }},
    {"predict_31_kept",
     {"--predict", "31"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.predict, 31); }},
    {"skip_and_start",
     {"--start", "1.5", "--duration", "2.25"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // --start writes the skip field. The duration is compared as a double, the type in which
         // its huge start value of 1e99 fits.
         EXPECT_FLOAT_EQ(s.skip, 1.5f);
         EXPECT_DOUBLE_EQ(s.dur, 2.25);
     }},
    {"numbers_read_like_atof_and_atoi",
     {"--nmt", "12.5dB", "--ms", "abc", "--tmn", "x"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // Trailing text such as "dB" is ignored, and text without a leading number counts as 0
         // instead of failing. The start values of ms and tmn are 11 and 18, so the zeros show
         // that the fields were really written.
         EXPECT_FLOAT_EQ(s.nmt, 12.5f);
         EXPECT_EQ(s.ms, 0);
         EXPECT_EQ(s.tmn, 0.0f);
     }},
    {"kbd_sets_values_and_three_windows",
     {"--kbd", "1.5,2,3"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // --kbd writes two places: its own three values and the first three window shapes. The
         // fourth shape keeps -1.
         EXPECT_FLOAT_EQ(s.kbd[0], 1.5f);
         EXPECT_FLOAT_EQ(s.kbd[2], 3.0f);
         EXPECT_FLOAT_EQ(s.window_shapes[0], 1.5f);
         EXPECT_FLOAT_EQ(s.window_shapes[1], 2.0f);
         EXPECT_FLOAT_EQ(s.window_shapes[2], 3.0f);
         EXPECT_FLOAT_EQ(s.window_shapes[3], -1.0f);
     }},
    {"transdetect_and_shortthr",
     {"--transdetect", "1:2,3:4", "--shortthr", "7,0.5"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // Colons and commas both separate numbers, and the four values land in the order given.
         EXPECT_FLOAT_EQ(s.transdetect[0], 1.0f);
         EXPECT_FLOAT_EQ(s.transdetect[3], 4.0f);
         EXPECT_FLOAT_EQ(s.shortthr[0], 7.0f);
         EXPECT_FLOAT_EQ(s.shortthr[1], 0.5f);
     }},
    {"aliases_reach_the_same_fields",
     {"--ath", "3", "--ath20", "4", "--ath_gain", "5", "--ath_max", "60", "--ath_var", "2",
      "--lowpass", "15000"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // The ath names write the ltq fields and --lowpass writes bw, so when both spellings are
         // given the later one decides.
         EXPECT_EQ(s.ltq, 3);
         EXPECT_FLOAT_EQ(s.ltq20, 4.0f);
         EXPECT_FLOAT_EQ(s.ltq_gain, 5.0f);
         EXPECT_FLOAT_EQ(s.ltq_max, 60.0f);
         EXPECT_FLOAT_EQ(s.ltq_var, 2.0f);
         EXPECT_FLOAT_EQ(s.bw, 15000.0f);
     }},
    {"plain_fields",
     {"--minval", "3", "--tmpMask", "0", "--newcomb", "4", "--pns", "0.25", "--displayupdatetime",
      "5"},
     [](const EncoderSettings& s, const ProgramSettings& p) {
         // tmpMask starts at 1, so 0 here is a value the option set. The update time belongs to
         // the program settings, not to the encoder's.
         EXPECT_EQ(s.minval, 3);
         EXPECT_EQ(s.tmpMask, 0);
         EXPECT_EQ(s.newcomb, 4);
         EXPECT_FLOAT_EQ(s.pns, 0.25f);
         EXPECT_EQ(p.display_update_time, 5);
     }},
    {"switches",
     {"--verbose", "--verbose", "--delete", "--ape1", "--noco", "--neveroverwrite"},
     [](const EncoderSettings& s, const ProgramSettings& p) {
         // verbose is a counter, so giving it twice yields 2; the other switches just set their
         // field.
         EXPECT_EQ(p.verbose, 2u);
         EXPECT_TRUE(p.delete_input);
         EXPECT_EQ(s.apeVersion, 1000);
         EXPECT_TRUE(s.resolution_correction_off);
         EXPECT_EQ(p.overwrite_mode, 1);
     }},
    {"overwrite_modes_last_wins",
     {"--forcewrite", "--interactive", "--overwrite"},
     [](const EncoderSettings&, const ProgramSettings& p) { EXPECT_EQ(p.overwrite_mode, 0); }},
    {"ape2_after_ape1",
     {"--ape1", "--ape2"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_EQ(s.apeVersion, 2000); }},
    {"preset_then_expert_option_sticks",
     {"--radio", "--nmt", "12"},
     [](const EncoderSettings& s, const ProgramSettings&) { EXPECT_FLOAT_EQ(s.nmt, 12.0f); }},
    {"expert_option_then_preset_is_overwritten",
     {"--nmt", "12", "--radio"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // A preset rewrites the fields it covers when it is read, so the 12 set before it is lost
         // and radio's own 5.0 remains. Expert options therefore have to follow the preset.
         EXPECT_FLOAT_EQ(s.nmt, 5.0f);
         EXPECT_EQ(s.profile, 9);
     }},
    {"quality_value",
     {"--quality", "5.5"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         // A fractional quality moves nmt off the preset's number, here from 6.5 to 7.25, while
         // the profile stays at 10 and is not rounded up.
         EXPECT_FLOAT_EQ(s.nmt, 7.25f);
         EXPECT_EQ(s.profile, 10);
     }},
    {"presets_by_name",
     {"--braindead"},
     [](const EncoderSettings& s, const ProgramSettings&) {
         EXPECT_EQ(s.profile, 13);
         EXPECT_FLOAT_EQ(s.nmt, 11.0f);
     }},
};

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique
// within the suite, which limits what a new case may be called.
INSTANTIATE_TEST_SUITE_P(Cases, OptionValues, ::testing::ValuesIn(VALUE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseOptions, ReturnsThePositionOfTheFirstFileName) {
    // "12" at position 2 belongs to --nmt, so the first argument that is neither an option nor a
    // value is "a.wav" at position 3.
    const std::vector<std::string> args = {"--radio", "--nmt", "12", "a.wav", "--xtreme", "b.wav"};
    const ParseRun run = parse(args);
    EXPECT_EQ(run.result, 3);
    EXPECT_FLOAT_EQ(run.settings().nmt, 12.0f);  // --xtreme after the file name not read
}

TEST(ParseOptions, SingleDashAndPlainNamesAreFileNames) {
    // An option needs two dashes. Anything else, even "-" or "-h", ends the option list at its own
    // position.
    EXPECT_EQ(parse({"-"}).result, 0);
    EXPECT_EQ(parse({"--verbose", "-h"}).result, 1);
}

TEST(ParseOptions, EmptyListAndOptionsOnlyReturnTheEnd) {
    // A result equal to the argument count means that no file name was given; for an empty list
    // that is 0.
    EXPECT_EQ(parse({}).result, 0);
    EXPECT_EQ(parse({"--verbose", "--radio"}).result, 2);
}

TEST(ParseOptions, ValueIsTakenWhateverItLooksLike) {
    // --nmt swallows "--radio" and --title swallows "-x", which leaves "in.wav" at position 4.
    const ParseRun run = parse({"--nmt", "--radio", "--title", "-x", "in.wav"});
    EXPECT_EQ(run.result, 4);
    EXPECT_EQ(run.settings().nmt, 0.0f);    // "--radio" read as a number
    EXPECT_EQ(run.settings().profile, 10);  // and not applied as a preset
    const TagItem* title = find_item(run.tags, "Title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->value, "-x");
}

// message is a piece of the expected console text, so a case can name just the part that matters.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class ParseFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailures, PrintTheirMessageAndFail) {
    const FailureCase& c = GetParam();
    const ParseRun run = parse(c.args);
    // PARSE_FAILED is a value of its own and not a position, so callers must test for it before
    // using the result as an index.
    EXPECT_EQ(run.result, PARSE_FAILED);
    EXPECT_NE(run.console.find(c.message), std::string::npos) << run.console;
}

// The count in "missing 3 arguments" is the number the option needs, not how many are lacking:
// "1,2" gets the same 3. For --scale, the right channel is checked like the left, the limit
// applies to the magnitude, and nan needs care because ordered comparisons with it are false.
const FailureCase FAILURE_CASES[] = {
    {"missing_value_at_end",
     {"--verbose", "--nmt"},
     "\nERROR: Missing argument for option '--nmt'\n\n"},
    {"missing_tag_value", {"--artist"}, "\nERROR: Missing argument for option '--artist'\n\n"},
    {"kbd_two_numbers", {"--kbd", "1,2"}, "--kbd: missing 3 arguments"},
    {"transdetect_three_numbers", {"--transdetect", "1:2,3"}, "--transdetect: missing 4 arguments"},
    {"shortthr_one_number", {"--shortthr", "5"}, "--shortthr: missing 2 arguments"},
    {"aux_no_number", {"--aux", "x"}, "--aux: needs 1...10 arguments"},
    {"scale_nan", {"--scale", "nan"}, "--scale: needs numbers from -1000 to 1000"},
    {"scale_right_infinite", {"--scale", "1,inf"}, "--scale: needs numbers from -1000 to 1000"},
    {"scale_too_large", {"--scale", "-1000.5"}, "--scale: needs numbers from -1000 to 1000"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseFailures, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseOptions, FailureStopsBeforeLaterOptions) {
    // --kbd takes "1" and fails at once. verbose staying 0 shows that nothing after the failure
    // was applied.
    const ParseRun run = parse({"--kbd", "1", "--verbose"});
    EXPECT_EQ(run.result, PARSE_FAILED);
    EXPECT_EQ(run.program.verbose, 0u);
}

// With warns false, message is text that must be absent. Those cases use a shorter piece, without
// the bell and line end, so a slightly different warning would be caught too.
struct WarningCase {
    const char* name;
    std::vector<std::string> args;
    bool warns;
    const char* message;
};

class OptionWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(OptionWarnings, AppearOnlyWhereTheRuleSays) {
    const WarningCase& c = GetParam();
    const ParseRun run = parse(c.args);
    // A warning is not a failure: the parse reaches the end of the list either way.
    EXPECT_EQ(run.result, static_cast<int>(c.args.size()));
    // Comparing the two truth values checks presence and absence with one line.
    EXPECT_EQ(run.console.find(c.message) != std::string::npos, c.warns) << run.console;
}

// minSMR starts at 1, so 0 is below it and warns, while 1 and 3 do not. The comparison is with the
// value held at that moment, not with a fixed limit.
const WarningCase WARNING_CASES[] = {
    {"minSMR_below_current", {"--minSMR", "0"}, true, "Use of this option may reduce quality!\a\n"},
    {"minSMR_equal", {"--minSMR", "1"}, false, "Use of this option may reduce quality!"},
    {"minSMR_above", {"--minSMR", "3"}, false, "Use of this option may reduce quality!"},
    {"cvd_0", {"--cvd", "0"}, true, "\nDisabling CVD always reduces quality!\a\n"},
    {"cvd_1", {"--cvd", "1"}, false, "Disabling CVD"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OptionWarnings, ::testing::ValuesIn(WARNING_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseOptions, MinSmrIsSetEvenWhenItWarns) {
    const ParseRun run = parse({"--minSMR", "0"});
    EXPECT_EQ(run.settings().minSMR, 0.0f);
}

// keys are the scripted key presses; goes_on tells whether parsing must continue after them.
struct PromptCase {
    const char* name;
    std::vector<int> keys;
    bool goes_on;
};

class UnknownOption : public ::testing::TestWithParam<PromptCase> {};

TEST_P(UnknownOption, AsksAndTakesOnlyYesOrNo) {
    const PromptCase& c = GetParam();
    // "--bogus" is at position 0 and "in.wav" at 2. If the unknown option took a value, it would
    // swallow --verbose, and the count checked below would stay 0.
    const ParseRun run = parse({"--bogus", "--verbose", "in.wav"}, c.keys);
    EXPECT_NE(run.console.find("\nERROR: unknown option '--bogus' !\n"
                               "\nNevertheless continue with encoding (Y/n)? \a"),
              std::string::npos)
        << run.console;
    if (c.goes_on) {
        EXPECT_EQ(run.result, 2);  // the unknown option takes no value
        EXPECT_EQ(run.program.verbose, 1u);
        EXPECT_NE(run.console.find("YES\n"), std::string::npos);
    } else {
        EXPECT_EQ(run.result, PARSE_FAILED);
        // Refusing stops the parse at the unknown option, so --verbose behind it is not applied.
        EXPECT_EQ(run.program.verbose, 0u);
        EXPECT_NE(run.console.find("\n\n*** Abort ***\n"), std::string::npos);
    }
}

// Return and line feed do not count as yes, although the prompt shows a capital Y. In
// N_after_other_keys a 'y' follows the 'N', so a parser that skipped the 'N' would wrongly go on.
// Without a terminal the answer is no.
const PromptCase PROMPT_CASES[] = {
    {"y", {'y'}, true},         {"Y_after_other_keys", {'\r', '\n', 'x', ' ', 'Y'}, true},
    {"n", {'n'}, false},        {"N_after_other_keys", {'\n', 'q', 'N', 'y'}, false},
    {"no_terminal", {}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnknownOption, ::testing::ValuesIn(PROMPT_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParseOptions, LaterPositionLonghelpIsUnknown) {
    // Behind another option, --longhelp gets no special treatment and meets the same prompt; the
    // scripted 'n' ends the run there.
    const ParseRun run = parse({"--verbose", "--longhelp"}, {'n'});
    EXPECT_EQ(run.result, PARSE_FAILED);
    EXPECT_NE(run.console.find("unknown option '--longhelp'"), std::string::npos);
}

TEST(ParseOptions, SilentSwitchesTheConsoleWriterOff) {
    const std::shared_ptr<zlt_encoder> coder = fresh_coder();
    ProgramSettings program;
    program_settings_init(&program);
    const char* args[] = {"--quiet"};
    // Called directly, because parse() switches the silent flag back before returning and would
    // hide the effect. --quiet adds no tag, so the tag list can be null here.
    ASSERT_EQ(parse_options({coder.get(), &program, nullptr, next_scripted_key}, 1, args, 0), 1);
    EXPECT_TRUE(console_is_silent());
    // Done by hand here, since the flag outlives the test.
    console_set_silent(false);
}

// Every tag shortcut fills its fixed key; list keys separate entries with a
// zero byte.
TEST(TagOptions, ShortcutsFillTheirKeys) {
    struct Shortcut {
        const char* option;
        const char* key;
    };
    const Shortcut shortcuts[] = {
        {"artist", "Artist"},
        {"album", "Album"},
        {"debutalbum", "Debut Album"},
        {"publisher", "Publisher"},
        {"conductor", "Conductor"},
        {"title", "Title"},
        {"subtitle", "Subtitle"},
        {"track", "Track"},
        {"comment", "Comment"},
        {"composer", "Composer"},
        {"copyright", "Copyright"},
        {"publicationright", "Publicationright"},
        {"filename", "File"},
        {"recordlocation", "Record Location"},
        {"recorddate", "Record Date"},
        {"ean/upc", "EAN/UPC"},
        {"year", "Year"},
        {"genre", "Genre"},
        {"media", "Media"},
        {"isrc", "ISRC"},
        {"abstract", "Abstract"},
        {"bibliography", "Bibliography"},
    };
    for (const Shortcut& sc : shortcuts) {
        // The semicolon in the value shows that these keys keep it as plain text, unlike the list
        // keys below.
        const ParseRun run = parse({std::string("--") + sc.option, "v;w"});
        ASSERT_EQ(run.result, 2) << sc.option;
        ASSERT_EQ(run.tags.items.size(), 1u) << sc.option;
        EXPECT_EQ(run.tags.items[0].key, sc.key);
        EXPECT_EQ(run.tags.items[0].value, "v;w") << sc.option;
        // Shortcut items carry no flags, in contrast to items read by --tagfile, which are
        // read-only.
        EXPECT_EQ(run.tags.items[0].flags, 0u);
    }
    for (const char* list_option : {"index", "introplay"}) {
        const ParseRun run = parse({std::string("--") + list_option, "0:00;1:30"});
        ASSERT_EQ(run.tags.items.size(), 1u);
        // The length must be given because the text holds a zero byte: 4 + 1 + 4 = 9. The literal
        // is split so that "\0" and the following "1" are not read together as one octal escape.
        EXPECT_EQ(run.tags.items[0].value, std::string("0:00\0"
                                                       "1:30",
                                                       9))
            << list_option;
    }
}

TEST(TagOptions, ReleasedateIsYearAndReplacesIt) {
    const ParseRun run = parse({"--year", "1999", "--releasedate", "2001"});
    // Both options fill the key Year, so the second replaces the first item's value instead of
    // adding another item.
    ASSERT_EQ(run.tags.items.size(), 1u);
    EXPECT_EQ(run.tags.items[0].key, "Year");
    EXPECT_EQ(run.tags.items[0].value, "2001");
}

TEST(TagOptions, TagWithoutEqualsIsAnEmptyValueAndLaterShortcutReplacesIt) {
    // --tag Genre adds an empty item at index 0, Title follows at 1, and --genre then fills index
    // 0. Replacing keeps the order in which keys first appeared.
    const ParseRun run = parse({"--tag", "Genre", "--title", "T", "--genre", "Rock"});
    ASSERT_EQ(run.tags.items.size(), 2u);
    EXPECT_EQ(run.tags.items[0].key, "Genre");  // keeps its place
    EXPECT_EQ(run.tags.items[0].value, "Rock");
}

TEST(TagOptions, TagSplitsAtTheFirstEquals) {
    // Everything behind the first "=" is the value, further "=" signs included, so "Comment=a=b"
    // gives "a=b".
    const ParseRun run = parse({"--tag", "Comment=a=b", "--tag", "title=x"});
    ASSERT_EQ(run.tags.items.size(), 2u);
    EXPECT_EQ(run.tags.items[0].key, "Comment");
    EXPECT_EQ(run.tags.items[0].value, "a=b");
    EXPECT_EQ(run.tags.items[1].key, "title");  // case kept: not "Title"
    EXPECT_EQ(find_item(run.tags, "Title"), nullptr);
}

TEST(TagOptions, TagfileReadsTheFileAsReadOnlyBinary) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string bin = dir.at("cover.bin");
    const std::string utf16 = dir.at("note.txt");
    {
        // The lengths are explicit because both contents hold zero bytes. Each stream is a
        // temporary that closes at the end of its statement, so the files are complete before they
        // are parsed.
        std::ofstream(bin, std::ios::binary) << std::string("\x00\x01\xff\r\n", 5);
        std::ofstream(utf16, std::ios::binary) << std::string("\xff\xfeH\0i\0", 6);
    }
    const ParseRun run = parse({"--tagfile", "Cover=" + bin, "--tagfile", "Note=" + utf16});
    ASSERT_EQ(run.result, 4);
    const TagItem* cover = find_item(run.tags, "Cover");
    ASSERT_NE(cover, nullptr);
    // Binary content is stored byte for byte, with the zero and the CR LF intact.
    EXPECT_EQ(cover->value, std::string("\x00\x01\xff\r\n", 5));
    EXPECT_EQ(cover->flags, APE_ITEM_READ_ONLY | APE_ITEM_KIND_BINARY);
    const TagItem* note = find_item(run.tags, "Note");
    ASSERT_NE(note, nullptr);
    // The file starts with the bytes FF FE, the UTF-16 little-endian mark, so it is taken as text:
    // the mark goes, "H\0i\0" becomes "Hi", and the binary kind is not set.
    EXPECT_EQ(note->value, "Hi");
    EXPECT_EQ(note->flags, APE_ITEM_READ_ONLY);
}

TEST(TagOptions, TagfileKeepsAtMost32KiB) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string big = dir.at("big.bin");
    // 40000 bytes exceed the limit of 32768; the item is cut to that size and the option still
    // succeeds.
    std::ofstream(big, std::ios::binary) << std::string(40000, 'z');
    const ParseRun run = parse({"--tagfile", "Big=" + big});
    ASSERT_EQ(run.tags.items.size(), 1u);
    EXPECT_EQ(run.tags.items[0].value.size(), 32768u);
}

// Runs body with file descriptor fd replaced by replacement; restores it.
void with_descriptor(int fd, int replacement, const std::function<void()>& body) {
    // Text still buffered by stdio belongs to the old descriptor and has to leave before the
    // switch. The second flush does the same for the output of body before the old descriptor
    // returns.
    std::fflush(nullptr);
    const int saved = ::dup(fd);
    ASSERT_GE(saved, 0);
    // The caller keeps ownership of replacement and closes it. Passing fd itself is allowed: dup2
    // then changes nothing, and the helper just saves and restores the descriptor. An ASSERT
    // failing here leaves the helper, not the calling test.
    ASSERT_EQ(::dup2(replacement, fd), fd);
    body();
    std::fflush(nullptr);
    ::dup2(saved, fd);
    ::close(saved);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TagOptions, TagfileThatCannotBeOpenedAddsNothingAndParsingGoesOn) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string errors = dir.at("errors.txt");
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ParseRun run;
    // The message goes to standard error, which the console capture is not relied on to hold, so
    // descriptor 2 is pointed at a file for the parse.
    with_descriptor(2, fd, [&] {
        run = parse({"--tagfile", "Cover=" + dir.at("missing"), "--verbose", "x.wav"});
    });
    ::close(fd);
    // The option and its value take positions 0 and 1, --verbose takes 2, and "x.wav" is the 3
    // returned.
    EXPECT_EQ(run.result, 3);
    EXPECT_EQ(run.program.verbose, 1u);
    EXPECT_TRUE(run.tags.items.empty());
    // Comparing the whole file also shows that nothing else was printed to standard error.
    EXPECT_EQ(file_text(errors), "Can't open file '" + dir.at("missing") + "'.\n");
}

TEST(TagOptions, TagfileWithoutFileReadsOneConsoleLine) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string typed = "typed value\r\nnext line";
    // The 22 bytes fit in the pipe's buffer, so writing them before anyone reads does not block.
    // With the write end closed afterwards, a reader that wants more gets end of file instead of
    // waiting.
    ASSERT_EQ(::write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(fds[1]);
    ParseRun run;
    with_descriptor(0, fds[0], [&] { run = parse({"--tagfile", "Mood"}); });
    char rest[32] = {};
    // Reads the pipe directly to see what the parser left. A buffered read of standard input would
    // have drained the second line as well, and nothing would arrive here.
    const ssize_t left = ::read(fds[0], rest, sizeof rest);
    ::close(fds[0]);
    EXPECT_NE(run.console.find(" Enter value for tag key 'Mood': "), std::string::npos);
    const TagItem* mood = find_item(run.tags, "Mood");
    ASSERT_NE(mood, nullptr);
    // Both the CR and the LF are removed from the typed line.
    EXPECT_EQ(mood->value, "typed value");
    EXPECT_EQ(mood->flags, 0u);
    // Nothing after the line was taken from standard input.
    EXPECT_EQ(std::string(rest, left > 0 ? static_cast<size_t>(left) : 0), "next line");
}

TEST(StderrOption, AppendsLaterMessagesToTheFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string log = dir.at("log.txt");
    // Existing content shows that --stderr appends and does not truncate the file.
    std::ofstream(log) << "old\n";
    // Descriptor 2 is replaced by itself because --stderr does the redirecting; the helper is here
    // to bring the test program's own standard error back.
    with_descriptor(2, 2, [&] {
        const ParseRun run = parse({"--stderr", log});
        EXPECT_EQ(run.result, 2);
        // Written after parse_options has returned: the redirection has to last for the rest of
        // the run.
        std::fputs("new\n", stderr);
    });
    EXPECT_EQ(file_text(log), "old\nnew\n");
}

TEST(StderrOption, UnopenableFileKeepsTheOldStandardError) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string errors = dir.at("errors.txt");
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    with_descriptor(2, fd, [&] {
        const ParseRun run = parse({"--stderr", dir.at("no/such/dir/log.txt")});
        EXPECT_EQ(run.result, 2);
        // Proves that the stream still works after the failed open. freopen closes the old stream
        // even when it cannot open the new file, so relying on it alone would lose this line.
        std::fputs("still here\n", stderr);
    });
    ::close(fd);
    EXPECT_EQ(file_text(errors),
              "Can't open file '" + dir.at("no/such/dir/log.txt") + "'.\nstill here\n");
}

// The defaults the long help shows under the standard profile, each on its
// option's line.
TEST(LongHelp, ShowsTheStandardProfileDefaults) {
    const std::shared_ptr<zlt_encoder> coder = fresh_coder();
    std::string text;
    {
        ConsoleCapture capture;
        // The help takes its defaults from the encoder it is given, so a fresh one shows the start
        // values.
        print_long_help(coder.get());
        text = capture.str();
    }
    // These are pieces to search for, some starting in the middle of a line. A changed start value
    // must be changed here too: nmt 6.5, the kbd values 4,2,-1 and bw 22000, shown as 22.0 kHz.
    const char* lines[] = {
        "  --skip x         skip the first x seconds  (dflt: 0.0)\n",
        "  --fadein x       fadein  in seconds (dflt: 0.0)\n",
        "  --fadeout x      fadeout in seconds (dflt: 0.0)\n",
        "  --fadeshape x    fade shape (dflt: 1.0),\n                   see ",
        "  --scale x1       scale input signal by x (dflt: 1.00000)\n",
        "  --nmt x          set NMT value to x dB (dflt:  6.5)\n",
        "  --tmn x          set TMN value to x dB (dflt: 18.0)\n",
        "  --pns x          set PNS value to x dB (dflt:  0.0)\n",
        "  --bw x           maximum bandwidth in Hz (dflt: 22.0 kHz)\n",
        "  --minSMR x       minimum SMR of x dB over encoded bandwidth (dflt: 1.0)\n",
        "  --ltq_max x      maximum level for ltq (dflt: 76.0 dB)\n",
        "  --ltq_var x      adaptive threshold in quiet: 0: off, >0: on (dflt: 1)\n",
        "  --tmpMask x      exploit postmasking: 0: off, 1: on (dflt: 1)\n",
        "13: 3/12 dB, 15: 3/oo dB (dflt: 11)\n",
        "  --ans x          Adaptive Noise Shaping Order: 0: off, 1...6: on (dflt: 6)\n",
        "  --cvd x          ClearVocal-Detection, 0: off, 1: on, 2: dual (dflt: 2)\n",
        "  --shortthr x,y   short FFT threshold (dflt:  5.0, 0.4)\n",
        "slewrate for transient detection (dflt: 100:200,71:71)\n",
        "  --kbd x1,x2,x3   Window shape for psycho analysis (dflt: 4,2,-1)\n",
        "For further information see the file 'MANUAL.TXT'.\n",
    };
    // EXPECT rather than ASSERT, so one run lists every piece that is missing.
    for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
    // The help's pieces come in their order: usage first, examples last.
    EXPECT_EQ(text.find("\n\033[1m\rusage:\033[0m\n"), 0u);
    EXPECT_LT(text.find("Tagging (uses APE 2.0 tags)"), text.find("Audio processing:"));
}

TEST(ShortHelp, OneTextWithUsageOptionsAndExamples) {
    std::string text;
    {
        ConsoleCapture capture;
        print_short_help();
        text = capture.str();
    }
    EXPECT_EQ(text.find("\n\033[1m\rusage:\n\033[0m\r  zltcoder [--options] <Input_File>\n"), 0u);
    EXPECT_NE(text.find("  --fade sec     fade in and out with 'sec' duration     (dflt: 0.0)\n"),
              std::string::npos);
    const std::string end =
        "For further information see the file 'MANUAL.TXT' or use option --longhelp.\n";
    // The sizes are unsigned: with a shorter text the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST(OutputDirectory, TakenFromTheLastArgumentOnlyWhenItIsADirectoryOrTheNullDevice) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string plain = dir.at("plain.wav");
    std::ofstream(plain) << "x";
    struct Case {
        std::string last;
        bool taken;
    };
    // Of the two device paths just /dev/null counts as a target. A plain file, a missing path and
    // "-" all stay in the list as ordinary arguments.
    const Case cases[] = {
        {dir.path(), true},         {"/dev/null", true},    {plain, false},
        {dir.at("missing"), false}, {"/dev/stdout", false}, {"-", false},
    };
    for (const Case& c : cases) {
        // Fresh strings for each case, because the function takes writable char pointers.
        std::string first = "a.wav";
        std::string last = c.last;
        char* args[] = {first.data(), last.data()};
        int count = 2;
        // The count is both input and output: taking the directory removes it from the list, so 2
        // becomes 1 and the input files are what remains.
        const char* taken = take_output_directory(&count, args);
        if (c.taken) {
            // Compares addresses: the result is the argument itself, not a copy, so it lives as
            // long as the argument list's text.
            EXPECT_EQ(taken, args[1]) << c.last;
            EXPECT_EQ(count, 1) << c.last;
        } else {
            EXPECT_EQ(taken, nullptr) << c.last;
            EXPECT_EQ(count, 2) << c.last;
        }
    }
    int none = 0;
    // With a count of 0 there is no last argument, and the null list must not be read.
    EXPECT_EQ(take_output_directory(&none, nullptr), nullptr);
}

}  // namespace

}  // namespace zlt
