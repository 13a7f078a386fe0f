// The scanner on its own tables: aliases, restarting with optind = 0, and several blocks of
// non-options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/OptionScanner.h"

namespace {

const LongOption kTable[] = {
    {L"colour", kRequiredArgument, nullptr, 'c'},
    {L"color", kRequiredArgument, nullptr, 'c'},   // an alias: same kind and value
    {L"verbose", kNoArgument, nullptr, 'v'},
    {L"version", kNoArgument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Holds the words and a pointer to the characters of each, in the form the scanner takes. A scan
// reorders the pointers and leaves words_ as it was, so words_ must not be changed after
// construction, or the pointers could dangle.
struct Argv {
    explicit Argv(std::vector<std::wstring> words) : words_(std::move(words))
    {
        // By reference, because data() of a copy would dangle after the iteration.
        for (auto& w : words_)
            pointers.push_back(w.data());
    }
    int argc() const { return int(pointers.size()); }
    std::vector<std::wstring> rest(int from) const
    {
        return std::vector<std::wstring>(pointers.begin() + from, pointers.end());
    }
    std::vector<std::wstring> words_;
    std::vector<wchar_t*> pointers;
};

TEST(OptionScannerUnit, AliasesAreNotAmbiguousButDifferentOptionsAre)
{
    // --col fits colour and color, which share kind and value, so it resolves to c. --vers fits
    // version alone, while --ver below also fits verbose.
    Argv a({L"prog", L"--col", L"red", L"--vers"});
    OptionScanner s(L"c:vV", kTable);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.getopt_long(a.argc(), a.pointers.data()), 'c');
    EXPECT_STREQ(s.optarg, L"red");
    EXPECT_EQ(s.getopt_long(a.argc(), a.pointers.data()), 'V');
    EXPECT_EQ(s.getopt_long(a.argc(), a.pointers.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    Argv b({L"prog", L"--ver"});
    OptionScanner t(L"c:vV", kTable);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.getopt_long(b.argc(), b.pointers.data()), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "option `--ver' is ambiguous\n");
}

TEST(OptionScannerUnit, SeveralBlocksOfNonOptionsKeepTheirOrder)
{
    Argv a({L"prog", L"1", L"2", L"-v", L"3", L"-c", L"x", L"4", L"5", L"6", L"-V", L"7"});
    OptionScanner s(L"c:vV", kTable);
    std::wstring seen;
    for (int c; (c = s.getopt_long(a.argc(), a.pointers.data())) != -1;)
        seen += wchar_t(c);
    EXPECT_EQ(seen, L"vcV");
    EXPECT_EQ(a.rest(1), (std::vector<std::wstring>{L"-v", L"-c", L"x", L"-V", L"1", L"2", L"3", L"4", L"5", L"6", L"7"}));
    // prog, -v, -c, x and -V fill indexes 0 to 4, so the first input is at 5.
    EXPECT_EQ(s.optind, 5);
}

TEST(OptionScannerUnit, OptindZeroRestartsTheScan)
{
    Argv a({L"prog", L"in", L"-vV"});
    OptionScanner s(L"c:vV", kTable);
    EXPECT_EQ(s.getopt_long(a.argc(), a.pointers.data()), 'v');  // stops inside "-vV"
    // Without this the scanner would still be inside -vV, with V to be returned next. Zero drops
    // that position, so scanning starts over on the new vector.
    s.optind = 0;
    Argv b({L"prog", L"-c", L"y", L"in2"});
    EXPECT_EQ(s.getopt_long(b.argc(), b.pointers.data()), 'c');
    EXPECT_STREQ(s.optarg, L"y");
    EXPECT_EQ(s.getopt_long(b.argc(), b.pointers.data()), -1);
    EXPECT_EQ(s.optind, 3);
}

}  // namespace
