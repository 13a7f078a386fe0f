/*
 * Runs the locale setup under plain, UTF-8 and nonexistent locale names, expecting a UTF-8
 * character set and a dot as decimal point each time.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>

TEST(Locale, FallsBackToUtf8AndKeepsNumbersInC)
{
    for (const char* env : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        setenv("LC_ALL", env, 1);
        platform::initTextLocale();
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8") << env;
        EXPECT_STREQ(std::localeconv()->decimal_point, ".") << env;
    }
    unsetenv("LC_ALL");
    // The locale belongs to the whole process, so later tests would otherwise inherit it.
    std::setlocale(LC_ALL, "C");
}
