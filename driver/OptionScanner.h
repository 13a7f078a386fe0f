#pragma once
// The command-line option scanner: short options (grouped, with attached or separate
// arguments), long options with unambiguous abbreviations and "=" arguments, and reordering
// of non-option words behind the options unless POSIXLY_CORRECT is set.

#include <cstdint>
#include <string>

struct LongOption {
    const wchar_t* name;
    int32_t has_arg;   // one of the kArgument values below
    int32_t* flag;     // unused by this program, always null
    int32_t value;     // the short option letter or a FourCC
};

enum : int32_t { kNoArgument = 0, kRequiredArgument = 1, kOptionalArgument = 2 };

class OptionScanner {
public:
    // shortOptions: letters, each followed by ':' when it takes an argument. longOptions: a
    // table ended by a row with a null name. Both must outlive the scanner.
    OptionScanner(const wchar_t* shortOptions, const LongOption* longOptions);

    // The value of the next option, '?' for a rejected one (its message is already printed),
    // or -1 at the end of the options; optind is then the index of the first non-option, and
    // every non-option word lies from there to the end of argv.
    int getopt_long(int argc, wchar_t** argv);

    int optind = 1;                  // next word to scan; set to 0 to restart the scan
    const wchar_t* optarg = nullptr; // argument of the option just returned

private:
    int getopt_long_match(int argc, wchar_t** argv);
    void rotateSkippedBlock(wchar_t** argv);

    const wchar_t* shortOptions_;
    const LongOption* longOptions_;
    const wchar_t* scanPosition_ = nullptr;  // inside a word of grouped short options
    int firstNonOption_ = -1;
    int endNonOption_ = -1;
    bool reset_ = false;
};

// Prints a scanner message and a newline to standard error only.
void getopt_warnx(const std::wstring& message);
