// Time specifications of --start, --end and --delay: "44100s" (frames), "1:30", "1:00:00.5",
// "0:2:15f" (minutes, seconds and CD frames) or plain seconds, optionally negative.
#pragma once

#include <cstdint>

namespace util {

// Converts spec to a frame count at sampleRate. Returns false when spec is empty, matches no
// form, or denotes a time that is not finite or does not fit a 64-bit frame count.
bool parseTimeSpec(const wchar_t* spec, int64_t* frames, double sampleRate);

} // namespace util
