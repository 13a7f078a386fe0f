/*
 * Passes a narrow argv through WideArguments into Options::parse and checks that option values
 * arrive decoded and that a file name that is not valid UTF-8 comes back byte for byte.
 */
#include <gtest/gtest.h>

#include "core/Options.h"
#include "driver/WideArguments.h"
#include "platform/Files.h"

TEST(WideArguments, FeedsTheParserAndKeepsUndecodableNames)
{
    char prog[] = "lorv";
    char mode[] = "-V";
    char value[] = "80";
    char title[] = "--title=Caf\xc3\xa9";
    char raw[] = "bad\xff.wav";
    char* argv[] = {prog, raw, mode, value, title, nullptr};
    WideArguments args(5, argv);
    Options o;
    int argc = args.argc();
    wchar_t** wargv = args.argv();
    ASSERT_TRUE(Options::parse(o, argc, wargv));
    // parse has changed argc and wargv to leave just the input name, without the program name.
    ASSERT_EQ(argc, 1);
    EXPECT_EQ(platform::nativePath(wargv[0]), std::string(raw));
    EXPECT_EQ(o.bitrate, 80.0);
    EXPECT_EQ(o.tags.at(fourcc("\xA9nam")), "Caf\xc3\xa9");
}
