#include "core/CAFInfoReader.h"

#include "core/StringUtils.h"
#include "core/TagVocabulary.h"

#include <algorithm>
#include <string>

namespace {

// File text reaches every later stage as UTF-8; a stray byte would make a later strict
// conversion (a chapter title, say) fail, so repair it here.
std::string validUtf8(const uint8_t* begin, const uint8_t* end)
{
    std::string s(begin, end);
    return util::wideToUtf8(util::utf8ToWideLenient(s));
}

} // namespace

TagMap parseCAFInfo(const std::vector<uint8_t>& payload)
{
    TagMap raw;
    if (payload.size() <= 4)
        return raw;
    std::vector<std::string> strings;
    const uint8_t* p = payload.data() + 4;
    const uint8_t* end = payload.data() + payload.size();
    while (p < end) {
        const uint8_t* nul = std::find(p, end, uint8_t(0));
        strings.push_back(validUtf8(p, nul));
        p = nul == end ? end : nul + 1;
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        raw[strings[i]] = strings[i + 1];
    return normalizeTags(raw);
}
