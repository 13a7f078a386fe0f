// Turning a failing toolbox status into an exception with a readable text.
#pragma once

#include "platform/toolbox/api/AudioToolboxTypes.h"
#include <stdexcept>
#include <string>

class CoreAudioException : public std::runtime_error {
public:
    CoreAudioException(const std::string& message, OSStatus status)
        : std::runtime_error(message), code(status)
    {
    }
    OSStatus code;
};

namespace util {
// "text: XXXX" with the status as four characters when all are printable, else in decimal;
// 'fmt?' and 'typ?' have texts of their own.
std::string formatOSStatus(OSStatus status, const char* text);
} // namespace util

// Evaluates a toolbox call; a non-zero status throws with the call's own text.
#define CHECKCA(expr)                                                                            \
    do {                                                                                         \
        OSStatus checkca_status_ = (expr);                                                       \
        if (checkca_status_ != 0)                                                                \
            throw CoreAudioException(util::formatOSStatus(checkca_status_, #expr),               \
                                     checkca_status_);                                           \
    } while (0)
