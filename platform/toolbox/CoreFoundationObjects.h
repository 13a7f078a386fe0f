// The objects behind CFStringRef and CFDictionaryRef, for the library's own use.
#pragma once

#include "platform/toolbox/api/CoreFoundation.h"

#include <string>
#include <utility>
#include <vector>

namespace toolbox::cf {

// A new string (reference count 1) from UTF-8; invalid bytes become U+FFFD.
CFStringRef makeString(const std::string& utf8);
std::string toUtf8(CFStringRef string);

// A new dictionary (reference count 1) holding a reference to every key and value.
CFDictionaryRef makeDictionary(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& pairs);

} // namespace toolbox::cf
