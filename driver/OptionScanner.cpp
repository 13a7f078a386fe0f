/*
 * Walks argv one option per call, moving input words behind the options as it goes.
 * firstNonOption_ and endNonOption_ bound the block of inputs passed over so far, with -1 for an
 * unset edge, and a rotation moves that block behind the options read after it. scanPosition_
 * keeps the place inside a group of short letters between calls, while long options go to
 * getopt_long_match. The caller has to go on until -1, because the last block is moved only then.
 */
#include "driver/OptionScanner.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "core/ConsoleText.h"

namespace {
const wchar_t kLongPrefix[] = L"--";
}

void getopt_warnx(const std::wstring& message)
{
    writeStderrText(message + L"\n");
}

OptionScanner::OptionScanner(const wchar_t* shortOptions, const LongOption* longOptions)
    : shortOptions_(shortOptions), longOptions_(longOptions)
{
}

// Moves the skipped non-options [first, end) behind the options [end, optind) that follow
// them; both groups keep their inner order.
void OptionScanner::rotateSkippedBlock(wchar_t** argv)
{
    std::rotate(argv + firstNonOption_, argv + endNonOption_, argv + optind);
}

int OptionScanner::getopt_long(int argc, wchar_t** argv)
{
    const bool posixlyCorrect = std::getenv("POSIXLY_CORRECT") != nullptr;
    if (optind == 0) {
        optind = 1;
        reset_ = true;
    }
    optarg = nullptr;
    if (reset_)
        firstNonOption_ = endNonOption_ = -1;

    // A new word is fetched unless letters of the current group are left, as in -sn after the s.
    if (!(scanPosition_ && *scanPosition_) || reset_) {
        reset_ = false;
        for (;;) {
            if (optind >= argc) {
                if (firstNonOption_ != -1 && endNonOption_ != -1) {
                    rotateSkippedBlock(argv);
                    // The options read after the block now stand in front of it, so optind steps
                    // back by the block's length to its first word.
                    optind -= endNonOption_ - firstNonOption_;
                } else if (firstNonOption_ != -1) {
                    // No option followed the block, so it is already last and needs no rotation.
                    optind = firstNonOption_;
                }
                firstNonOption_ = endNonOption_ = -1;
                scanPosition_ = nullptr;
                return -1;
            }
            const wchar_t* word = argv[optind];
            if (word[0] != L'-' || word[1] == 0) {
                // A non-option ("-" alone is standard input).
                if (posixlyCorrect) {
                    scanPosition_ = nullptr;
                    return -1;
                }
                if (firstNonOption_ == -1) {
                    firstNonOption_ = optind;
                } else if (endNonOption_ != -1) {
                    // A second run of inputs joins the first: with a -s b, a moves behind -s,
                    // firstNonOption_ goes from 1 to 2 and the block then grows over b.
                    rotateSkippedBlock(argv);
                    firstNonOption_ = optind - (endNonOption_ - firstNonOption_);
                    endNonOption_ = -1;
                }
                ++optind;
                continue;
            }
            break;
        }
        // An option word.
        if (firstNonOption_ != -1 && endNonOption_ == -1)
            endNonOption_ = optind;
        const wchar_t* word = argv[optind];
        if (word[1] == L'-' && word[2] == 0) {
            // "--": every later word is an input.
            ++optind;
            scanPosition_ = nullptr;
            // The "--" itself counts as an option word here, so it lands in front of the inputs
            // and is not taken for one of them.
            if (firstNonOption_ != -1 && endNonOption_ != -1) {
                rotateSkippedBlock(argv);
                optind -= endNonOption_ - firstNonOption_;
            }
            firstNonOption_ = endNonOption_ = -1;
            return -1;
        }
        if (word[1] == L'-') {
            scanPosition_ = nullptr;
            return getopt_long_match(argc, argv);
        }
        scanPosition_ = word + 1;
    }

    // Grouped short options.
    const wchar_t c = *scanPosition_++;
    const bool wordEnds = *scanPosition_ == 0;
    // wcschr would also find the closing null and the ':' marks, neither of which is an option
    // letter.
    const wchar_t* spec = (c == 0 || c == L':' || c == L'-') ? nullptr : std::wcschr(shortOptions_, c);
    if (!spec) {
        // Unknown letters, ':' and a '-' inside a group such as "-s-" are all refused; the
        // scanner must never stop in the middle of a word, which would leave earlier
        // non-options out of the input list.
        if (wordEnds)
            ++optind;
        getopt_warnx(std::wstring(posixlyCorrect ? L"illegal option -- " : L"invalid option -- ") + c);
        return '?';
    }
    if (spec[1] != L':') {
        if (wordEnds)
            ++optind;
        return c;
    }
    if (!wordEnds) {
        optarg = scanPosition_;        // -V90
    } else if (++optind < argc) {
        optarg = argv[optind];         // -V 90
    } else {
        scanPosition_ = nullptr;
        getopt_warnx(std::wstring(L"option requires an argument -- ") + c);
        return '?';
    }
    // The argument used up the rest of its word, so the next call must start on a fresh one.
    scanPosition_ = nullptr;
    ++optind;
    return c;
}

int OptionScanner::getopt_long_match(int argc, wchar_t** argv)
{
    const wchar_t* text = argv[optind] + 2;
    ++optind;
    const wchar_t* equals = std::wcschr(text, L'=');
    const size_t nameLength = equals ? static_cast<size_t>(equals - text) : std::wcslen(text);
    const std::wstring name(text, nameLength);

    const LongOption* match = nullptr;
    bool exact = false;
    bool ambiguous = false;
    for (const LongOption* row = longOptions_; row->name; ++row) {
        // Only the typed length is compared, so --art fits both artist and artwork and is refused
        // as ambiguous.
        if (std::wcsncmp(row->name, text, nameLength) != 0)
            continue;
        // A full match wins over longer names: --raw is accepted although --raw-rate starts the
        // same way.
        if (std::wcslen(row->name) == nameLength) {
            match = row;
            exact = true;
            break;
        }
        if (!match)
            match = row;
        else if (match->has_arg != row->has_arg || match->value != row->value)
            ambiguous = true;
    }
    if (ambiguous && !exact) {
        getopt_warnx(L"option `" + std::wstring(kLongPrefix) + name + L"' is ambiguous");
        return '?';
    }
    if (!match) {
        getopt_warnx(L"unrecognized option `" + std::wstring(kLongPrefix) + text + L"'");
        return '?';
    }
    if (equals) {
        if (match->has_arg == kNoArgument) {
            getopt_warnx(L"option `" + std::wstring(kLongPrefix) + name + L"' doesn't allow an argument");
            return '?';
        }
        optarg = equals + 1;
    } else if (match->has_arg == kRequiredArgument) {
        // The next word is taken even when it starts with '-'. An optional argument never gets
        // here; it counts only after "=", and otherwise optarg stays null.
        if (optind < argc) {
            optarg = argv[optind++];
        } else {
            getopt_warnx(L"option `" + std::wstring(kLongPrefix) + text + L"' requires an argument");
            --optind;
            return '?';
        }
    }
    return match->value;
}
