#include "platform/SystemError.h"

#include "platform/Files.h"

#include <cstring>

namespace platform {

std::string systemErrorText(unsigned code)
{
    if (code == unsigned(kErrorSharingViolation))
        return "The file is in use by another open handle.";
    if (code > 0x7fffffffu)
        return {};
    // strerrordesc_np gives the text without touching locale or thread state; null when unknown.
    const char* text = strerrordesc_np(int(code));
    return text ? text : std::string();
}

std::string crtErrorText(int errnum)
{
    std::string text = systemErrorText(unsigned(errnum));
    if (text.empty())
        text = "Unknown error " + std::to_string(errnum);
    return text;
}

} // namespace platform
