/*
 * Builds the program's help text from a table and hands it over for output. The table keeps
 * sections, options and description lines as plain strings; the builder walks it in order and sets
 * each synopsis at the left margin and its description at the section's column. The text is
 * assembled as narrow ASCII, gets the name and version line in front, and is widened once at the
 * end. Nothing here depends on the options of the run, so the result is the same on each call, and
 * a change to an option's help normally touches the table alone.
 */
#include <string>
#include <vector>

#include "core/ConsoleText.h"
#include "core/Options.h"
#include "driver/Usage.h"
#include "driver/Version.h"

namespace {

// Goes into the version line only. The Usage line in buildUsageText spells the name out itself, so
// a rename has to reach both places.
const char kProgramName[] = "lorv";

// One option of the help: its synopsis at column 0 and its description lines. A description
// line that starts with blanks is a sub-item, indented further than the description column.
struct HelpEntry {
    // Short form, long form and argument in one string, printed exactly as written. Its length
    // decides whether a description fits beside it, and inner blanks count too, such as the five
    // in the --raw-rate entry.
    const char* synopsis;
    // One element for each printed line. Nothing wraps text later, so a long sentence has to be
    // split by hand here. An empty list is allowed and prints the synopsis alone, as for --title.
    std::vector<const char*> description;
};

// A headed group of options that share one description column. The table fills these fields by
// position, and heading and note have the same type, so swapping those two would still compile,
// yet it would put a null pointer where the builder expects a heading.
struct HelpSection {
    const char* heading;
    const char* note;   // a line under the heading, or null
    // Counted from 0, so 23 puts 23 characters before the text. A synopsis has to be shorter than
    // this to share its line with a description, so lowering the value can push first lines down
    // to a line of their own.
    size_t column;      // where descriptions start
    std::vector<HelpEntry> entries;
};

// The table is built on the first call and lives until the program exits, so the returned
// reference stays valid and the nested vectors are not copied. The strings are literals, which
// nobody has to free.
const std::vector<HelpSection>& helpSections()
{
    // The order here is the printed order of sections, options and lines. Leading blanks in a
    // description line add to the section's column: the gapless mode line for 0 starts at 23 + 2 =
    // 25, and the six blanks before "possible" under --rate align it with the text after "keep: ".
    // Entries have to stay ASCII, because padding counts bytes and widen does not decode them.
    static const std::vector<HelpSection> sections = {
        {"Main options:", nullptr, 23, {
            {"--formats", {"Show available AAC formats and exit"}},
            {"-a, --abr <bitrate>", {"AAC ABR mode / bitrate"}},
            {"-V, --tvbr <n>", {"AAC True VBR mode / quality [0-127]"}},
            {"-v, --cvbr <bitrate>", {"AAC Constrained VBR mode / bitrate"}},
            {"-c, --cbr <bitrate>", {"AAC CBR mode / bitrate",
                                     "For -a, -v, -c, \"0\" is a special value and is",
                                     "interpreted as the highest bitrate available,",
                                     "chosen automatically.",
                                     "Defaults are -V90 for LC and -v0 for HE."}},
            {"--he", {"HE AAC mode (TVBR is not available)"}},
            {"-q, --quality <n>", {"AAC encoding quality [0-2]"}},
            {"--adts", {"ADTS output (AAC only)"}},
            {"--no-smart-padding", {"Don't apply smart padding for gapless playback.",
                                    "By default, the beginning and end of the input",
                                    "are extrapolated for smooth transitions between",
                                    "songs. This option also works around the",
                                    "toolbox HE-AAC encoder stopping one frame early.",
                                    "It can cause gapless playback problems,",
                                    "especially with HE-AAC, but only with it is the",
                                    "bitstream identical to the plain encoder's."}},
            {"-d <dirname>", {"Output directory. Default is the current directory"}},
            {"--check", {"Show library versions and exit"}},
            {"-A, --alac", {"ALAC encoding mode"}},
            {"-D, --decode", {"Decode to a WAV file"}},
            {"--caf", {"Output to a CAF file instead of M4A/WAV/AAC"}},
            {"--play", {"Decode to the sound device (playback)"}},
            {"-r, --rate <keep|auto|n>", {"keep: output sample rate is the input rate if",
                                          "      possible",
                                          "auto: the encoder chooses the rate",
                                          "n: output sample rate in Hz"}},
            {"--lowpass <number>", {"Low-pass cut-off in Hz, to use a lower cut-off",
                                    "than the toolbox's default"}},
            {"-b, --bits-per-sample <n>", {"Output bit depth (WAV and ALAC only)"}},
            {"--no-dither", {"Turn off dither when quantizing to a lower bit",
                             "depth"}},
            {"--peak", {"Scan and print the peak, write no output.",
                        "Not with an encoding mode or -D.",
                        "Measured after all DSP stages."}},
            {"--gain <f>", {"Adjust the gain by f dB.",
                            "Use a negative value to avoid clipping from the",
                            "DSP stages."}},
            {"-N, --normalize", {"Normalize in two passes. May need a very large",
                                 "temporary file for long piped input."}},
            {"--drc <thresh:ratio:knee:attack:release>", {
                 "Dynamic range compression.",
                 "Loud parts above the threshold are attenuated by",
                 "the ratio.",
                 "  thresh:  threshold in dBFS (< 0.0)",
                 "  ratio:   compression ratio (> 1.0)",
                 "  knee:    knee width in dB (>= 0.0)",
                 "  attack:  attack time in milliseconds (>= 0.0)",
                 "  release: release time in milliseconds (>= 0.0)"}},
            {"--limiter", {"Smart limiter that softly clips portions where",
                           "the peak exceeds (near) 0dBFS"}},
            {"--start <[[hh:]mm:]ss[.ss..]|<n>s|<mm:ss:ff>f>", {
                 "Specify the start point of the input.",
                 "In seconds (hh:mm:ss.sss), as a number of",
                 "samples followed by 's', or in cuesheet frames",
                 "(mm:ss:ff) followed by 'f'.",
                 "A negative value prepends that much silence",
                 "instead of trimming.",
                 "These examples name the same point:",
                 "  --start 4010160s",
                 "  --start 1:30:70f",
                 "  --start 1:30.93333"}},
            {"--end <[[hh:]mm:]ss[.ss..]|<n>s|<mm:ss:ff>f>", {
                 "Specify the end point of the input (exclusive)."}},
            {"--delay <[[hh:]mm:]ss[.ss..]|<n>s|<mm:ss:ff>f>", {
                 "Like --start, with the sign reversed: a positive",
                 "value prepends silence."}},
            {"--no-delay", {"Compensate the encoder delay by prepending 960",
                            "samples of silence and trimming 3 AAC frames",
                            "at the start (iTunSMPB is adjusted).",
                            "For audio/video sync."}},
            {"--num-priming <n>", {"(Experimental) Number of priming samples,",
                                   "0 to 2112 (default 2112). AAC LC only.",
                                   "--num-priming=0 is the same as --no-delay.",
                                   "No effect with --no-smart-padding."}},
            {"--gapless-mode <n>", {"Encoder delay signalling for gapless playback.",
                                    "  0: iTunSMPB (default)",
                                    "  1: ISO standard (elst + sbgp + sgpd)",
                                    "  2: Both"}},
            {"--matrix-preset <name>", {"Name of a user-defined matrix mixer preset"}},
            {"--matrix-file <file>", {"Matrix file for remixing"}},
            {"--no-matrix-normalize", {"Don't normalize (scale) the matrix",
                                       "coefficients"}},
            {"--chanmap <n1,n2...>", {"Reorder the input channels.",
                                      "  --chanmap 2,1 swaps L and R.",
                                      "  --chanmap 2,3,1 turns C+L+R into L+R+C."}},
            {"--chanmask <n>", {"Force the input channel mask (a bitmap),",
                                "decimal or hexadecimal with 0x"}},
            {"--no-optimize", {"Don't optimize the MP4 container after encoding"}},
            {"--tmpdir <dirname>", {"Temporary directory. Default is $TMP"}},
            {"-s, --silent", {"Suppress console messages"}},
            {"--verbose", {"More console messages"}},
            {"-i, --ignorelength", {"Assume WAV input and ignore the data chunk",
                                    "length"}},
            {"--threading", {"Enable multi-threading"}},
            {"-n, --nice", {"Lower the process priority"}},
            {"--sort-args", {"Sort the file names given as arguments"}},
            {"--text-codepage <n>", {"Code page of cuesheet, chapter and lyrics files,",
                                     "for when detection fails.",
                                     "  1252: Latin-1",
                                     "  65001: UTF-8"}},
            {"-S, --stat", {"Save bitrate statistics to a file"}},
            {"--log <filename>", {"Write messages to a file"}},
            {"--fname-from-tag", {"Name outputs from the input's metadata instead",
                                  "of the input name with a new extension.",
                                  "Tuned by --fname-format."}},
        }},
        {"Option for output filename generation:", nullptr, 23, {
            {"--fname-format <string>", {"Output file name template"}},
        }},
        {"Option for single output:", nullptr, 23, {
            {"-o <filename>", {"Output file name"}},
            {"--concat", {"Encode all inputs into one file (needs -o)"}},
        }},
        {"Option for cuesheet input only:", nullptr, 23, {
            {"--cue-tracks <n[-n][,n[-n]]*>", {
                 "Extract only these tracks.",
                 "Track numbers 0-99, separated by commas; a range",
                 "is written with '-'. Tracks missing from the",
                 "sheet are ignored.",
                 "  --cue-tracks 1-3,6-9,11 equals",
                 "  --cue-tracks 1,2,3,6,7,8,9,11",
                 "  --cue-tracks 2-99 skips the first track and the",
                 "  hidden pregap track."}},
        }},
        {"Options for Raw PCM input only:", nullptr, 23, {
            {"-R, --raw", {"Raw PCM input"}},
            {"--raw-channels <n>", {"Number of channels, default 2"}},
            {"--raw-rate     <n>", {"Sample rate, default 44100"}},
            {"--raw-format   <str>", {"Sample format, default S16LE.",
                                      "The first character is S, U or F (signed,",
                                      "unsigned or float), then the bit width, then",
                                      "L or B (little or big endian; may be left out,",
                                      "L is assumed). Letter case is ignored, so u16b",
                                      "is valid."}},
        }},
        {"Options for CoreAudio sample rate converter:", nullptr, 23, {
            {"--native-resampler[=line|norm|bats,n]", {
                 "The arguments after '=' are optional.",
                 "The first is the complexity:",
                 "  line: linear (worst)",
                 "  norm: normal",
                 "  bats: mastering (best, default)",
                 "The second, after a comma, is the quality 0-127",
                 "(default 0). Examples:",
                 "  --native-resampler",
                 "  --native-resampler=norm,96"}},
        }},
        {"Tagging options:", " (same value is set to all files, so use with care for multiple files)", 22, {
            {"--title <string>", {}},
            {"--artist <string>", {}},
            {"--band <string>", {"Album artist"}},
            {"--album <string>", {}},
            {"--grouping <string>", {}},
            {"--composer <string>", {}},
            {"--comment <string>", {}},
            {"--genre <string>", {}},
            {"--date <string>", {}},
            {"--track <number[/total]>", {}},
            {"--disk <number[/total]>", {}},
            {"--compilation[=0|1]", {"Compilation flag, off by default.",
                                     "--compilation alone or =1 sets it; =0 is the",
                                     "default."}},
            {"--lyrics <filename>", {}},
            {"--artwork <filename>", {}},
            {"--artwork-size <n>", {"Largest width or height of --artwork images in",
                                    "pixels; larger images are resized."}},
            {"--copy-artwork", {"Copy the source's front cover (picture type 3).",
                                "Ignored when --artwork is given."}},
            {"--chapter <filename>", {"Chapters from a file"}},
            {"--tag <fcc>:<value>", {"Set an item by its FourCC. A key starting with",
                                     "the copyright sign may be given as the 3",
                                     "characters after it. Known items with",
                                     "non-text types are converted; others are",
                                     "stored as UTF-8 text."}},
            {"--tag-from-file <fcc>:<path>", {"The same as --tag, with the value read from",
                                              "a file."}},
            {"--long-tag <key>:<value>", {"A free-form item with any key. The value is",
                                          "always UTF-8 text."}},
        }},
    };
    return sections;
}

// Lays out everything below the version line. Each section gives a heading, an optional note and
// its options; each option gives its synopsis line, then whatever description lines did not fit on
// it.
std::string buildUsageText()
{
    // The empty line at the end separates this fixed part from the first heading.
    std::string text =
        "Usage: lorv [options] infiles....\n"
        "\n"
        "\"-\" as infile means stdin.\n"
        "In ADTS/WAV output mode, \"-\" as outfile means stdout.\n"
        "\n";
    // Blank lines go in front of each section but the first, which already has the gap above.
    // Adding them after each section instead would leave an empty line at the end of the help.
    bool first = true;
    for (const HelpSection& section : helpSections()) {
        if (!first)
            text += "\n";
        first = false;
        text += section.heading;
        text += "\n";
        // Null gives no line at all, not an empty one. A note is printed from column 0 as it
        // stands, so the tagging note carries its own leading blank.
        if (section.note) {
            text += section.note;
            text += "\n";
        }
        // Made anew for each section because the columns differ: 22 for the tagging options, 23
        // for the others.
        const std::string indent(section.column, ' ');
        for (const HelpEntry& entry : section.entries) {
            std::string line = entry.synopsis;
            // Index of the first description line still to be printed: 1 once the first one shares
            // the synopsis line, otherwise 0.
            size_t next = 0;
            // The strict comparison guarantees at least one blank between the two texts.
            // "--matrix-preset <name>" has 22 characters and gets one blank before column 23,
            // while "--fname-format <string>" has exactly 23, so its description moves to the next
            // line. The empty check keeps element 0 from being read when there is none, and leaves
            // a bare synopsis without trailing blanks.
            if (line.size() < section.column && !entry.description.empty()) {
                // Can only lengthen the line, given the test above: "-a, --abr <bitrate>" has 19
                // characters and receives four blanks.
                line.resize(section.column, ' ');
                line += entry.description[0];
                next = 1;
            }
            text += line + "\n";
            // Prints what is left below the synopsis. The --rate synopsis has 24 characters, so
            // next is still 0 and its four lines all come from here; --abr has a single line,
            // already placed, so the loop does not run.
            for (size_t i = next; i < entry.description.size(); ++i)
                text += indent + entry.description[i] + "\n";
        }
    }
    return text;
}

// Turns each char into one wchar_t without decoding. That is right for ASCII only: a UTF-8
// character of several bytes would come out as several wrong ones. The version string passes
// through here as well, so it is bound by the same rule.
std::wstring widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace

// The complete help with the version line on top, ending in a newline. The text is put together
// again on each call; only the table behind it is kept.
std::wstring usageText()
{
    // Starting from a std::string makes each + append text instead of trying to add C strings. The
    // single newline after the version puts the Usage line directly below it.
    return widen(std::string(kProgramName) + " " + kProgramVersion + "\n" + buildUsageText());
}

// Passes the whole help on in one call and leaves exiting, or going on, to the caller.
void printUsage()
{
    writeStdoutText(usageText());
}
