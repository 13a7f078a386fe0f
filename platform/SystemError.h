// Texts of operating-system error codes.
#pragma once

#include <string>

namespace platform {

// The system's text for an error code (an errno value or one of the platform's own codes),
// or an empty string when the system has no text for it.
std::string systemErrorText(unsigned code);

// The text of the current errno value, as strerror gives it.
std::string crtErrorText(int errnum);

} // namespace platform
