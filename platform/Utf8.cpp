/*
 * Converts between UTF-8 and wide strings that hold one code point per element. decode() takes the
 * length from the lead byte, gathers the continuation bytes and then checks the value; for
 * ill-formed input the policy decides what happens. encode() goes the other way and, with
 * unescapeBytes, turns the escapes made by Invalid::EscapeBytes back into their bytes.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace platform::utf8 {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Length of the sequence announced by a lead byte, 0 for bytes that cannot lead.
inline unsigned sequenceLength(uint8_t b)
{
    if (b < 0x80) return 1;
    // C0 and C1 are left out because they could only begin overlong forms of values below 0x80.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

} // namespace

bool decode(const char* data, size_t size, std::wstring& out, Invalid policy)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    const uint8_t* end = p + size;
    // A sequence never yields more characters than it has bytes, so size is enough room for the
    // whole input.
    out.reserve(out.size() + size);
    while (p < end) {
        uint8_t b = *p;
        if (b < 0x80) {
            out.push_back(wchar_t(b));
            ++p;
            continue;
        }
        unsigned len = sequenceLength(b);
        // The remaining length is tested before any p[i] is read, so a sequence cut off by the end
        // of the input is ill-formed and nothing past end is touched.
        bool ok = len != 0 && size_t(end - p) >= len;
        uint32_t cp = 0;
        if (ok) {
            cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
            for (unsigned i = 1; i < len; ++i) {
                if ((p[i] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                // For E2 82 AC the lead byte gives 2, the next byte makes it 0x82, and the last
                // makes it 0x20AC.
                cp = (cp << 6) | (p[i] & 0x3F);
            }
        }
        if (ok) {
            // Overlong forms, surrogates and values beyond Unicode are ill-formed.
            if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                ok = false;
        }
        if (ok) {
            out.push_back(wchar_t(cp));
            p += len;
            continue;
        }
        switch (policy) {
        case Invalid::Fail:
            return false;
        case Invalid::Replace:
            out.push_back(kReplacement);
            break;
        case Invalid::EscapeBytes:
            // Bytes below 0x80 were handled above, so the escape falls in U+DC80 to U+DCFF.
            // Encoded surrogates are rejected as ill-formed, so real text cannot produce the same
            // values.
            out.push_back(wchar_t(0xDC00 + b));
            break;
        }
        // Only one byte is given up, so valid text right behind it survives: E2 41 under Replace
        // gives U+FFFD and then "A".
        ++p;
    }
    return true;
}

void encode(const wchar_t* data, size_t size, std::string& out, bool unescapeBytes)
{
    out.reserve(out.size() + size);
    for (size_t i = 0; i < size; ++i) {
        uint32_t c = uint32_t(data[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (unescapeBytes && c >= 0xDC80 && c <= 0xDCFF) {
                out.push_back(char(c - 0xDC00));
                continue;
            }
            c = kReplacement;
        } else if (c > 0x10FFFF) {
            c = kReplacement;
        }
        if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

} // namespace platform::utf8
