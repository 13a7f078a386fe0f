// Holds back what libraries write to standard error (descriptor 2) while an object of this class
// lives, so that their own chatter neither reaches the console nor slips past the program's log
// settings. The caller decides what of it to report. Meant for short stretches on the main thread:
// whatever any thread writes to descriptor 2 meanwhile is captured too.
#pragma once

#include <string>

namespace platform {

class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Restores descriptor 2 and returns what was written meanwhile (empty after the first call,
    // or when descriptor 2 could not be redirected).
    std::string finish();

private:
    int m_saved = -1;  // the original descriptor 2
    int m_file = -1;   // an unlinked temporary file receiving the text
};

} // namespace platform
