/*
 * Lets the environment choose the character locale first, because nl_langinfo reports the codeset
 * of the locale already in force.
 */
#include "platform/Locale.h"

#include <clocale>
#include <cstring>

#include <langinfo.h>

namespace platform {

void initTextLocale()
{
    const char* loc = std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (!loc || !codeset || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace platform
