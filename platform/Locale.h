// Character classification for the process: the user's locale when its codeset is UTF-8,
// otherwise C.UTF-8. Numbers keep the "C" locale.
#pragma once

namespace platform {

void initTextLocale();

} // namespace platform
