// Output names built from tags: ${key} inserts a tag, ${key&text} inserts text only when the
// tag has a value, ${key|alt} inserts the tag or, without a value, the alternative text.
#pragma once

#include "core/TagMap.h"

#include <string>

// The template expanded against tags: a relative path with '/' between its levels and no
// extension. '\' in the template counts as '/'. Each level is cut to 250 UTF-16 code units and
// to at most 240 UTF-8 bytes, so that a level with an extension still fits a file name.
// Throws "conversion failed" for a tag value that is not UTF-8.
std::wstring formatFileName(const std::wstring& format, const TagMap& tags);

// Expands text from cursor (which it advances) to the end of the text or just past the first
// terminator at this level; terminator 0 means none.
std::wstring expandTemplate(const std::wstring& text, size_t& cursor, const TagMap& tags,
                            wchar_t terminator);

// The text a template key stands for: the tag under the key's canonical name, track and disc
// numbers as at least two digits, characters that cannot stand in a file name replaced by '_';
// empty when there is no such tag.
std::wstring lookupTemplateValue(const std::wstring& key, const TagMap& tags);
