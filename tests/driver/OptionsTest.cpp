// Every option: its accepted forms and the field they set, its rejected values with their
// messages, the defaults, and the final cross-option checks.

#include <cmath>
#include <functional>

#include "tests/driver/ParseHarness.h"

namespace {

using Words = std::vector<std::wstring>;

// Checks two stages: the values of a fresh Options, where -1 stands for not given, and those a
// parse fills in when the command line leaves them open. The fill depends on the output format, so
// AAC-LC, HE and ALAC are parsed in turn.
TEST(Options, Defaults)
{
    Options o;
    EXPECT_EQ(o.control_mode, -1);
    EXPECT_EQ(o.quality, -1);
    EXPECT_EQ(o.rate, -1);
    EXPECT_EQ(o.verbosity, 1);
    EXPECT_EQ(o.chanmask, -1);
    EXPECT_EQ(o.native_resampler_quality, -1);
    EXPECT_EQ(o.num_priming, 2112u);
    EXPECT_EQ(o.raw_channels, 2u);
    EXPECT_EQ(o.raw_rate, 44100u);
    EXPECT_STREQ(o.raw_format, L"S16LE");
    EXPECT_STREQ(o.fname_format, L"${tracknumber}${title& }${title}");
    EXPECT_EQ(o.output_filename, nullptr);
    // Unset has to be -1 rather than 0, because 0 is a bitrate a user can give, as in --cvbr 0.
    EXPECT_EQ(o.bitrate, -1.0);
    EXPECT_EQ(o.output_format, 0u);

    // After a parse of a bare input: true VBR 90 AAC-LC at quality 2.
    auto run = runParse({L"a.wav"});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.options->output_format, fourcc("aac "));
    EXPECT_EQ(run.options->control_mode, 3);
    EXPECT_EQ(run.options->bitrate, 90.0);
    EXPECT_EQ(run.options->quality, 2);

    // HE has no true VBR, so its default is mode 2, the one --cvbr selects, with bitrate 0.
    run = runParse({L"--he", L"a.wav"});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.options->control_mode, 2);
    EXPECT_EQ(run.options->bitrate, 0.0);

    // ALAC has no bitrate mode, so both fields keep their unset values.
    run = runParse({L"-A", L"a.wav"});
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.options->control_mode, -1);
    EXPECT_EQ(run.options->bitrate, -1.0);
}

// One command line that must parse, without its input file, and the assertions on the fields it
// sets.
struct Accepted {
    Words words;
    std::function<void(const Options&)> check;
};

TEST(Options, AcceptedForms)
{
    // Several limits appear here at their last accepted value, with the next one in
    // RejectedValuesAndMessages: -b 2 against 1, 2112 priming samples against 2113, 8 raw channels
    // against 9. --chanmask follows C number prefixes: 0x3F is hexadecimal, 010 is octal and gives
    // 8, and 12 is decimal. With -s and then --verbose the later option wins, which leaves
    // verbosity at 2.
    const std::vector<Accepted> cases = {
        {{L"-c", L"256"}, [](auto& o) { EXPECT_EQ(o.control_mode, 0); EXPECT_EQ(o.bitrate, 256.0); }},
        {{L"--abr=128"}, [](auto& o) { EXPECT_EQ(o.control_mode, 1); EXPECT_EQ(o.bitrate, 128.0); }},
        {{L"--cvbr", L"0"}, [](auto& o) { EXPECT_EQ(o.control_mode, 2); EXPECT_EQ(o.bitrate, 0.0); }},
        {{L"-V127"}, [](auto& o) { EXPECT_EQ(o.control_mode, 3); EXPECT_EQ(o.bitrate, 127.0); }},
        {{L"-v", L"96.5kbps", L"--he"}, [](auto& o) { EXPECT_EQ(o.bitrate, 96.5); EXPECT_EQ(o.output_format, fourcc("aach")); }},
        {{L"--he", L"-c", L"64"}, [](auto& o) { EXPECT_EQ(o.control_mode, 0); }},
        {{L"-q", L"0"}, [](auto& o) { EXPECT_EQ(o.quality, 0); }},
        {{L"--adts"}, [](auto& o) { EXPECT_TRUE(o.adts); }},
        {{L"--no-smart-padding"}, [](auto& o) { EXPECT_TRUE(o.no_smart_padding); }},
        {{L"--native-resampler=norm,96"}, [](auto& o) {
             // The two parts are told apart by their form, so norm,96 and 96,bats both parse.
             // Either way the name is stored as a fourcc and the number as the quality.
             EXPECT_TRUE(o.native_resampler);
             EXPECT_EQ(o.native_resampler_complexity, fourcc("norm"));
             EXPECT_EQ(o.native_resampler_quality, 96);
         }},
        {{L"--native-resampler=96,bats"}, [](auto& o) {
             EXPECT_EQ(o.native_resampler_complexity, fourcc("bats"));
             EXPECT_EQ(o.native_resampler_quality, 96);
         }},
        {{L"--check"}, [](auto& o) { EXPECT_TRUE(o.check); }},
        {{L"--alac", L"-b", L"24"}, [](auto& o) { EXPECT_EQ(o.output_format, fourcc("alac")); EXPECT_EQ(o.bits_per_sample, 24); }},
        {{L"-D", L"-b2"}, [](auto& o) { EXPECT_EQ(o.output_format, fourcc("lpcm")); EXPECT_EQ(o.bits_per_sample, 2); }},
        {{L"--decode", L"--bits-per-sample=32", L"--caf"}, [](auto& o) { EXPECT_EQ(o.bits_per_sample, 32); EXPECT_TRUE(o.caf); }},
        {{L"--play"}, [](auto& o) { EXPECT_EQ(o.output_format, fourcc("play")); }},
        {{L"--peak"}, [](auto& o) { EXPECT_EQ(o.output_format, fourcc("peak")); }},
        {{L"--no-optimize", L"--no-dither"}, [](auto& o) { EXPECT_TRUE(o.no_optimize); EXPECT_TRUE(o.no_dither); }},
        {{L"-r", L"keep"}, [](auto& o) { EXPECT_EQ(o.rate, -1); }},
        {{L"--rate=auto"}, [](auto& o) { EXPECT_EQ(o.rate, 0); }},
        {{L"-r", L"48000"}, [](auto& o) { EXPECT_EQ(o.rate, 48000); }},
        {{L"--lowpass", L" 16k"}, [](auto& o) { EXPECT_EQ(o.lowpass, 16); }},
        {{L"-N", L"--gain", L"-3.5", L"--limiter"}, [](auto& o) {
             // -3.5 starts with a dash, yet it is taken as the argument of --gain because that
             // option requires one.
             EXPECT_TRUE(o.normalize); EXPECT_EQ(o.gain, -3.5); EXPECT_TRUE(o.limiter);
         }},
        {{L"--drc", L"-10:3:0:10:100", L"--drc", L"-20:2.5:6:0:0:/tmp/a:b.log"}, [](auto& o) {
             // A repeated --drc adds an entry instead of replacing the one before. The fields run
             // threshold, ratio, knee width, attack, release, then an optional file.
             ASSERT_EQ(o.drc_params.size(), 2u);
             EXPECT_EQ(o.drc_params[0].threshold, -10.0);
             EXPECT_EQ(o.drc_params[0].ratio, 3.0);
             EXPECT_EQ(o.drc_params[0].release, 100.0);
             EXPECT_EQ(o.drc_params[0].stat_file, nullptr);
             EXPECT_EQ(o.drc_params[1].knee_width, 6.0);
             // The split stops after the fifth colon, so the colon in /tmp/a:b.log stays part of
             // the path.
             EXPECT_STREQ(o.drc_params[1].stat_file, L"/tmp/a:b.log");
         }},
        {{L"--start", L"1:30", L"--end=4010160s"}, [](auto& o) { EXPECT_STREQ(o.start, L"1:30"); EXPECT_STREQ(o.end, L"4010160s"); }},
        {{L"--delay", L"-1.5"}, [](auto& o) { EXPECT_STREQ(o.delay, L"-1.5"); }},
        {{L"--no-delay"}, [](auto& o) { EXPECT_EQ(o.num_priming, 0u); }},
        {{L"--num-priming", L"1024"}, [](auto& o) { EXPECT_EQ(o.num_priming, 1024u); }},
        {{L"--num-priming", L"2112", L"--he"}, [](auto& o) { EXPECT_EQ(o.num_priming, 2112u); }},
        {{L"--gapless-mode", L"2"}, [](auto& o) { EXPECT_EQ(o.gapless_mode, 2u); }},
        {{L"--matrix-preset", L"p", L"--matrix-file", L"m.txt", L"--no-matrix-normalize"}, [](auto& o) {
             EXPECT_STREQ(o.matrix_preset, L"p"); EXPECT_STREQ(o.matrix_file, L"m.txt"); EXPECT_TRUE(o.no_matrix_normalize);
         }},
        {{L"--chanmap", L"2,1"}, [](auto& o) { EXPECT_EQ(o.chanmap, (std::vector<uint32_t>{2, 1})); }},
        {{L"--chanmap", L"2,2,3"}, [](auto& o) { EXPECT_EQ(o.chanmap, (std::vector<uint32_t>{2, 2, 3})); }},
        {{L"--chanmask", L"0x3F"}, [](auto& o) { EXPECT_EQ(o.chanmask, 0x3F); }},
        {{L"--chanmask", L"010"}, [](auto& o) { EXPECT_EQ(o.chanmask, 8); }},
        {{L"--chanmask", L"12"}, [](auto& o) { EXPECT_EQ(o.chanmask, 12); }},
        {{L"--silent", L"--stat", L"--threading", L"--nice", L"--sort-args"}, [](auto& o) {
             EXPECT_EQ(o.verbosity, 0); EXPECT_TRUE(o.stat); EXPECT_TRUE(o.threading); EXPECT_TRUE(o.nice); EXPECT_TRUE(o.sort_args);
         }},
        {{L"-S", L"-n", L"-s", L"--verbose"}, [](auto& o) { EXPECT_EQ(o.verbosity, 2); }},
        {{L"--tmpdir", L"/t", L"--text-codepage", L"65001", L"--log", L"l.txt"}, [](auto& o) {
             EXPECT_STREQ(o.tmpdir, L"/t"); EXPECT_EQ(o.text_codepage, 65001u); EXPECT_STREQ(o.log_file, L"l.txt");
         }},
        {{L"-R", L"--raw-channels", L"8", L"--raw-rate", L"96000", L"--raw-format", L"F32B"}, [](auto& o) {
             EXPECT_TRUE(o.raw); EXPECT_EQ(o.raw_channels, 8u); EXPECT_EQ(o.raw_rate, 96000u); EXPECT_STREQ(o.raw_format, L"F32B");
         }},
        {{L"--raw-channels", L"1"}, [](auto& o) { EXPECT_EQ(o.raw_channels, 1u); }},
        {{L"-i", L"--concat", L"-o", L"x.m4a"}, [](auto& o) { EXPECT_TRUE(o.ignorelength); EXPECT_TRUE(o.concat); }},
        {{L"--cue-tracks", L"1-3,6-9,11"}, [](auto& o) {
             // Ranges are expanded with both ends included: 1-3 gives 1, 2, 3 and 6-9 gives 6, 7,
             // 8, 9. The case after this one shows that a second --cue-tracks replaces the first
             // list, that 5-5 is a single track, that 0 is accepted and that the given order is
             // kept.
             EXPECT_EQ(o.cue_tracks, (std::vector<uint32_t>{1, 2, 3, 6, 7, 8, 9, 11}));
         }},
        {{L"--cue-tracks", L"9", L"--cue-tracks", L"5-5,0"}, [](auto& o) { EXPECT_EQ(o.cue_tracks, (std::vector<uint32_t>{5, 0})); }},
        {{L"--fname-from-tag", L"--fname-format", L"${title}"}, [](auto& o) {
             EXPECT_TRUE(o.fname_from_tag); EXPECT_STREQ(o.fname_format, L"${title}");
         }},
        {{L"--title", L"T\u00e9", L"--artist", L"A", L"--band", L"B", L"--album", L"Al", L"--grouping", L"G",
          L"--composer", L"C", L"--comment", L"Co", L"--genre", L"Ge", L"--date", L"2001", L"--track", L"1/9",
          L"--disk", L"2/2"}, [](auto& o) {
             // Tags are stored as UTF-8, so the single wide character U+00E9 becomes the two bytes
             // C3 A9.
             EXPECT_EQ(o.tags.at(fourcc("\xA9nam")), "T\xC3\xA9");
             // The literal is split because a hex escape takes in every hex digit that follows.
             // Joined, the A of ART would be read as part of the escape. Names such as nam or wrt
             // begin with a letter outside a to f and need no split.
             EXPECT_EQ(o.tags.at(fourcc("\xA9" "ART")), "A");
             EXPECT_EQ(o.tags.at(fourcc("aART")), "B");
             EXPECT_EQ(o.tags.at(fourcc("\xA9" "alb")), "Al");
             EXPECT_EQ(o.tags.at(fourcc("\xA9grp")), "G");
             EXPECT_EQ(o.tags.at(fourcc("\xA9wrt")), "C");
             EXPECT_EQ(o.tags.at(fourcc("\xA9" "cmt")), "Co");
             EXPECT_EQ(o.tags.at(fourcc("\xA9gen")), "Ge");
             EXPECT_EQ(o.tags.at(fourcc("\xA9" "day")), "2001");
             EXPECT_EQ(o.tags.at(fourcc("trkn")), "1/9");
             EXPECT_EQ(o.tags.at(fourcc("disk")), "2/2");
         }},
        {{L"--compilation"}, [](auto& o) { EXPECT_EQ(o.tags.at(fourcc("cpil")), "1"); }},
        {{L"--compilation=0"}, [](auto& o) { EXPECT_EQ(o.tags.at(fourcc("cpil")), "0"); }},
        {{L"--lyrics", L"l.txt", L"--artwork", L"a.jpg", L"--artwork-size", L"500", L"--copy-artwork",
          L"--chapter", L"c.txt"}, [](auto& o) {
             // --lyrics records a file name in tag_files rather than text in tags, under the same
             // key that --tag-from-file lyr uses below.
             EXPECT_EQ(o.tag_files.at(fourcc("\xA9lyr")), L"l.txt");
             EXPECT_EQ(o.artwork_files, (std::vector<std::wstring>{L"a.jpg"}));
             EXPECT_EQ(o.artwork_size, 500u);
             EXPECT_TRUE(o.copy_artwork);
             EXPECT_STREQ(o.chapter_file, L"c.txt");
         }},
        {{L"--tag", L"nam:X", L"--tag", L"\u00a9wrt:Y", L"--tag", L"a b:c:d", L"--tag", L"covr:b.png",
          L"--tag-from-file", L"covr:c.png", L"--tag-from-file", L"lyr:ly.txt"}, [](auto& o) {
             // A three-character name gets the byte A9 put in front, so nam becomes the key that
             // --title uses.
             EXPECT_EQ(o.tags.at(fourcc("\xA9nam")), "X");
             // Here the sign is typed as the wide character U+00A9 and has to come out as the same
             // single byte, not as its UTF-8 pair.
             EXPECT_EQ(o.tags.at(fourcc("\xA9wrt")), "Y");
             EXPECT_EQ(o.tags.at(fourcc("\xA9" "a b")), "c:d");
             // covr is routed to the artwork list from both options, since its value names a
             // picture file; the order of the command line is kept.
             EXPECT_EQ(o.artwork_files, (std::vector<std::wstring>{L"b.png", L"c.png"}));
             EXPECT_EQ(o.tag_files.at(fourcc("\xA9lyr")), L"ly.txt");
         }},
        {{L"--long-tag", L"a:b:c", L"--long-tag", L"k:"}, [](auto& o) {
             // The first colon ends the key and later ones belong to the value. A key with nothing
             // after its colon is valid and stores an empty value, while a missing colon is
             // rejected.
             EXPECT_EQ(o.long_tags.at("a"), "b:c");
             EXPECT_EQ(o.long_tags.at("k"), "");
         }},
        {{L"--formats"}, [](auto& o) { EXPECT_TRUE(o.formats); }},
        {{L"-d", L"out"}, [](auto& o) { EXPECT_STREQ(o.output_directory, L"out"); }},
    };
    for (const auto& c : cases) {
        Words words = c.words;
        // Without an input the parse would fail with the message that an input file name is
        // required.
        words.push_back(L"in.wav");
        auto run = runParse(words);
        SCOPED_TRACE(testing::PrintToString(words));
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(run.err, "");
        // Shows that the option took exactly its own words: an argument left over would turn up
        // here as a second input.
        EXPECT_EQ(run.inputs, (Words{L"in.wav"}));
        c.check(*run.options);
    }
}

// A command line that must be refused and the complete error text expected for it, line break
// included. FinalChecks uses it too.
struct Rejected {
    Words words;
    const char* message;
};

TEST(Options, RejectedValuesAndMessages)
{
    // A raw rate can fail in two ways: 2147483648 is read as a number but refused as a value,
    // while 99999999999 is not accepted as an integer at all. --chanmap counts from 1 and cannot
    // name a channel beyond the number of entries: 1,3 has two entries, so 3 is out, while 2,2,3
    // in the accepted table is fine. For --peak and -D the wording depends on which comes second.
    const std::vector<Rejected> cases = {
        {{L"-V", L"90", L"-V", L"80"}, "Encoding mode options are exclusive.\n"},
        {{L"-A", L"-V", L"90"}, "Encoding mode options are exclusive.\n"},
        {{L"-V", L"90", L"-A"}, "Encoding mode options are exclusive.\n"},
        {{L"-D", L"-A"}, "Encoding mode options are exclusive.\n"},
        {{L"--peak", L"-D"}, "Encoding mode options are exclusive.\n"},
        {{L"-D", L"--peak"}, "--peak cannot be specified with encoding mode.\n"},
        {{L"-A", L"--play"}, "--play cannot be specified with encoding mode.\n"},
        {{L"-D", L"--he"}, "--he is only available for AAC.\n"},
        {{L"-c", L"x"}, "AAC Bitrate/Quality must be an integer.\n"},
        {{L"-V", L"nan"}, "AAC Bitrate/Quality must be an integer.\n"},
        {{L"-q", L"high"}, "-q requires an integer.\n"},
        {{L"-q", L"3"}, "-q must be 0, 1 or 2.\n"},
        {{L"-q", L"-1"}, "-q must be 0, 1 or 2.\n"},
        {{L"-b", L"x"}, "-b requires an integer.\n"},
        {{L"-b", L"1"}, "Bits per sample is too low or too high.\n"},
        {{L"-b", L"33"}, "Bits per sample is too low or too high.\n"},
        {{L"-b", L"-16"}, "Bits per sample is too low or too high.\n"},
        {{L"-r", L"fast"}, "Invalid arg for --rate.\n"},
        {{L"-r", L"-1"}, "Invalid arg for --rate.\n"},
        {{L"--lowpass", L"x"}, "--lowpass requires an integer.\n"},
        {{L"--gain", L"loud"}, "--gain requires an floating point number.\n"},
        {{L"--gain", L"inf"}, "--gain requires an floating point number.\n"},
        {{L"--chanmask", L"zz"}, "--chanmask requires an integer.\n"},
        {{L"--num-priming", L"x"}, "Invalid arg for --num-priming.\n"},
        {{L"--num-priming", L"2113"}, "num-priming must not be greater than 2112.\n"},
        {{L"--gapless-mode", L"x"}, "Invalid arg for --gapless-mode.\n"},
        {{L"--gapless-mode", L"3"}, "--gapless-mode must be 0, 1 or 2.\n"},
        {{L"--text-codepage", L"utf8"}, "--text-codepage requires code page number.\n"},
        {{L"--artwork-size", L"big"}, "--artwork-size requires an integer.\n"},
        {{L"--raw-channels", L"x"}, "--raw-channels requires an integer.\n"},
        {{L"--raw-channels", L"0"}, "Invalid --raw-channels value.\n"},
        {{L"--raw-channels", L"9"}, "--raw-channels too large.\n"},
        {{L"--raw-rate", L"x"}, "--raw-rate requires an integer.\n"},
        {{L"--raw-rate", L"0"}, "Invalid --raw-rate value.\n"},
        {{L"--raw-rate", L"-1"}, "Invalid --raw-rate value.\n"},
        {{L"--raw-rate", L"2147483648"}, "Invalid --raw-rate value.\n"},
        {{L"--raw-rate", L"-2147483648"}, "Invalid --raw-rate value.\n"},
        {{L"--raw-rate", L"99999999999"}, "--raw-rate requires an integer.\n"},
        {{L"--drc", L"-10:3:0:10"}, "--drc requires 5 parameters.\n"},
        {{L"--drc", L"-10:3:0:10;100"}, "--drc requires 5 parameters.\n"},
        {{L"--drc", L"0:3:0:10:100"}, "DRC threshold cannot be positive.\n"},
        {{L"--drc", L"-10:1:0:10:100"}, "DRC ratio has to be greater than 1.0\n"},
        {{L"--drc", L"-10:3:-1:10:100"}, "DRC knee width cannot be negative.\n"},
        {{L"--drc", L"-10:3:0:-1:100"}, "DRC attack time cannot be negative.\n"},
        {{L"--drc", L"-10:3:0:10:-1"}, "DRC release time cannot be negative.\n"},
        {{L"--chanmap", L"0,1"}, "Invalid arg for --chanmap.\n"},
        {{L"--chanmap", L"1,3"}, "Invalid arg for --chanmap.\n"},
        {{L"--chanmap", L"1,,2"}, "Invalid arg for --chanmap.\n"},
        {{L"--chanmap", L"x"}, "Invalid arg for --chanmap.\n"},
        {{L"--cue-tracks", L"3-1"}, "Invalid arg for --cue-tracks.\n"},
        {{L"--cue-tracks", L"1-2-3"}, "Invalid arg for --cue-tracks.\n"},
        {{L"--cue-tracks", L"100"}, "Invalid arg for --cue-tracks.\n"},
        {{L"--cue-tracks", L"1,"}, "Invalid arg for --cue-tracks.\n"},
        {{L"--cue-tracks", L""}, "Invalid arg for --cue-tracks.\n"},
        {{L"--cue-tracks", L"1;2"}, "Invalid arg for --cue-tracks.\n"},
        {{L"--native-resampler=nor"}, "Invalid arg for --native-resampler.\n"},
        {{L"--native-resampler=norm,"}, "Invalid arg for --native-resampler.\n"},
        {{L"--compilation=yes"}, "Invalid --compilation option arg.\n"},
        {{L"--tag", L"na:X"}, "Invalid --tag option arg.\n"},
        {{L"--tag", L"namex:X"}, "Invalid --tag option arg.\n"},
        {{L"--tag", L"name"}, "Invalid --tag option arg.\n"},
        {{L"--tag-from-file", L"lyr"}, "Invalid --tag option arg.\n"},
        {{L"--tag", L"n\tm:X"}, "Invalid fourcc for --tag.\n"},
        {{L"--tag", L"n\u00e9m:X"}, "Invalid fourcc for --tag.\n"},
        {{L"--long-tag", L"novalue"}, "Invalid arg for --long-tag.\n"},
    };
    for (const auto& c : cases) {
        Words words = c.words;
        words.push_back(L"in.wav");
        auto run = runParse(words);
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.err, c.message);
    }
}

// These checks need the whole command line, so the order of the options does not matter to them:
// --he before or after -V 90 gives the same message.
TEST(Options, FinalChecks)
{
    // Times are compared by value, not by text. 1:00 is 60 seconds and lies past 59.5; 0:1:0f is
    // one second and lies past 0:0:74f, which is 74 of 75 frames. An equal start and end is
    // refused too. A delay acts as a start of opposite sign, so --delay -2 begins at 2, after an
    // end of 1. A negative end is refused even where it is the larger number, as with -1 and -0.5.
    const std::vector<Rejected> cases = {
        {{L"-V", L"90"}, "Input file name is required.\n"},
        {{L"-o", L"x.m4a", L"a.wav", L"b.wav"}, "-o is not available for multiple output.\n"},
        {{L"-V", L"90", L"--he", L"a.wav"}, "TVBR is not available for HE.\n"},
        {{L"--he", L"-V", L"90", L"a.wav"}, "TVBR is not available for HE.\n"},
        {{L"-A", L"--adts", L"a.wav"}, "--adts is only available for AAC.\n"},
        {{L"-D", L"-q", L"1", L"a.wav"}, "-q is only available for AAC.\n"},
        {{L"--caf", L"--adts", L"a.wav"}, "Can't use --caf and --adts at the same time.\n"},
        {{L"-i", L"-R", L"a.pcm"}, "Can't use --ignorelength and --raw at the same time.\n"},
        {{L"--concat", L"a.wav", L"b.wav"}, "--concat requires output filename (use -o option).\n"},
        {{L"--no-delay", L"--he", L"a.wav"}, "--num-priming is only applicable for AAC LC.\n"},
        {{L"--num-priming", L"0", L"-A", L"a.wav"}, "--num-priming is only applicable for AAC LC.\n"},
        {{L"--num-priming", L"100", L"-D", L"a.wav"}, "--num-priming is only applicable for AAC LC.\n"},
        {{L"--start", L"1", L"--delay", L"2", L"a.wav"}, "Can't use --start and --delay at the same time.\n"},
        {{L"--start", L"10", L"--end", L"5", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--start", L"10", L"--end", L"10", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--start", L"1:00", L"--end", L"59.5", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--start", L"100s", L"--end", L"50s", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--start", L"0:1:0f", L"--end", L"0:0:74f", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--delay", L"-2", L"--end", L"1", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--delay", L"1", L"--end", L"-1", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--start", L"-1", L"--end", L"-0.5", L"a.wav"}, "--end must come after the start point.\n"},
        {{L"--end", L"-5s", L"a.wav"}, "--end must come after the start point.\n"},
    };
    for (const auto& c : cases) {
        // The words are passed as they are, because a missing input is itself one of the cases.
        auto run = runParse(c.words);
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }

    // The near misses of the checks above, which must pass. --check and --formats need no input.
    // --concat makes one output of several inputs, so -o is allowed, and with --peak or --play no
    // output name is asked for. An end of 0 passes even after a start of 5, so it is not held
    // against the start. --delay 1 acts as a start of -1, which puts 0.5 after it.
    for (const Words& words : std::vector<Words>{
             {L"--check"}, {L"--formats"}, {L"-o", L"x.m4a", L"--concat", L"a.wav", L"b.wav"},
             {L"--concat", L"--peak", L"a.wav", L"b.wav"}, {L"--concat", L"--play", L"a.wav", L"b.wav"},
             {L"--concat", L"a.wav"},
             {L"--start", L"10", L"--end", L"10.5"}, {L"--start", L"1:00", L"--end", L"1:00:01"},
             {L"--start", L"100s", L"--end", L"1"},  // samples against time: decided once the rate is known
             {L"--delay", L"1", L"--end", L"0.5"}, {L"--start", L"-3", L"--end", L"1s"},
             {L"--start", L"5", L"--end", L"0"}, {L"--end", L"5"},
             {L"--start", L"x", L"--end", L"1"}}) {  // a bad spec is reported when it is applied
        Words withInput = words;
        // Lines that start with one of these four words are complete already: they carry their
        // inputs or need none. The others hold time options alone and get an input here. A new
        // case that brings its own input must start with one of the four, or it is given a second
        // one.
        if (!words.empty() && words[0] != L"--check" && words[0] != L"--formats" && words[0] != L"-o" && words[0] != L"--concat")
            withInput.push_back(L"a.wav");
        auto run = runParse(withInput);
        SCOPED_TRACE(testing::PrintToString(withInput));
        EXPECT_TRUE(run.ok) << run.err;
    }
}

TEST(Options, M4AToStandardOutputNeedsADiskFile)
{
    // stdoutIsDisk tells runParse what standard output should count as, so both situations can be
    // tested in one run. M4A to - passes with a disk file alone; ADTS, CAF and decoded output pass
    // without one. ./- names an ordinary file and so does not fall under the check.
    struct Case {
        Words words;
        bool stdoutIsDisk;
        bool ok;
    } cases[] = {
        {{L"-o", L"-", L"a.wav"}, false, false},
        {{L"-A", L"-o", L"-", L"a.wav"}, false, false},
        {{L"-o", L"-", L"a.wav"}, true, true},
        {{L"--adts", L"-o", L"-", L"a.wav"}, false, true},
        {{L"--caf", L"-o", L"-", L"a.wav"}, false, true},
        {{L"-D", L"-o", L"-", L"a.wav"}, false, true},
        {{L"-o", L"./-", L"a.wav"}, false, true},
    };
    for (const auto& c : cases) {
        auto run = runParse(c.words, c.stdoutIsDisk);
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(run.ok, c.ok);
        EXPECT_EQ(run.err, c.ok ? "" : "MP4 piping is not supported.\n");
    }
}

// Text fields are pointers to the caller's words and own nothing, so the argument storage has to
// outlive the use of the Options that refer to it.
TEST(Options, TextFieldsPointIntoTheArgumentVector)
{
    auto run = runParse({L"-o", L"out.m4a", L"a.wav"});
    ASSERT_TRUE(run.ok);
    bool found = false;
    // Compares addresses, not characters: an equal string elsewhere would not count. The
    // comparison binds tighter than |=, so found stays true once a match is seen.
    for (auto& s : run.storage)
        found |= run.options->output_filename == s.data();
    EXPECT_TRUE(found);
}

}  // namespace

#include "platform/DebugOutput.h"

namespace {

TEST(Options, MessagesAlsoGoToTheDebuggerOutputButScannerMessagesDoNot)
{
    std::vector<std::wstring> seen;
    // The lambda refers to the local vector, so the previous hook must be back in place before
    // this test returns.
    auto previous = platform::setDebugOutputHook([&](const std::wstring& s) { seen.push_back(s); });
    runParse({L"-b", L"1", L"a.wav"});
    // This one is refused inside the scanner, whose message must not add an entry, so two failed
    // parses leave a single one.
    runParse({L"--bogus", L"a.wav"});
    platform::setDebugOutputHook(previous);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Bits per sample is too low or too high.\n"}));
}

}  // namespace
