// The scanner as the command line sees it: reordering, "--", grouping, abbreviations and the
// scanner's own messages.

#include <cstdlib>

#include "tests/driver/ParseHarness.h"

namespace {

using Words = std::vector<std::wstring>;

// Keeps POSIXLY_CORRECT set for the life of the object, so it must be constructed before runParse
// is called. The destructor unsets it even when an ASSERT returns early; left set, it would turn
// off the reordering that later tests in this process depend on.
class PosixlyCorrect {
public:
    PosixlyCorrect() { setenv("POSIXLY_CORRECT", "", 1); }
    ~PosixlyCorrect() { unsetenv("POSIXLY_CORRECT"); }
};

TEST(OptionScanner, NonOptionsMoveBehindOptionsInOrder)
{
    // -V takes the next word, so 90 travels with it to the front of argv and is not counted as an
    // input. The inputs end up behind the options, with a.wav to e.wav still in their given order.
    auto run = runParse({L"a.wav", L"-V", L"90", L"b.wav", L"-s", L"c.wav", L"d.wav", L"-n", L"e.wav"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.inputs, (Words{L"a.wav", L"b.wav", L"c.wav", L"d.wav", L"e.wav"}));
    EXPECT_EQ(run.argv, (Words{L"lorv", L"-V", L"90", L"-s", L"-n", L"a.wav", L"b.wav", L"c.wav", L"d.wav", L"e.wav"}));
    EXPECT_EQ(run.options->control_mode, 3);
    EXPECT_EQ(run.options->bitrate, 90.0);
    EXPECT_EQ(run.options->verbosity, 0);
    EXPECT_TRUE(run.options->nice);
}

TEST(OptionScanner, PosixlyCorrectStopsAtFirstNonOption)
{
    PosixlyCorrect posix;
    auto run = runParse({L"a.wav", L"-V", L"90", L"b.wav"});
    ASSERT_TRUE(run.ok) << run.err;
    // The scan ends at a.wav, so -V and its 90 stay inputs. This list is what proves the stop,
    // since the mode below would be 3 either way.
    EXPECT_EQ(run.inputs, (Words{L"a.wav", L"-V", L"90", L"b.wav"}));
    EXPECT_EQ(run.options->control_mode, 3);  // the LC default, not the -V given as input
}

TEST(OptionScanner, DoubleDashEndsOptionsAndLoneDashIsAnInput)
{
    // The -- is consumed and does not reach the inputs. After it --he is a plain word, which the
    // output format confirms: as an option it would have given aach.
    auto run = runParse({L"x.wav", L"-s", L"--", L"-x.wav", L"-", L"--he"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.inputs, (Words{L"x.wav", L"-x.wav", L"-", L"--he"}));
    EXPECT_EQ(run.options->output_format, fourcc("aac "));

    run = runParse({L"-", L"-s"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.inputs, (Words{L"-"}));
}

TEST(OptionScanner, GroupedShortOptionsAndAttachedArguments)
{
    // s and n take no argument, so the scan goes on through the word; V takes one and claims the
    // rest of it, 90.
    auto run = runParse({L"-snV90", L"a.wav"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.options->verbosity, 0);
    EXPECT_TRUE(run.options->nice);
    EXPECT_EQ(run.options->bitrate, 90.0);

    run = runParse({L"-sV", L"64", L"a.wav", L"-oout.m4a"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.options->bitrate, 64.0);
    EXPECT_STREQ(run.options->output_filename, L"out.m4a");
    EXPECT_EQ(run.inputs, (Words{L"a.wav"}));
}

TEST(OptionScanner, LongOptionsAbbreviateUnlessAmbiguous)
{
    auto run = runParse({L"--no-o", L"--verb", L"--he", L"a.wav"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_TRUE(run.options->no_optimize);
    EXPECT_EQ(run.options->verbosity, 2);
    EXPECT_EQ(run.options->output_format, fourcc("aach"));

    // --raw is also the start of --raw-rate and --raw-channels, but an exact name wins over longer
    // matches.
    run = runParse({L"--raw", L"a.pcm"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_TRUE(run.options->raw);

    run = runParse({L"--tv=80", L"--qual", L"1", L"a.wav"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.options->bitrate, 80.0);
    EXPECT_EQ(run.options->quality, 1);
}

TEST(OptionScanner, RejectedOptionsPrintTheScannerMessage)
{
    // An =value is cut off in the "ambiguous" and "doesn't allow" messages but kept in the
    // "unrecognized" one, so --bogus=3 appears whole.
    struct Case {
        Words words;
        const char* message;
    } cases[] = {
        {{L"--ra", L"a.wav"}, "option `--ra' is ambiguous\n"},
        {{L"--ra=1", L"a.wav"}, "option `--ra' is ambiguous\n"},
        {{L"--raw=1", L"a.wav"}, "option `--raw' doesn't allow an argument\n"},
        {{L"--formatsx", L"a.wav"}, "unrecognized option `--formatsx'\n"},
        {{L"--bogus=3", L"a.wav"}, "unrecognized option `--bogus=3'\n"},
        {{L"a.wav", L"--tvbr"}, "option `--tvbr' requires an argument\n"},
        {{L"-x", L"a.wav"}, "invalid option -- x\n"},
        {{L"-s:", L"a.wav"}, "invalid option -- :\n"},
        {{L"a.wav", L"-V"}, "option requires an argument -- V\n"},
        // A '-' inside a group is refused rather than silently ending the options there.
        {{L"a.wav", L"-s-"}, "invalid option -- -\n"},
        {{L"-s-x", L"a.wav"}, "invalid option -- -\n"},
    };
    for (const auto& c : cases) {
        auto run = runParse(c.words);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

TEST(OptionScanner, IllegalOptionWordingUnderPosixlyCorrect)
{
    PosixlyCorrect posix;
    auto run = runParse({L"-x", L"a.wav"});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.err, "illegal option -- x\n");
}

TEST(OptionScanner, OptionalArgumentOnlyWithEquals)
{
    // With a space instead of =, norm becomes an input and the complexity stays at 0.
    auto run = runParse({L"--native-resampler", L"norm"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_TRUE(run.options->native_resampler);
    EXPECT_EQ(run.options->native_resampler_complexity, 0u);
    EXPECT_EQ(run.inputs, (Words{L"norm"}));
}

TEST(OptionScanner, OptionsAfterRejectedOneAreNotExamined)
{
    // The 1 is out of range and ends the parse. Had zz been looked at, the message that -b
    // requires an integer would follow.
    auto run = runParse({L"-b", L"1", L"-b", L"zz", L"a.wav"});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.err, "Bits per sample is too low or too high.\n");
}

}  // namespace
