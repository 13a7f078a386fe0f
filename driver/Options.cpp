/*
 * Turns the command line into a filled Options. Options::parse draws options from an OptionScanner
 * and hands each to a Parser, which first tries the two tables of plain settings and then one
 * group method after another until one claims the option. Checks that need only the option and
 * what came before it are made on the spot; those that need the whole command line wait for
 * finalChecks, which also moves argc and argv on to the inputs and fills in defaults. The first
 * rejection ends the parse.
 */
#include "core/Options.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <optional>

#include "core/ConsoleText.h"
#include "core/StringUtils.h"
#include "core/Tokenizer.h"
#include "core/Win32.h"
#include "driver/NumberConversions.h"
#include "driver/OptionScanner.h"
#include "driver/OutputNaming.h"
#include "driver/TrimWindow.h"
#include "driver/Usage.h"

namespace {

// output_format holds one of these codes. Zero means that no format has been chosen yet, which is
// what the exclusivity checks and the default in finalChecks rely on.
constexpr uint32_t kAAC = fourcc("aac ");
constexpr uint32_t kHEAAC = fourcc("aach");
constexpr uint32_t kALAC = fourcc("alac");
constexpr uint32_t kLPCM = fourcc("lpcm");
constexpr uint32_t kPeak = fourcc("peak");
constexpr uint32_t kPlay = fourcc("play");

// This is both the upper bound of --num-priming and the value finalChecks expects for every format
// but AAC LC, so num_priming has to start out with it.
constexpr uint32_t kMaxPriming = 2112;

// Each letter needs an entry in a settings table or a case in a group method; one without either
// would make handle() return false with no message.
const wchar_t kShortOptions[] = L"hDo:d:b:r:insRSNAa:V:v:c:q:";

// A row that repeats a short letter makes the long spelling run the same code. The others carry a
// FourCC. Where the text after \xA9 starts with a hex digit, as in "ART" or "day", the literal is
// split, because the escape would otherwise swallow that letter. The row with the null name is
// what stops the scanner's search.
const LongOption kLongOptions[] = {
    {L"formats", kNoArgument, nullptr, int32_t(fourcc("fmts"))},
    {L"abr", kRequiredArgument, nullptr, 'a'},
    {L"tvbr", kRequiredArgument, nullptr, 'V'},
    {L"cvbr", kRequiredArgument, nullptr, 'v'},
    {L"cbr", kRequiredArgument, nullptr, 'c'},
    {L"he", kNoArgument, nullptr, int32_t(fourcc("aach"))},
    {L"quality", kRequiredArgument, nullptr, 'q'},
    {L"adts", kNoArgument, nullptr, int32_t(fourcc("ADTS"))},
    {L"no-smart-padding", kNoArgument, nullptr, int32_t(fourcc("nspd"))},
    {L"native-resampler", kOptionalArgument, nullptr, int32_t(fourcc("nsrc"))},
    {L"check", kNoArgument, nullptr, int32_t(fourcc("chck"))},
    {L"alac", kNoArgument, nullptr, 'A'},
    {L"decode", kNoArgument, nullptr, 'D'},
    {L"play", kNoArgument, nullptr, int32_t(fourcc("play"))},
    {L"caf", kNoArgument, nullptr, int32_t(fourcc("caff"))},
    {L"no-optimize", kNoArgument, nullptr, int32_t(fourcc("noop"))},
    {L"bits-per-sample", kRequiredArgument, nullptr, 'b'},
    {L"no-dither", kNoArgument, nullptr, int32_t(fourcc("ndit"))},
    {L"rate", kRequiredArgument, nullptr, 'r'},
    {L"lowpass", kRequiredArgument, nullptr, int32_t(fourcc("lpf "))},
    {L"peak", kNoArgument, nullptr, int32_t(fourcc("peak"))},
    {L"normalize", kNoArgument, nullptr, 'N'},
    {L"gain", kRequiredArgument, nullptr, int32_t(fourcc("gain"))},
    {L"drc", kRequiredArgument, nullptr, int32_t(fourcc("drc "))},
    {L"limiter", kNoArgument, nullptr, int32_t(fourcc("limt"))},
    {L"start", kRequiredArgument, nullptr, int32_t(fourcc("from"))},
    {L"end", kRequiredArgument, nullptr, int32_t(fourcc("end "))},
    {L"delay", kRequiredArgument, nullptr, int32_t(fourcc("dlay"))},
    {L"no-delay", kNoArgument, nullptr, int32_t(fourcc("ndly"))},
    {L"num-priming", kRequiredArgument, nullptr, int32_t(fourcc("encd"))},
    {L"gapless-mode", kRequiredArgument, nullptr, int32_t(fourcc("gapm"))},
    {L"matrix-preset", kRequiredArgument, nullptr, int32_t(fourcc("mixp"))},
    {L"matrix-file", kRequiredArgument, nullptr, int32_t(fourcc("mixm"))},
    {L"no-matrix-normalize", kNoArgument, nullptr, int32_t(fourcc("nmxn"))},
    {L"chanmap", kRequiredArgument, nullptr, int32_t(fourcc("cmap"))},
    {L"chanmask", kRequiredArgument, nullptr, int32_t(fourcc("mask"))},
    {L"help", kNoArgument, nullptr, 'h'},
    {L"silent", kNoArgument, nullptr, 's'},
    {L"verbose", kNoArgument, nullptr, int32_t(fourcc("verb"))},
    {L"stat", kNoArgument, nullptr, 'S'},
    {L"threading", kNoArgument, nullptr, int32_t(fourcc("thrd"))},
    {L"nice", kNoArgument, nullptr, 'n'},
    {L"sort-args", kNoArgument, nullptr, int32_t(fourcc("soar"))},
    {L"tmpdir", kRequiredArgument, nullptr, int32_t(fourcc("tmpd"))},
    {L"text-codepage", kRequiredArgument, nullptr, int32_t(fourcc("txcp"))},
    {L"raw", kNoArgument, nullptr, 'R'},
    {L"raw-channels", kRequiredArgument, nullptr, int32_t(fourcc("Rchn"))},
    {L"raw-rate", kRequiredArgument, nullptr, int32_t(fourcc("Rrat"))},
    {L"raw-format", kRequiredArgument, nullptr, int32_t(fourcc("Rfmt"))},
    {L"ignorelength", kNoArgument, nullptr, 'i'},
    {L"concat", kNoArgument, nullptr, int32_t(fourcc("cat "))},
    {L"cue-tracks", kRequiredArgument, nullptr, int32_t(fourcc("ctrk"))},
    {L"fname-from-tag", kNoArgument, nullptr, int32_t(fourcc("fftg"))},
    {L"fname-format", kRequiredArgument, nullptr, int32_t(fourcc("nfmt"))},
    {L"log", kRequiredArgument, nullptr, int32_t(fourcc("log "))},
    {L"title", kRequiredArgument, nullptr, int32_t(fourcc("\xA9nam"))},
    {L"artist", kRequiredArgument, nullptr, int32_t(fourcc("\xA9" "ART"))},
    {L"band", kRequiredArgument, nullptr, int32_t(fourcc("aART"))},
    {L"album", kRequiredArgument, nullptr, int32_t(fourcc("\xA9" "alb"))},
    {L"grouping", kRequiredArgument, nullptr, int32_t(fourcc("\xA9grp"))},
    {L"composer", kRequiredArgument, nullptr, int32_t(fourcc("\xA9wrt"))},
    {L"comment", kRequiredArgument, nullptr, int32_t(fourcc("\xA9" "cmt"))},
    {L"genre", kRequiredArgument, nullptr, int32_t(fourcc("\xA9gen"))},
    {L"date", kRequiredArgument, nullptr, int32_t(fourcc("\xA9" "day"))},
    {L"track", kRequiredArgument, nullptr, int32_t(fourcc("trkn"))},
    {L"disk", kRequiredArgument, nullptr, int32_t(fourcc("disk"))},
    {L"compilation", kOptionalArgument, nullptr, int32_t(fourcc("cpil"))},
    {L"lyrics", kRequiredArgument, nullptr, int32_t(fourcc("\xA9lyr"))},
    {L"artwork", kRequiredArgument, nullptr, int32_t(fourcc("covr"))},
    {L"artwork-size", kRequiredArgument, nullptr, int32_t(fourcc("atsz"))},
    {L"copy-artwork", kNoArgument, nullptr, int32_t(fourcc("cpat"))},
    {L"chapter", kRequiredArgument, nullptr, int32_t(fourcc("chap"))},
    {L"tag", kRequiredArgument, nullptr, int32_t(fourcc("tag "))},
    {L"long-tag", kRequiredArgument, nullptr, int32_t(fourcc("ltag"))},
    {L"tag-from-file", kRequiredArgument, nullptr, int32_t(fourcc("tagf"))},
    {nullptr, 0, nullptr, 0},
};
// The count includes the closing null row, so it changes with every row added or removed.
static_assert(std::size(kLongOptions) == 76);

// Options that only store a tag value under their FourCC.
constexpr uint32_t kTagOptions[] = {
    fourcc("\xA9nam"), fourcc("\xA9" "ART"), fourcc("aART"), fourcc("\xA9" "alb"),
    fourcc("\xA9grp"), fourcc("\xA9wrt"),    fourcc("\xA9" "cmt"), fourcc("\xA9gen"),
    fourcc("\xA9" "day"), fourcc("trkn"),    fourcc("disk"),
};

// setTagging asks this only after its own cases, so lyrics, artwork and compilation, which are
// stored in their own way, are not in the table.
bool isTagOption(uint32_t value)
{
    return std::find(std::begin(kTagOptions), std::end(kTagOptions), value) != std::end(kTagOptions);
}

// "1-3,6-9,11": track numbers 0..99 and ascending ranges, separated by commas.
bool parseCueTracks(const wchar_t* text, std::vector<uint32_t>& tracks)
{
    // The list is built aside, so a rejected text leaves tracks as it was and an accepted one
    // replaces any earlier list.
    std::vector<uint32_t> result;
    const wchar_t* p = text;
    bool inRange = false;
    for (;;) {
        while (std::iswspace(static_cast<wint_t>(*p)))
            ++p;
        // Each number may have white space and one '+' before it.
        if (*p == L'+')
            ++p;
        if (*p < L'0' || *p > L'9')
            return false;
        uint32_t n = 0;
        while (*p >= L'0' && *p <= L'9') {
            n = n * 10 + uint32_t(*p++ - L'0');
            // Testing after every digit also keeps a long digit string from overflowing n.
            if (n > 99)
                return false;
        }
        // The start of the range is already in the list, so only the numbers after it are added:
        // for "1-3" the 1 is there and 2 and 3 follow. "5-5" adds nothing more, and "3-1" is
        // refused.
        if (inRange) {
            uint32_t first = result.back();
            if (n < first)
                return false;
            for (uint32_t k = first + 1; k <= n; ++k)
                result.push_back(k);
        } else {
            result.push_back(n);
        }
        if (*p == 0)
            break;
        // Only a comma can follow a finished range, so "1-3-5" is refused.
        if (*p == L',') {
            inRange = false;
        } else if (*p == L'-' && !inRange) {
            inRange = true;
        } else {
            return false;
        }
        // The next round demands a digit, so a trailing separator as in "1," is refused.
        ++p;
    }
    tracks = std::move(result);
    return true;
}

// Splits "key:value" at its first ':'.
bool splitKeyValue(const wchar_t* text, std::wstring& key, std::wstring& value)
{
    // Later colons stay in the value: "a:b:c" splits into "a" and "b:c". Either side may be empty.
    const wchar_t* colon = std::wcschr(text, L':');
    if (!colon)
        return false;
    key.assign(text, colon);
    value.assign(colon + 1);
    return true;
}

// Options that only store their argument.
struct TextSetting {
    uint32_t option;
    // The member is a bare pointer, so the argument's text is not copied and has to outlive the
    // Options. The scanner's reordering moves only the pointers in argv, not the text.
    const wchar_t* Options::*field;
};
// Every option here must be declared with a required argument, since storeSetting stores the
// pointer without looking at it. When one is repeated, the last wins.
constexpr TextSetting kTextSettings[] = {
    {'o', &Options::output_filename},
    {'d', &Options::output_directory},
    {fourcc("Rfmt"), &Options::raw_format},
    {fourcc("nfmt"), &Options::fname_format},
    {fourcc("chap"), &Options::chapter_file},
    {fourcc("log "), &Options::log_file},
    {fourcc("mixp"), &Options::matrix_preset},
    {fourcc("mixm"), &Options::matrix_file},
    {fourcc("tmpd"), &Options::tmpdir},
    {fourcc("from"), &Options::start},
    {fourcc("end "), &Options::end},
    {fourcc("dlay"), &Options::delay},
};

// Options that only switch a flag on.
struct FlagSetting {
    uint32_t option;
    bool Options::*field;
};
constexpr FlagSetting kFlagSettings[] = {
    {'R', &Options::raw},
    {fourcc("ADTS"), &Options::adts},
    {fourcc("caff"), &Options::caf},
    {'S', &Options::stat},
    {'n', &Options::nice},
    {'i', &Options::ignorelength},
    {fourcc("noop"), &Options::no_optimize},
    {fourcc("chck"), &Options::check},
    {'N', &Options::normalize},
    {fourcc("fmts"), &Options::formats},
    {fourcc("thrd"), &Options::threading},
    {fourcc("cat "), &Options::concat},
    {fourcc("nmxn"), &Options::no_matrix_normalize},
    {fourcc("ndit"), &Options::no_dither},
    {fourcc("fftg"), &Options::fname_from_tag},
    {fourcc("soar"), &Options::sort_args},
    {fourcc("nspd"), &Options::no_smart_padding},
    {fourcc("limt"), &Options::limiter},
    {fourcc("cpat"), &Options::copy_artwork},
};

// The outcome of one group of options: empty when the option is not one of the group's,
// else whether it was accepted.
using Outcome = std::optional<bool>;

// Applies options to one Options object in command-line order. It keeps no state of its own, so
// what has been chosen so far is read back from output_format and control_mode.
class Parser {
public:
    Parser(Options& options) : o_(options) {}

    // False after printing the message of the rejected option.
    bool handle(int value, const wchar_t* arg);

private:
    // In a group method the returned false becomes an Outcome that holds false, which tells
    // handle() that the option was recognised and rejected, unlike an empty Outcome.
    bool fail(const wchar_t* message)
    {
        printError(message);
        return false;
    }

    // The option groups handle() passes each option through, in turn.
    bool storeSetting(uint32_t option, const wchar_t* arg);
    Outcome setEncoding(uint32_t option, const wchar_t* arg);
    Outcome setSignalChain(uint32_t option, const wchar_t* arg);
    Outcome setDelayAndGapless(uint32_t option, const wchar_t* arg);
    Outcome setRawInput(uint32_t option, const wchar_t* arg);
    Outcome setTagging(uint32_t option, const wchar_t* arg);

    bool setMode(int letter, const wchar_t* arg);
    bool setDrc(const wchar_t* arg);
    bool setChanmap(const wchar_t* arg);
    bool setNativeResampler(const wchar_t* arg);
    bool setTag(uint32_t option, const wchar_t* arg);

    Options& o_;
};

// Help also returns false, so the parse ends after the usage text just as it does after an error.
bool Parser::handle(int value, const wchar_t* arg)
{
    // The option codes were stored as int32_t, and those that start with 0xA9 are negative there.
    // The cast restores the unsigned FourCC that the tables and cases compare with.
    const uint32_t v = uint32_t(value);
    if (v == 'h') {
        printUsage();
        return false;
    }
    if (storeSetting(v, arg))
        return true;
    for (auto group : {&Parser::setEncoding, &Parser::setSignalChain, &Parser::setDelayAndGapless,
                       &Parser::setRawInput, &Parser::setTagging}) {
        // The condition asks whether the group claimed the option, not whether it accepted it; a
        // rejection has to end the loop too, with its false passed on.
        if (Outcome outcome = (this->*group)(v, arg))
            return *outcome;
    }
    return false;  // '?': the scanner has printed its message
}

// The options that cannot be rejected: a text kept as given, a flag, the verbosity.
bool Parser::storeSetting(uint32_t option, const wchar_t* arg)
{
    for (const TextSetting& s : kTextSettings) {
        if (s.option == option) {
            o_.*s.field = arg;
            return true;
        }
    }
    for (const FlagSetting& s : kFlagSettings) {
        if (s.option == option) {
            o_.*s.field = true;
            return true;
        }
    }
    if (option == 's' || option == fourcc("verb")) {
        // Silent gives 0 and verbose gives 2; the last one on the command line counts.
        o_.verbosity = option == 's' ? 0 : 2;
        return true;
    }
    return false;
}

// What is made (AAC and its bitrate control, ALAC, decoded PCM, peak, play) and at what quality.
Outcome Parser::setEncoding(uint32_t option, const wchar_t* arg)
{
    switch (option) {
    case 'c': case 'a': case 'v': case 'V':
        return setMode(int(option), arg);
    case 'A':
        // A control_mode other than -1 means that a bitrate mode came earlier. The opposite order
        // is caught in setMode, which refuses ALAC as the format. Repeating -A is harmless.
        if ((o_.output_format && o_.output_format != kALAC) || o_.control_mode != -1)
            return fail(L"Encoding mode options are exclusive.\n");
        o_.output_format = kALAC;
        return true;
    case 'D':
        if (o_.output_format && o_.output_format != kLPCM)
            return fail(L"Encoding mode options are exclusive.\n");
        o_.output_format = kLPCM;
        return true;
    case fourcc("aach"):
        // A bitrate mode may come before or after --he, since setMode leaves output_format alone.
        // Whether the two fit together is settled in finalChecks.
        if (o_.output_format && o_.output_format != kAAC && o_.output_format != kHEAAC)
            return fail(L"--he is only available for AAC.\n");
        o_.output_format = kHEAAC;
        return true;
    case fourcc("peak"):
        if (o_.output_format && o_.output_format != kPeak)
            return fail(L"--peak cannot be specified with encoding mode.\n");
        o_.output_format = kPeak;
        return true;
    case fourcc("play"):
        if (o_.output_format && o_.output_format != kPlay)
            return fail(L"--play cannot be specified with encoding mode.\n");
        o_.output_format = kPlay;
        return true;
    case 'q': {
        // "-1" wraps to 4294967295 and fails the upper bound, so it can't be mistaken for the -1
        // that marks an unset quality.
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"-q requires an integer.\n");
        // The encoder knows three qualities; anything above would reach it out of range.
        if (*n > 2)
            return fail(L"-q must be 0, 1 or 2.\n");
        o_.quality = int32_t(*n);
        return true;
    }
    default:
        return std::nullopt;
    }
}

// The sample format, rate, filters and channel handling between the input and the encoder.
Outcome Parser::setSignalChain(uint32_t option, const wchar_t* arg)
{
    switch (option) {
    case 'b': {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"-b requires an integer.\n");
        // A negative number wraps to a large one and is caught by the upper bound.
        if (*n < 2 || *n > 32)
            return fail(L"Bits per sample is too low or too high.\n");
        o_.bits_per_sample = int32_t(*n);
        return true;
    }
    case 'r': {
        // The field encodes the two words as numbers: -1 for "keep" and 0 for "auto". A plain "0"
        // therefore means the same as "auto".
        if (std::wcscmp(arg, L"keep") == 0) {
            o_.rate = -1;
        } else if (std::wcscmp(arg, L"auto") == 0) {
            o_.rate = 0;
        } else {
            // A number beyond the signed range would read back as "keep" or a negative rate.
            auto n = scanUnsigned(arg);
            if (!n || *n > INT32_MAX)
                return fail(L"Invalid arg for --rate.\n");
            o_.rate = int32_t(*n);
        }
        return true;
    }
    case fourcc("lpf "): {
        auto n = scanUnsigned(arg);
        // The upper bound keeps the cast below from going negative and also refuses small negative
        // input, which has wrapped to a large number.
        if (!n || *n > INT32_MAX)
            return fail(L"--lowpass requires an integer.\n");
        o_.lowpass = int32_t(*n);
        return true;
    }
    case fourcc("gain"): {
        auto g = scanDouble(arg);
        if (!g)
            return fail(L"--gain requires an floating point number.\n");
        o_.gain = *g;
        return true;
    }
    case fourcc("mask"): {
        // The mask may be given in any of three bases: 51, 0x33 and 063 set the same bits.
        auto n = scanIntAnyBase(arg);
        if (!n)
            return fail(L"--chanmask requires an integer.\n");
        o_.chanmask = *n;
        return true;
    }
    case fourcc("drc "):
        return setDrc(arg);
    case fourcc("cmap"):
        return setChanmap(arg);
    case fourcc("nsrc"):
        return setNativeResampler(arg);
    default:
        return std::nullopt;
    }
}

// The encoder delay to signal and how the gapless playback information is written.
Outcome Parser::setDelayAndGapless(uint32_t option, const wchar_t* arg)
{
    switch (option) {
    case fourcc("encd"): {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"Invalid arg for --num-priming.\n");
        // The unsigned scan turns "-1" into a huge number, so this one test covers both ends of
        // the range.
        if (*n > kMaxPriming)
            return fail(L"num-priming must not be greater than 2112.\n");
        o_.num_priming = *n;
        return true;
    }
    // This is the same as --num-priming 0, and the later of the two wins. It falls under the AAC
    // LC rule in finalChecks as well.
    case fourcc("ndly"):
        o_.num_priming = 0;
        return true;
    case fourcc("gapm"): {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"Invalid arg for --gapless-mode.\n");
        // Any other value would signal no encoder delay at all.
        if (*n > 2)
            return fail(L"--gapless-mode must be 0, 1 or 2.\n");
        o_.gapless_mode = *n;
        return true;
    }
    default:
        return std::nullopt;
    }
}

// The layout of headerless input.
Outcome Parser::setRawInput(uint32_t option, const wchar_t* arg)
{
    switch (option) {
    case fourcc("Rchn"): {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"--raw-channels requires an integer.\n");
        if (*n == 0)
            return fail(L"Invalid --raw-channels value.\n");
        // Accepts 1 to 8; a negative count has wrapped and ends up here.
        if (*n > 8)
            return fail(L"--raw-channels too large.\n");
        o_.raw_channels = *n;
        return true;
    }
    case fourcc("Rrat"): {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"--raw-rate requires an integer.\n");
        // A rate must fit the signed 32 bits that the output rate and the containers' time
        // scales hold; "-1" would otherwise wrap round to 4294967295.
        if (*n == 0 || *n > INT32_MAX)
            return fail(L"Invalid --raw-rate value.\n");
        o_.raw_rate = *n;
        return true;
    }
    default:
        return std::nullopt;
    }
}

// Tags, artwork, the text code page of tag files and the tracks taken from a cue sheet.
Outcome Parser::setTagging(uint32_t option, const wchar_t* arg)
{
    switch (option) {
    case fourcc("txcp"): {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"--text-codepage requires code page number.\n");
        o_.text_codepage = *n;
        return true;
    }
    case fourcc("atsz"): {
        auto n = scanUnsigned(arg);
        if (!n)
            return fail(L"--artwork-size requires an integer.\n");
        o_.artwork_size = *n;
        return true;
    }
    case fourcc("ctrk"):
        if (!parseCueTracks(arg, o_.cue_tracks))
            return fail(L"Invalid arg for --cue-tracks.\n");
        return true;
    case fourcc("cpil"):
        // arg is null unless the value was attached with "=", and the bare option stores the text
        // "1".
        if (!arg) {
            o_.tags[option].assign(1, '1');
        } else {
            if (!scanInt(arg))
                return fail(L"Invalid --compilation option arg.\n");
            o_.tags[option] = util::wideToUtf8(arg);
        }
        return true;
    case fourcc("\xA9lyr"):
        // The argument goes into the map that --tag-from-file fills, not in with the plain tag
        // values.
        o_.tag_files[option] = arg;
        return true;
    case fourcc("covr"):
        // Each use adds one more entry, in command-line order, together with those that setTag
        // adds for "covr".
        o_.artwork_files.push_back(arg);
        return true;
    case fourcc("tag "):
    case fourcc("tagf"):
        // setTag needs the option itself to tell a literal value from a file name.
        return setTag(option, arg);
    case fourcc("ltag"): {
        std::wstring key, value;
        if (!splitKeyValue(arg, key, value))
            return fail(L"Invalid arg for --long-tag.\n");
        // The key may have any length here, whereas --tag wants three or four characters. A
        // repeated key replaces the earlier value.
        o_.long_tags[util::wideToUtf8(key)] = util::wideToUtf8(value);
        return true;
    }
    default:
        if (isTagOption(option)) {
            o_.tags[option] = util::wideToUtf8(arg);
            return true;
        }
        return std::nullopt;
    }
}

bool Parser::setMode(int letter, const wchar_t* arg)
{
    // Any earlier bitrate mode blocks a second one, even the same letter again. Formats other than
    // the two AAC ones are refused, but no format at all is fine, as finalChecks then picks AAC.
    if ((o_.output_format && o_.output_format != kAAC && o_.output_format != kHEAAC) || o_.control_mode != -1)
        return fail(L"Encoding mode options are exclusive.\n");
    static const wchar_t kModeLetters[] = L"cavV";  // the toolbox's bitrate-control modes, in order
    // The position in the string is the mode number: c gives 0, a 1, v 2 and V 3. finalChecks
    // relies on 3 being TVBR, so the letters must keep their order. setEncoding passes only these
    // four, so the search always finds one.
    o_.control_mode = int32_t(std::wcschr(kModeLetters, letter) - kModeLetters);
    // The value is kept as a double, so a fraction such as 127.5 survives.
    auto bitrate = scanDouble(arg);
    if (!bitrate)
        return fail(L"AAC Bitrate/Quality must be an integer.\n");
    o_.bitrate = *bitrate;
    return true;
}

// Reads threshold, ratio, knee width, attack and release, separated by ':', with an optional file
// name as a sixth part: "-20:2:5:10:100" has no file, and another ":log.txt" at its end would add
// one.
bool Parser::setDrc(const wchar_t* arg)
{
    double v[5];
    const wchar_t* p = arg;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            if (*p != L':')
                return fail(L"--drc requires 5 parameters.\n");
            ++p;
        }
        // p moves behind the number just read, and the next round expects a ':' exactly there, so
        // "-20:2" fails on its third value.
        auto value = scanDouble(p, &p);
        if (!value)
            return fail(L"--drc requires 5 parameters.\n");
        v[i] = *value;
    }
    // Zero is refused along with positive thresholds, just as a ratio of exactly 1.0 is below,
    // while the knee width and the two times may be zero.
    if (v[0] >= 0.0)
        return fail(L"DRC threshold cannot be positive.\n");
    if (v[1] <= 1.0)
        return fail(L"DRC ratio has to be greater than 1.0\n");
    if (v[2] < 0.0)
        return fail(L"DRC knee width cannot be negative.\n");
    if (v[3] < 0.0)
        return fail(L"DRC attack time cannot be negative.\n");
    if (v[4] < 0.0)
        return fail(L"DRC release time cannot be negative.\n");
    // The gain log file follows the fifth ':' of the value and may contain ':' itself.
    const wchar_t* statFile = arg;
    // The five numbers use four colons, so without a fifth wcschr returns null and the loop ends
    // with no file. Otherwise statFile points into the argument's own text, which must stay alive.
    for (int colons = 0; statFile && colons < 5; ++colons) {
        statFile = std::wcschr(statFile, L':');
        if (statFile)
            ++statFile;
    }
    // Every --drc adds another set, in command-line order.
    o_.drc_params.push_back(DrcParams{v[0], v[1], v[2], v[3], v[4], statFile});
    return true;
}

bool Parser::setChanmap(const wchar_t* arg)
{
    Tokenizer tokens(arg, L",");
    while (wchar_t* token = tokens.next()) {
        auto n = scanUnsigned(token);
        if (!n)
            return fail(L"Invalid arg for --chanmap.\n");
        o_.chanmap.push_back(*n);
    }
    auto [low, high] = std::minmax_element(o_.chanmap.begin(), o_.chanmap.end());
    // Entries count from 1 and may not exceed the length of the map: "2,1" passes, while "1,3" is
    // refused because it has only two entries.
    if (*low < 1 || *high > o_.chanmap.size())
        return fail(L"Invalid arg for --chanmap.\n");
    return true;
}

bool Parser::setNativeResampler(const wchar_t* arg)
{
    o_.native_resampler = true;
    // Without an attached value only the flag is set, and quality and complexity stay as they are.
    if (!arg)
        return true;
    Tokenizer tokens(arg, L",");
    while (wchar_t* token = tokens.next()) {
        // A number is tried first, so a four-character token that starts with a digit sets the
        // quality and not the complexity. The tokens may come in either order.
        if (auto n = scanUnsigned(token)) {
            o_.native_resampler_quality = int32_t(*n);
        } else if (std::wcslen(token) == 4 &&
                   std::all_of(token, token + 4, [](wchar_t c) { return c >= 0x20 && c < 0x7f; })) {
            uint32_t word = 0;
            // The first character ends up in the top byte, as in a FourCC: "norm" gives
            // 0x6E6F726D. The test above lets only printable ASCII through, so each character fits
            // its byte.
            for (int i = 0; i < 4; ++i)
                word = (word << 8) | uint32_t(token[i]);
            o_.native_resampler_complexity = word;
        } else {
            return fail(L"Invalid arg for --native-resampler.\n");
        }
    }
    return true;
}

bool Parser::setTag(uint32_t option, const wchar_t* arg)
{
    std::wstring key, value;
    if (!splitKeyValue(arg, key, value) || (key.size() != 3 && key.size() != 4))
        return fail(L"Invalid --tag option arg.\n");
    // Three letters are short for a tag that starts with 0xA9: "nam" becomes the bytes A9 6E 61
    // 6D, the same key that --title uses.
    if (key.size() == 3)
        key.insert(key.begin(), wchar_t(0xA9));
    uint32_t fcc = 0;
    for (wchar_t c : key) {
        // Every character must fit one byte, or the shifts below would mix neighbouring
        // characters. 0xA9 is let through for the prefix just added and for keys that spell it
        // out.
        if ((c < 0x20 || c > 0x7e) && c != 0xA9)
            return fail(L"Invalid fourcc for --tag.\n");
        fcc = (fcc << 8) | uint32_t(c);
    }
    // Artwork goes into the list of --artwork whichever of the two options named it.
    if (fcc == fourcc("covr"))
        o_.artwork_files.push_back(value);
    else if (option == fourcc("tag "))
        o_.tags[fcc] = util::wideToUtf8(value);
    else
        o_.tag_files[fcc] = value;
    return true;
}

// Checks the rules that depend on the whole command line. The order matters: the default format
// has to be in place before isAAC is worked out, and the default quality may be set only after the
// test that refuses -q for other formats.
bool finalChecks(Options& o, int programArgc, int& argc, wchar_t**& argv, int optind)
{
    // optind also counts the program name, so argv now starts at the first input and argc is the
    // number of inputs: "prog -D a.wav" goes from 3 to 1.
    argv += optind;
    argc -= optind;

    // The two listings need no input. Otherwise a run without any words prints the usage text, and
    // one with options but no input gets the short message.
    if (argc == 0 && !o.check && !o.formats) {
        if (programArgc <= 1)
            printUsage();
        else
            printError(L"Input file name is required.\n");
        return false;
    }
    // One output name can serve several inputs only when they are joined.
    if (argc > 1 && o.output_filename && !o.concat) {
        printError(L"-o is not available for multiple output.\n");
        return false;
    }
    // This waits until here because --he and -V can come in either order.
    if (o.output_format == kHEAAC && o.control_mode == 3) {
        printError(L"TVBR is not available for HE.\n");
        return false;
    }
    if (o.output_format == 0)
        o.output_format = kAAC;
    const bool isAAC = o.output_format == kAAC || o.output_format == kHEAAC;
    // Without a bitrate option LC gets TVBR at 90. HE has no TVBR, so it gets mode 2, CVBR, with a
    // bitrate of 0.
    if (isAAC && o.control_mode == -1) {
        const bool lc = o.output_format == kAAC;
        o.control_mode = lc ? 3 : 2;
        o.bitrate = lc ? 90.0 : 0.0;
    }
    const bool m4aOutput = (isAAC && !o.adts) || o.output_format == kALAC;
    // For "-" the test is whether standard output is a disk file, so redirecting it into a file is
    // allowed. CAF and ADTS outputs skip this check, and so does a run without -o.
    if (!o.caf && m4aOutput && o.output_filename &&
        (std::wcscmp(o.output_filename, L"-") == 0 ? !Options::stdoutIsDiskFile()
                                                   : namesNonRegularFile(o.output_filename))) {
        printError(L"MP4 piping is not supported.\n");
        return false;
    }
    if (!isAAC) {
        if (o.adts) {
            printError(L"--adts is only available for AAC.\n");
            return false;
        }
        // The quality is still -1 here unless -q was given, which is how its use is noticed.
        if (o.quality != -1) {
            printError(L"-q is only available for AAC.\n");
            return false;
        }
    } else if (o.caf && o.adts) {
        printError(L"Can't use --caf and --adts at the same time.\n");
        return false;
    }
    if (o.ignorelength && o.raw) {
        printError(L"Can't use --ignorelength and --raw at the same time.\n");
        return false;
    }
    // Peak and play are exempt from needing an output name, and a single input has nothing to
    // join.
    if (o.concat && argc > 1 && !o.output_filename && o.output_format != kPeak && o.output_format != kPlay) {
        printError(L"--concat requires output filename (use -o option).\n");
        return false;
    }
    // HE is refused here too, not just ALAC and the modes that do not encode.
    if (o.output_format != kAAC && o.num_priming != kMaxPriming) {
        printError(L"--num-priming is only applicable for AAC LC.\n");
        return false;
    }
    if (o.delay && o.start) {
        printError(L"Can't use --start and --delay at the same time.\n");
        return false;
    }
    // An end at or before the start would otherwise read the input to its end unnoticed.
    if (trimEndIsValid(o.start, o.delay, o.end) == false) {
        printError(L"--end must come after the start point.\n");
        return false;
    }
    // -1 has served the check above and is now replaced by the highest quality.
    if (o.quality == -1)
        o.quality = 2;
    return true;
}

}  // namespace

// This is a std::function and not a plain function, so it can be replaced by assignment.
// Descriptor 1 is standard output.
std::function<bool()> Options::stdoutIsDiskFile = [] { return win32::isDiskFile(1); };

// Returns false once something has been rejected or the usage text was printed. The scanner may
// reorder the words of argv during the loop, but argc and argv themselves are moved only by
// finalChecks, even when one of its later checks fails.
bool Options::parse(Options& options, int& argc, wchar_t**& argv)
{
    OptionScanner scanner(kShortOptions, kLongOptions);
    Parser parser(options);
    for (;;) {
        int value = scanner.getopt_long(argc, argv);
        if (value == -1)
            break;
        if (!parser.handle(value, scanner.optarg))
            return false;
    }
    // finalChecks lowers argc through its reference, so the original count is kept to recognise a
    // run with no words at all.
    const int programArgc = argc;
    return finalChecks(options, programArgc, argc, argv, scanner.optind);
}
