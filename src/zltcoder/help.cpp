// zltcoder's help texts. The long help prints its defaults from the settings
// in force, which the program entry sets to the standard profile first. The
// bandwidth default is the profile's bw (no input has fixed a sampling rate
// yet, so the coded bandwidth itself is not known).
#include "help.h"

#include "options.h"
#include "share/console_writer.h"

namespace zlt {

namespace {

// Second line of the --fadeshape entry, under its description.
constexpr const char* FADESHAPE_PICTURE_LINE =
    "                   see " ZLT_HOME_PAGE "/fadeshape.png\n";

// The setting is held in Hz and the help line prints kHz, so 18500 comes out as 18.5. The divisor
// is a double, and the result must stay one for the %4.1f that prints it.
double bandwidth_khz(const zlt_encoder* s) {
    return coder_value(s, ZLT_PARAM_BW) / 1000.0;
}

}  // namespace

// Takes no encoder, so every "dflt" in this page is fixed text. A change to the start values in
// program_settings_init, or to the default profile, has to be carried into these lines by hand.
void print_short_help() {
    // The whole page is one format string without arguments, so a percent sign added to it must be
    // doubled. "\033[1m" switches bold on and "\033[0m" switches it off again; a heading that
    // lacks the second would leave the text after it bold. The "\r" after an escape comes before
    // any visible character of its line, so on a terminal it moves nothing.
    console_printf(
        "\n"
        "\033[1m\rusage:\n"
        "\033[0m\r  zltcoder [--options] <Input_File>\n"
        "  zltcoder [--options] <Input_File> <Output_File>\n"
        "\n"
        "\033[1m\rStandard options:\033[0m\n"
        "  --silent       do not write any message to the console (dflt: off)\n"
        "  --deleteinput  delete input file after encoding        (dflt: off)\n"
        "  --overwrite    overwrite existing destination file     (dflt: off)\n"
        "  --fade sec     fade in and out with 'sec' duration     (dflt: 0.0)\n"
        "\n"
        "\033[1m\rProfile Options (Quality Presets):\033[0m\n"
        "  --thumb        low quality/internet, (typ.  58... 86 kbps)\n"
        "  --radio        medium (MP3) quality, (typ. 112...152 kbps)\n"
        "  --standard     high quality (dflt),  (typ. 142...184 kbps)\n"
        "  --xtreme       extreme high quality, (typ. 168...212 kbps)\n"
        "  --optimize     search each frame for the fewest bits     (dflt: off)\n"
        "  --bitrate k    aim at an average of k kbps (32...320)    (dflt: off)\n"
        "\n"
        "\033[1m\rExamples:\033[0m\n"
        "  zltcoder inputfile.wav\n"
        "  zltcoder inputfile.wav outputfile.zlt\n"
        "  zltcoder --xtreme inputfile.pac outputfile.zlt\n"
        "  zltcoder --silent --radio inputfile.pac outputfile.zlt\n"
        "  zltcoder --optimize --bitrate 128 inputfile.wav\n"
        "\n"
        "For further information see the file 'MANUAL.TXT' or use option --longhelp.\n");
}

// Mixes two kinds of defaults: those fetched through coder_value, coder_int and coder_values
// follow s, while those written into the strings do not. The values are read at the moment of the
// call, so a setting changed on s beforehand is shown as the default.
void print_long_help(const zlt_encoder* s) {
    // Settings with several values need arrays, because coder_value hands back only the first.
    // Each array length must match the count passed below, since coder_values writes that many
    // entries.
    double shortthr[2];
    double transdetect[4];
    double kbd[3];
    // coder_values zeroes the entries before it asks the library and ignores the library's result,
    // so a refused query prints zeros rather than uninitialised memory.
    coder_values(s, ZLT_PARAM_SHORTTHR, shortthr, 2);
    coder_values(s, ZLT_PARAM_TRANSDETECT, transdetect, 4);
    coder_values(s, ZLT_PARAM_KBD, kbd, 3);
    console_printf(
        "\n"
        "\033[1m\rusage:\033[0m\n"
        "  zltcoder [--options] <Input_File>\n"
        "  zltcoder [--options] <Input_File> <Output_File>\n"
        "  zltcoder [--options] <List_of_Input_Files>\n"
        "  zltcoder [--options] <List_of_Input_Files> <Output_File>        (not yet supp.)\n"
        "  zltcoder [--options] <List_of_Input_Files> <Output_Directory>   (not yet supp.)\n"
        "\n");
    console_printf(
        "\033[1m\rInput_File must be:\033[0m\n"
        "  -                for stdin (only RIFF WAVE files)\n"
        "  /dev/audio:samplefreq:duration\n"
        "                   record from soundcard (OSS + Windows)\n"
        "                   samplefreq in Hz (default: 44100 Hz)\n"
        "                   duration in sec (default: 86400 sec)\n"
        "  *.wav            RIFF WAVE file\n"
        "  *.raw/cdr        Raw PCM, 2 channels, 16 bit, 44.1 kHz, little endian\n"
        "  *.pac/lpac       LPAC file                (needs LPAC 1.36+ for Windows)\n"
        "  *.fla/flac       FLAC file                (needs FLAC 1.03+ for Windows)\n"
        "  *.ape            Monkey's Audio APE file  (needs MAC 3.96b2...7)\n"
        "  *.rka/rkau       RK Audio file            (offical binaries do not work)\n"
        "  *.sz             SZIP file\n"
        "  *.shn            Shorten file             (needs Shorten 3.4+ for Windows)\n"
        "  *.ofr            OptimFROG file\n"
        "\n"
        "Currently 16...64 kHz, 1...8 channels, 8...32 bit linear PCM\n"
        "is supported. When using one of the lossless compressed formats, a proper binary\n"
        "must be installed within the system's search path.\n"
        "\n"
        "\033[1m\rOutput_File must be (otherwise file name is generated from Input_File):\033[0m\n"
        "  *.zlt            Zeltra file name \n"
        "  *.zlq/zlx        old extentions known as Orvana\n"
        "  -                for stdout\n"
        "  /dev/null        for trash can\n"
        "\n");
    // This block is also read as a format, hence the doubled percent sign: "3%%" reaches the
    // reader as "3%". The --bitrate range given here repeats the one in the parser's refusal
    // message for that option, so the two need to change together.
    console_printf(
        "\033[1m\rProfile Options (Quality Presets):\033[0m\n"
        "  --telephone      lowest quality,       (typ.  32... 48 kbps)\n"
        "  --thumb          low quality/internet, (typ.  58... 86 kbps)\n"
        "  --radio          medium (MP3) quality, (typ. 112...152 kbps)\n"
        "  --standard       high quality (dflt),  (typ. 142...184 kbps)\n"
        "  --xtreme         extreme high quality, (typ. 168...212 kbps)\n"
        "  --insane         extreme high quality, (typ. 232...268 kbps)\n"
        "  --braindead      extreme high quality, (typ. 232...278 kbps)\n"
        "  --quality x.xx   set quality to x.xx, useful is 4.5...6.5\n"
        "  --optimize       code every frame by a search for the fewest bits that keep\n"
        "                   the masking (or the least audible noise for the bits), with\n"
        "                   its own profile values for the presets and --quality\n"
        "  --bitrate k      aim at an average bit rate of k kbps (32...320): starts at\n"
        "                   the quality of about that rate and moves the masking\n"
        "                   threshold frame by frame to meet it (within 3%% from 30 s)\n"
        "\n");
    // The defaults marked here mirror program_settings_init: overwrite mode 2 is --interactive,
    // delete_input starts false and verbose starts at 0. They belong to ProgramSettings, which
    // this function is not given, so they cannot be looked up.
    console_printf(
        "\033[1m\rFile/Message handling:\033[0m\n"
        "  --silent         do not write any message to the console\n"
        "  --verbose        increase verbosity (dflt: off)\n"
        "  --longhelp       print this help text\n"
        "  --stderr fn      append messages to file 'fn'\n"
        "  --neveroverwrite never overwrite existing destination file\n"
        "  --interactive    ask before overwrite existing destination file (dflt)\n"
        "  --overwrite      overwrite existing destination file\n"
        "  --deleteinput    delete input file after encoding (dflt: off)\n"
        "\n");
    // The parser splits at the first "=", so "Artist=a=b" gives key "Artist" and value "a=b". For
    // --tagfile, an argument without "=" is the key itself, and the value is then one line read
    // from standard input. Values from a file or the console are cut at 32768 bytes.
    console_printf(
        "\033[1m\rTagging (uses APE 2.0 tags):\033[0m\n"
        "  --tag key=value  Add tag \"key\" with \"value\" as contents\n"
        "  --tagfile key=f  dto., take value from a file 'f'\n"
        "  --tagfile key    dto., take value from console\n"
        "  --artist 'value' shortcut for --tag 'Artist=value'\n"
        "  --album 'value'  shortcut for --tag 'Album=value'\n"
        "                   other possible keys are: debutalbum, publisher, conductor,\n"
        "                   title, subtitle, track, comment, composer, copyright,\n"
        "                   publicationright, filename, recordlocation, recorddate,\n"
        "                   ean/upc, year, releasedate, genre, media, index, isrc,\n"
        "                   abstract, bibliography, introplay, media, language, ...\n"
        "\n");
    // From here on most lines carry arguments. Conversions must match the getter: %f and %g take
    // the double of coder_value, %d takes the int of coder_int. Swapping the getter without the
    // conversion is undefined behaviour in a printf-style call.
    console_printf("\033[1m\rAudio processing:\033[0m\n");
    console_printf("  --skip x         skip the first x seconds  (dflt: %3.1f)\n",
                   coder_value(s, ZLT_PARAM_SKIP));
    console_printf("  --dur x          stop encoding after at most x seconds of encoded audio\n");
    // Shows no default of its own, because the two fade lengths are separate settings and may
    // differ; each is printed with its own option below.
    console_printf("  --fade x         fadein+out in seconds\n");
    console_printf("  --fadein x       fadein  in seconds (dflt: %3.1f)\n",
                   coder_value(s, ZLT_PARAM_FADEIN));
    console_printf("  --fadeout x      fadeout in seconds (dflt: %3.1f)\n",
                   coder_value(s, ZLT_PARAM_FADEOUT));
    // The entry ends in a comma because its description runs on into the picture line, so the two
    // calls must stay together and in this order.
    console_printf("  --fadeshape x    fade shape (dflt: %3.1f),\n",
                   coder_value(s, ZLT_PARAM_FADESHAPE));
    // The constant serves as the format itself, so neither it nor ZLT_HOME_PAGE may hold a percent
    // sign. ZLT_HOME_PAGE must also stay a string literal, as it is joined to its neighbours at
    // compile time.
    console_printf(FADESHAPE_PICTURE_LINE);
    // Five decimals keep small differences in the factor visible: 1 prints as 1.00000. Only the
    // first value of the setting is fetched, although the option accepts one for each channel.
    console_printf("  --scale x1       scale input signal by x (dflt: %7.5f)\n",
                   coder_value(s, ZLT_PARAM_SCALE));
    console_printf("  --scale x1,x2,.. scale input signal, separate for each channel\n");
    console_printf("\033[1m\rExpert settings:\033[0m\n");
    console_printf("==Masking thresholds======\n");
    // The 5.00 is fixed text, unlike the three thresholds after it, so it does not move with the
    // settings of s.
    console_printf("  --quality x      set Quality to x (dflt: 5.00)\n");
    // The width of 4 pads short numbers on the left: 6.5 prints as " 6.5" and 18 as "18.0".
    console_printf("  --nmt x          set NMT value to x dB (dflt: %4.1f)\n",
                   coder_value(s, ZLT_PARAM_NMT));
    console_printf("  --tmn x          set TMN value to x dB (dflt: %4.1f)\n",
                   coder_value(s, ZLT_PARAM_TMN));
    console_printf("  --pns x          set PNS value to x dB (dflt: %4.1f)\n",
                   coder_value(s, ZLT_PARAM_PNS));
    console_printf("==ATH/Bandwidth settings==\n");
    // The option expects Hz but its default is shown in kHz: to ask for the 18.5 of the example
    // above, a user types 18500.
    console_printf("  --bw x           maximum bandwidth in Hz (dflt: %4.1f kHz)\n",
                   bandwidth_khz(s));
    console_printf("  --minSMR x       minimum SMR of x dB over encoded bandwidth (dflt: %2.1f)\n",
                   coder_value(s, ZLT_PARAM_MIN_SMR));
    // The "(dflt)" mark on entry 5 is part of the text and is not looked up, so a profile with
    // another ltq value needs this line edited.
    console_printf(
        "  --ltq x          0: ISO threshold in quiet (not recommended)\n"
        "                   1: more sensitive threshold in quiet (Ardley)\n"
        "                   2: even more sensitive threshold in quiet (Quenby)\n"
        "                   3: Tovik\n"
        "                   4: Tovik-Ardley Mix\n"
        "                   5: minimum of Tovik and Ardley (dflt)\n");
    console_printf("  --ltq20 x        add offset of x dB at 20 kHz\n");
    console_printf("  --ltq_max x      maximum level for ltq (dflt: %4.1f dB)\n",
                   coder_value(s, ZLT_PARAM_LTQ_MAX));
    // %g drops trailing zeros, so a whole number prints without a decimal point: 6 gives "6" and
    // 0.5 gives "0.5".
    console_printf("  --ltq_var x      adaptive threshold in quiet: 0: off, >0: on (dflt: %g)\n",
                   coder_value(s, ZLT_PARAM_LTQ_VAR));
    // Switches and mode numbers are stored as doubles like the other settings; coder_int cuts off
    // any fraction, so 1.0 prints as "1".
    console_printf("  --tmpMask x      exploit postmasking: 0: off, 1: on (dflt: %d)\n",
                   coder_int(s, ZLT_PARAM_TMP_MASK));
    console_printf("==Stuff settings==========\n");
    console_printf(
        "  --ms x           Mid/Side Stereo, 0: off, 1: reduced, 2: on, 3: decoupled,\n"
        "                   10: enhanced 1.5/3 dB, 11: 2/6 dB, 12: 2.5/9 dB,\n"
        "                   13: 3/12 dB, 15: 3/oo dB (dflt: %d)\n",
        coder_int(s, ZLT_PARAM_MS));
    console_printf(
        "  --ans x          Adaptive Noise Shaping Order: 0: off, 1...6: on (dflt: %d)\n",
        coder_int(s, ZLT_PARAM_ANS));
    console_printf("  --cvd x          ClearVocal-Detection, 0: off, 1: on, 2: dual (dflt: %d)\n",
                   coder_int(s, ZLT_PARAM_CVD));
    // Both values belong to one option and are printed in the order it takes them. The width of 4
    // can put a space after the comma when the second is below 10.
    console_printf("  --shortthr x,y   short FFT threshold (dflt: %4.1f,%4.1f)\n", shortthr[0],
                   shortthr[1]);
    // The colons and comma repeat the option's own syntax, so stored values 1, 2, 3, 4 would print
    // as "1:2,3:4". The indexes must keep that order to match x1:x2,y1:y2.
    console_printf(
        "  --transdetect x1:x2,y1:y2\n"
        "                   slewrate for transient detection (dflt: %g:%g,%g:%g)\n",
        transdetect[0], transdetect[1], transdetect[2], transdetect[3]);
    console_printf(
        "  --aux x1[,x2[,x3[,x4...]]]\n"
        "                   auxiliary experimental parameters (dflt: all 0)\n");
    // The three values come from the one kbd query made at the top; the parser likewise refuses
    // --kbd when its arguments are missing.
    console_printf("  --kbd x1,x2,x3   Window shape for psycho analysis (dflt: %g,%g,%g)\n", kbd[0],
                   kbd[1], kbd[2]);
    console_printf("  --minval x       calculation of MinVal (1:Ardley, 2,3:Tovik)\n");
    console_printf("\n");
    console_printf(
        "\033[1m\rExamples:\033[0m\n"
        "  zltcoder inputfile.wav\n"
        "  zltcoder inputfile.wav outputfile.zlt\n"
        "  zltcoder --xtreme inputfile.pac outputfile.zlt\n"
        "  zltcoder --silent --radio --pns 0.25 inputfile.pac outputfile.zlt\n"
        "  zltcoder --nmt 12 --tmn 28 inputfile.pac outputfile.zlt\n"
        "\n"
        "For further information see the file 'MANUAL.TXT'.\n");
}

}  // namespace zlt
