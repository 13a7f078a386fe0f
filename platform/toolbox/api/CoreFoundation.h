// The string and dictionary subset of the CoreFoundation object model that the toolbox interface
// uses: reference-counted immutable strings of UTF-16 code units and ordered dictionaries.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define CF_API __attribute__((visibility("default")))
#else
#define CF_API
#endif

extern "C" {

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef uint16_t UniChar;
typedef uint32_t CFStringEncoding;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

typedef void (*CFDictionaryApplierFunction)(const void* key, const void* value, void* context);

enum : CFStringEncoding {
    kCFStringEncodingUTF8 = 0x08000100,
};

// An immortal string for a C string literal (UTF-8); the same text gives the same object.
CF_API CFStringRef __CFStringMakeConstantString(const char* cStr);

// Releasing null or a constant string does nothing.
CF_API void CFRelease(CFTypeRef cf);
CF_API CFTypeRef CFRetain(CFTypeRef cf);
CF_API CFTypeID CFGetTypeID(CFTypeRef cf);
CF_API CFTypeID CFStringGetTypeID(void);
CF_API CFTypeID CFDictionaryGetTypeID(void);

// Strings from UTF-8 (invalid bytes become U+FFFD); null on other encodings.
CF_API CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                             CFStringEncoding encoding);
CF_API CFIndex CFStringGetLength(CFStringRef theString);
CF_API void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// UTF-8 into a NUL-terminated buffer; false when it does not fit or the encoding is not UTF-8.
CF_API uint8_t CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                  CFStringEncoding encoding);

CF_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
CF_API const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
// Calls applier for every pair, in insertion order.
CF_API void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                                      void* context);

} // extern "C"
