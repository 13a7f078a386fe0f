// The usage text (for -h and an empty command line) and the Tokenizer.

#include <sstream>

#include "core/Tokenizer.h"
#include "tests/driver/ParseHarness.h"

namespace {

// Splits text at newlines. A blank line stays in the result as an empty string, which the section
// checks below rely on, while the newline that ends the text adds no element.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The last command line pairs --he, an option of its own, with --hel, a shortened --help that must
// still bring up the usage.
TEST(Usage, PrintedForHelpAndForNoArgumentsWithFailure)
{
    for (const auto& words : {std::vector<std::wstring>{}, std::vector<std::wstring>{L"-h"},
                              std::vector<std::wstring>{L"--help", L"a.wav"}, std::vector<std::wstring>{L"--he", L"--hel"}}) {
        auto run = runParse(words);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.err, "");
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test; the text after the first lines is left to the next test.
        EXPECT_EQ(run.out.rfind("lorv 2.80\nUsage: lorv [options] infiles....\n\n", 0), 0u);
        EXPECT_EQ(run.out.back(), '\n');
    }
}

TEST(Usage, SectionsSynopsesAndColumns)
{
    auto run = runParse({L"-h"});
    const auto all = lines(run.out);
    ASSERT_GT(all.size(), 10u);
    EXPECT_EQ(all[2], "");
    EXPECT_EQ(all[5], "");
    EXPECT_EQ(all[6], "Main options:");

    const char* headings[] = {"Main options:", "Option for output filename generation:", "Option for single output:",
                              "Option for cuesheet input only:", "Options for Raw PCM input only:",
                              "Options for CoreAudio sample rate converter:", "Tagging options:"};
    size_t previous = 0;
    for (const char* heading : headings) {
        // The search begins at the top for every heading, so the order is enforced by comparing
        // the index with the previous one.
        auto it = std::find(all.begin(), all.end(), heading);
        ASSERT_NE(it, all.end()) << heading;
        size_t index = size_t(it - all.begin());
        EXPECT_GT(index, previous);
        EXPECT_EQ(all[index - 1], "") << heading;  // sections are separated by a blank line
        previous = index;
    }

    const char* synopses[] = {
        "--formats", "-a, --abr <bitrate>", "-V, --tvbr <n>", "-v, --cvbr <bitrate>", "-c, --cbr <bitrate>", "--he",
        "-q, --quality <n>", "--adts", "--no-smart-padding", "-d <dirname>", "--check", "-A, --alac", "-D, --decode",
        "--caf", "--play", "-r, --rate <keep|auto|n>", "--lowpass <number>", "-b, --bits-per-sample <n>",
        "--no-dither", "--peak", "--gain <f>", "-N, --normalize", "--drc <thresh:ratio:knee:attack:release>",
        "--limiter", "--start <[[hh:]mm:]ss[.ss..]|<n>s|<mm:ss:ff>f>", "--end <[[hh:]mm:]ss[.ss..]|<n>s|<mm:ss:ff>f>",
        "--delay <[[hh:]mm:]ss[.ss..]|<n>s|<mm:ss:ff>f>", "--no-delay", "--num-priming <n>", "--gapless-mode <n>",
        "--matrix-preset <name>", "--matrix-file <file>", "--no-matrix-normalize", "--chanmap <n1,n2...>",
        "--chanmask <n>", "--no-optimize", "--tmpdir <dirname>", "-s, --silent", "--verbose", "-i, --ignorelength",
        "--threading", "-n, --nice", "--sort-args", "--text-codepage <n>", "-S, --stat", "--log <filename>",
        "--fname-from-tag", "--fname-format <string>", "-o <filename>", "--concat", "--cue-tracks <n[-n][,n[-n]]*>",
        "-R, --raw", "--raw-channels <n>", "--raw-rate     <n>", "--raw-format   <str>",
        "--native-resampler[=line|norm|bats,n]", "--title <string>", "--artist <string>", "--band <string>",
        "--album <string>", "--grouping <string>", "--composer <string>", "--comment <string>", "--genre <string>",
        "--date <string>", "--track <number[/total]>", "--disk <number[/total]>", "--compilation[=0|1]",
        "--lyrics <filename>", "--artwork <filename>", "--artwork-size <n>", "--copy-artwork", "--chapter <filename>",
        "--tag <fcc>:<value>", "--tag-from-file <fcc>:<path>", "--long-tag <key>:<value>"};
    size_t at = 0;
    const size_t tagging = size_t(std::find(all.begin(), all.end(), "Tagging options:") - all.begin());
    for (const char* synopsis : synopses) {
        const std::string s = synopsis;
        // Searching on from the previous match enforces the order of the list. The synopsis has to
        // be followed by a space or the line's end, so --he does not match a line that begins with
        // --help.
        auto it = std::find_if(all.begin() + at, all.end(), [&](const std::string& line) {
            return line.compare(0, s.size(), s) == 0 && (line.size() == s.size() || line[s.size()] == ' ');
        });
        ASSERT_NE(it, all.end()) << synopsis << " missing or out of order";
        at = size_t(it - all.begin());
        // Columns count from 0: descriptions start at 22 under the tagging heading and at 23 above
        // it. For --adts, 6 characters long, that means 17 spaces and text from position 23.
        const size_t column = at > tagging ? 22 : 23;
        if (it->size() > s.size()) {
            // The description starts exactly at its column.
            EXPECT_LT(s.size(), column) << synopsis;
            EXPECT_EQ(it->find_first_not_of(' ', s.size()), column) << synopsis;
        } else if (at + 1 < all.size() && !all[at + 1].empty() && all[at + 1][0] == ' ') {
            // A synopsis alone on its line, as a long one such as --start must be, has its
            // description on the next line, indented to the same column. An option with no
            // indented line after it passes unchecked.
            EXPECT_EQ(all[at + 1].find_first_not_of(' '), column) << synopsis;
        }
    }
}

// The delimiters are a set of single characters, and each occurrence separates two tokens, so a
// text with n delimiters gives n + 1 tokens: "a,,b" gives three with an empty one in the middle,
// and an empty text gives one empty token.
TEST(Tokenizer, EmptyTokensAreKept)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"2,3,1", L",", {L"2", L"3", L"1"}},
        {L"a,,b", L",", {L"a", L"", L"b"}},
        {L"a,", L",", {L"a", L""}},
        {L"", L",", {L""}},
        {L"a b\tc", L" \t", {L"a", L"b", L"c"}},
        {L"abc", L",", {L"abc"}},
    };
    for (const auto& c : cases) {
        Tokenizer t(c.text, c.delimiters);
        std::vector<std::wstring> got;
        // An empty token is a pointer to an empty string, not null, so it does not end the loop.
        while (wchar_t* token = t.next())
            got.emplace_back(token);
        EXPECT_EQ(got, c.tokens) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(t.next(), nullptr);
    }
}

}  // namespace
