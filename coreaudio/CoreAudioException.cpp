/*
 * Builds the message for a failed toolbox call: two codes get a fixed sentence that leaves out the
 * caller's text, the others are appended to it.
 */
#include "coreaudio/CoreAudioException.h"

#include <cctype>

namespace util {

std::string formatOSStatus(OSStatus status, const char* text)
{
    const uint32_t code = static_cast<uint32_t>(status);
    if (code == fourcc("fmt?"))
        return "Data format is not supported for this file type";
    if (code == fourcc("typ?"))
        return "Unsupported file type";
    std::string result = text;
    result += ": ";
    char chars[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        // Highest byte first. In the C locale -50, or 0xFFFFFFCE, fails on its first byte and ends
        // as "-50".
        chars[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        if (!std::isprint(static_cast<unsigned char>(chars[i])))
            printable = false;
    }
    if (printable)
        result.append(chars, 4);
    else
        result += std::to_string(status);
    return result;
}

} // namespace util
