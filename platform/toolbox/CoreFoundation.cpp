/*
 * Implements reference-counted strings and dictionaries behind CFStringRef and CFDictionaryRef. A
 * reference is a pointer to a common base object whose type tag is checked before a string or
 * dictionary is used, so null or the wrong type gives an empty result. Strings are stored as
 * UTF-16 and converted from and to UTF-8 at the edges. New objects start with one reference; the
 * last CFRelease deletes the object, and a dictionary then releases its keys and values. Interned
 * constants are exempt from counting and live until the process ends.
 */
#include "platform/toolbox/CoreFoundationObjects.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The tags kept in each object and returned by CFGetTypeID; 0 is what that call returns for null.
enum : CFTypeID { kStringType = 7, kDictionaryType = 18 };

// References must be made from an Object pointer, as makeString and makeDictionary do, because
// object() casts the untyped pointer straight back to Object.
struct Object {
    CFTypeID type;
    std::atomic<long> references{1};
    // Set while the interning lock is held and before the reference is handed out, and only read
    // afterwards, so it need not be atomic.
    bool immortal = false;
    explicit Object(CFTypeID t) : type(t) {}
    // Virtual because CFRelease deletes strings and dictionaries through the base pointer.
    virtual ~Object() = default;
};

struct String final : Object {
    std::u16string units;
    String() : Object(kStringType) {}
};

struct Dictionary final : Object {
    std::vector<std::pair<CFTypeRef, CFTypeRef>> pairs;
    Dictionary() : Object(kDictionaryType) {}
    // Gives back the references that makeDictionary took.
    ~Dictionary() override
    {
        for (auto& [k, v] : pairs) {
            CFRelease(k);
            CFRelease(v);
        }
    }
};

const Object* object(CFTypeRef ref) { return static_cast<const Object*>(ref); }
const String* asString(CFTypeRef ref)
{
    return ref && object(ref)->type == kStringType ? static_cast<const String*>(object(ref)) : nullptr;
}
const Dictionary* asDictionary(CFTypeRef ref)
{
    return ref && object(ref)->type == kDictionaryType ? static_cast<const Dictionary*>(object(ref)) : nullptr;
}

// Decodes one sequence per pass; a malformed one becomes a single U+FFFD, and decoding resumes
// after the bytes it used.
std::u16string decodeUtf8(const unsigned char* s, size_t n)
{
    std::u16string out;
    // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xF5) {
            // The lead byte tells how many continuation bytes follow. Bytes that cannot start a
            // sequence (0x80 to 0xC1, and 0xF5 up) do not get here and are replaced one at a time.
            size_t need = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            // Keeps the payload bits of the lead byte. For E2 82 AC, need is 2, the mask is 0x0F
            // and v starts at 2; the loop makes it 0x82 and then 0x20AC, the euro sign.
            char32_t v = c & (0x3F >> need);
            size_t k = 1;
            for (; k <= need && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
                v = (v << 6) | (s[i + k] & 0x3F);
            if (k == need + 1) {
                // Rejects values written in more bytes than necessary: E0 80 80 would decode to 0.
                // Two-byte cases are already excluded by the lead byte test. Surrogates and values
                // above 0x10FFFF are refused next.
                bool overlong = (need == 2 && v < 0x800) || (need == 3 && v < 0x10000);
                if (!overlong && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
                    cp = v;
                    len = k;
                } else {
                    len = k;
                }
            } else {
                // Cut short: the byte that broke the sequence is not consumed. E2 82 41 gives
                // U+FFFD and then the letter A.
                len = k;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string encodeUtf8(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // Joins a high and a low surrogate, the increment of i skipping the low one. D83D DE00
        // becomes 0x1F600 again, while a surrogate without its partner becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool sameString(CFTypeRef a, CFTypeRef b)
{
    const String* x = asString(a);
    const String* y = asString(b);
    // Strings are equal by content, so a key built at run time finds one made from a constant;
    // other objects match by identity.
    return x && y ? x->units == y->units : a == b;
}

} // namespace

namespace toolbox::cf {

CFStringRef makeString(const std::string& utf8)
{
    auto* s = new String;
    s->units = decodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    return reinterpret_cast<CFStringRef>(static_cast<Object*>(s));
}

std::string toUtf8(CFStringRef string)
{
    const String* s = asString(string);
    return s ? encodeUtf8(s->units) : std::string();
}

CFDictionaryRef makeDictionary(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& pairs)
{
    auto* d = new Dictionary;
    for (auto& [k, v] : pairs)
        d->pairs.emplace_back(CFRetain(k), CFRetain(v));
    return reinterpret_cast<CFDictionaryRef>(static_cast<Object*>(d));
}

} // namespace toolbox::cf

extern "C" {

CFStringRef __CFStringMakeConstantString(const char* cStr)
{
    if (!cStr)
        return nullptr;
    static std::mutex mutex;
    // Keyed by the text, so equal constants share one reference wherever they come from.
    static auto* interned = new std::map<std::string, CFStringRef>;  // never freed
    std::lock_guard lock(mutex);
    auto it = interned->find(cStr);
    if (it != interned->end())
        return it->second;
    CFStringRef s = toolbox::cf::makeString(cStr);
    const_cast<Object*>(object(s))->immortal = true;
    interned->emplace(cStr, s);
    return s;
}

void CFRelease(CFTypeRef cf)
{
    if (!cf)
        return;
    auto* o = const_cast<Object*>(object(cf));
    if (o->immortal)
        return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier use of the object visible before it
    // is deleted.
    if (o->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete o;
}

CFTypeRef CFRetain(CFTypeRef cf)
{
    // Relaxed order is enough, since the caller already holds a reference that keeps the object
    // alive.
    if (cf && !object(cf)->immortal)
        const_cast<Object*>(object(cf))->references.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? object(cf)->type : 0; }
CFTypeID CFStringGetTypeID(void) { return kStringType; }
CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryType; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding)
{
    if (!cStr || encoding != kCFStringEncodingUTF8)
        return nullptr;
    return toolbox::cf::makeString(cStr);
}

CFIndex CFStringGetLength(CFStringRef string)
{
    const String* s = asString(string);
    // Counts UTF-16 units, so a character outside the basic plane counts as 2.
    return s ? CFIndex(s->units.size()) : 0;
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer)
{
    const String* s = asString(string);
    // Negative values are ruled out before the casts to size_t. A range beyond the string copies
    // nothing and leaves the buffer untouched.
    if (!s || !buffer || range.location < 0 || range.length < 0 ||
        size_t(range.location) + size_t(range.length) > s->units.size())
        return;
    std::memcpy(buffer, s->units.data() + range.location, size_t(range.length) * sizeof(UniChar));
}

uint8_t CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (!asString(string) || !buffer || bufferSize <= 0 || encoding != kCFStringEncodingUTF8)
        return 0;
    std::string text = toolbox::cf::toUtf8(string);
    // The terminating zero must fit as well: 5 bytes of text need a buffer of 6. Text that does
    // not fit is refused, not truncated.
    if (CFIndex(text.size()) + 1 > bufferSize)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict)
{
    const Dictionary* d = asDictionary(dict);
    return d ? CFIndex(d->pairs.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key)
{
    const Dictionary* d = asDictionary(dict);
    if (!d)
        return nullptr;
    // A linear search in insertion order, so the first of several equal keys wins. The value is
    // returned without a new reference and must be retained to outlive the dictionary.
    for (auto& [k, v] : d->pairs)
        if (sameString(k, key))
            return v;
    return nullptr;
}

void CFDictionaryApplyFunction(CFDictionaryRef dict, CFDictionaryApplierFunction applier, void* context)
{
    const Dictionary* d = asDictionary(dict);
    if (!d || !applier)
        return;
    for (auto& [k, v] : d->pairs)
        applier(k, v, context);
}

} // extern "C"
