// Late-bound entry points of the audio toolbox library. Each function looks up its namesake in
// the library on first call (loading the library through the run-time search path once) and
// forwards to it, so the program starts without the toolbox and binds to the copy that the
// search path finds after start-up has set it.
#include "platform/system/Module.h"
#include "platform/toolbox/api/AudioToolbox.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace {

// The library stays loaded for the life of the process: its objects may be in use until exit.
const platform::ModuleHandle& toolboxModule()
{
    // The flag lets one thread load the library while others that arrive meanwhile wait for it.
    // The two objects below are held by plain pointers and never deleted, so no destructor runs
    // for them at exit and calls made during shutdown still find the handle.
    static std::once_flag once;
    static platform::ModuleHandle* module = new platform::ModuleHandle;
    static std::string* error = new std::string;
    // The lambda needs no captures because it uses only static variables. When the load fails by
    // returning an empty handle, the attempt still counts as done: it is not repeated, and the
    // text in error is kept for later calls.
    std::call_once(once, [] { *module = platform::loadModule("CoreAudioToolbox.dll", error); });
    // This test stands outside call_once so that each call after a failed load throws with the
    // stored message, not just the one that tried to load.
    if (!*module)
        throw std::runtime_error("CoreAudioToolbox.dll: " + *error);
    // Reading the handle needs no lock, since call_once makes the finished load visible to every
    // thread that passes it.
    return *module;
}

// Returns the address cached in slot, or looks it up and caches it. Null in the slot means not yet
// resolved. Two threads may both find it null and look up the same name; they store the same
// address, so the race does no harm and no lock is needed.
void* resolve(std::atomic<void*>& slot, const char* name)
{
    // Once the slot is filled, this load is the whole cost of resolving; neither the module nor
    // the name is touched again. It pairs with the release store below.
    void* address = slot.load(std::memory_order_acquire);
    if (!address) {
        address = platform::moduleSymbol(toolboxModule(), name);
        // Thrown before the store, so the slot stays null and the next call looks the name up
        // again. A library without one of the functions therefore fails only when that function is
        // called, not at load time.
        if (!address)
            throw std::runtime_error(std::string("CoreAudioToolbox.dll: missing entry point ") + name);
        slot.store(address, std::memory_order_release);
    }
    return address;
}

} // namespace

// Defines one forwarding function. Each expansion has its own static slot, so functions are
// resolved independently. params serves both as the parameter list and in the pointer type, and
// args is the matching call list; both carry their own parentheses, which lets their commas pass
// through the macro. For AudioFileClose, the address is cast to OSStatus(*)(AudioFileID a) and
// called with (a). The return also works for void functions, as C++ allows returning a void
// expression. A failed load or lookup reaches the caller as std::runtime_error, not as an
// OSStatus.
#define IMPORT(ret, name, params, args)                                                          \
    extern "C" ret name params                                                                   \
    {                                                                                            \
        static std::atomic<void*> slot{nullptr};                                                 \
        using Fn = ret(*) params;                                                                \
        return reinterpret_cast<Fn>(resolve(slot, #name)) args;                                  \
    }

// In each entry the name must be spelled exactly as the library exports it, because it becomes the
// lookup string. The cast hides any mismatch between the types given here and the library's real
// signature, so they have to agree with the API. args must repeat the parameters in order; a swap
// of two convertible types would compile. Functions without parameters use (void) and (). The CF
// functions at the end are looked up in the same module as the audio ones, so objects are created,
// retained and released by one library.
IMPORT(OSStatus, AudioConverterNew,
       (const AudioStreamBasicDescription* a, const AudioStreamBasicDescription* b,
        AudioConverterRef* c),
       (a, b, c))
IMPORT(OSStatus, AudioConverterDispose, (AudioConverterRef a), (a))
IMPORT(OSStatus, AudioConverterReset, (AudioConverterRef a), (a))
IMPORT(OSStatus, AudioConverterGetPropertyInfo,
       (AudioConverterRef a, AudioConverterPropertyID b, UInt32* c, Boolean* d), (a, b, c, d))
IMPORT(OSStatus, AudioConverterGetProperty,
       (AudioConverterRef a, AudioConverterPropertyID b, UInt32* c, void* d), (a, b, c, d))
IMPORT(OSStatus, AudioConverterSetProperty,
       (AudioConverterRef a, AudioConverterPropertyID b, UInt32 c, const void* d), (a, b, c, d))
IMPORT(OSStatus, AudioConverterFillComplexBuffer,
       (AudioConverterRef a, AudioConverterComplexInputDataProc b, void* c, UInt32* d,
        AudioBufferList* e, AudioStreamPacketDescription* f),
       (a, b, c, d, e, f))
IMPORT(AudioComponent, AudioComponentFindNext,
       (AudioComponent a, const AudioComponentDescription* b), (a, b))
IMPORT(OSStatus, AudioComponentInstanceNew, (AudioComponent a, AudioComponentInstance* b), (a, b))
IMPORT(OSStatus, AudioComponentInstanceDispose, (AudioComponentInstance a), (a))
IMPORT(OSStatus, AudioComponentGetVersion, (AudioComponent a, UInt32* b), (a, b))
IMPORT(OSStatus, AudioComponentGetDescription,
       (AudioComponent a, AudioComponentDescription* b), (a, b))
IMPORT(OSStatus, AudioComponentCopyName, (AudioComponent a, CFStringRef* b), (a, b))
IMPORT(UInt32, AudioComponentCount, (const AudioComponentDescription* a), (a))
IMPORT(AudioComponent, AudioComponentRegister,
       (const AudioComponentDescription* a, CFStringRef b, UInt32 c,
        AudioComponentFactoryFunction d),
       (a, b, c, d))
IMPORT(OSStatus, AudioCodecGetPropertyInfo,
       (AudioCodec a, AudioCodecPropertyID b, UInt32* c, Boolean* d), (a, b, c, d))
IMPORT(OSStatus, AudioCodecGetProperty, (AudioCodec a, AudioCodecPropertyID b, UInt32* c, void* d),
       (a, b, c, d))
IMPORT(OSStatus, AudioCodecSetProperty,
       (AudioCodec a, AudioCodecPropertyID b, UInt32 c, const void* d), (a, b, c, d))
IMPORT(OSStatus, AudioFormatGetPropertyInfo,
       (AudioFormatPropertyID a, UInt32 b, const void* c, UInt32* d), (a, b, c, d))
IMPORT(OSStatus, AudioFormatGetProperty,
       (AudioFormatPropertyID a, UInt32 b, const void* c, UInt32* d, void* e), (a, b, c, d, e))
IMPORT(OSStatus, AudioFileOpenWithCallbacks,
       (void* a, AudioFile_ReadProc b, AudioFile_WriteProc c, AudioFile_GetSizeProc d,
        AudioFile_SetSizeProc e, AudioFileTypeID f, AudioFileID* g),
       (a, b, c, d, e, f, g))
IMPORT(OSStatus, AudioFileClose, (AudioFileID a), (a))
IMPORT(OSStatus, AudioFileGetPropertyInfo,
       (AudioFileID a, AudioFilePropertyID b, UInt32* c, UInt32* d), (a, b, c, d))
IMPORT(OSStatus, AudioFileGetProperty, (AudioFileID a, AudioFilePropertyID b, UInt32* c, void* d),
       (a, b, c, d))
IMPORT(OSStatus, AudioFileGetUserDataSize, (AudioFileID a, UInt32 b, UInt32 c, UInt32* d),
       (a, b, c, d))
IMPORT(OSStatus, AudioFileGetUserData, (AudioFileID a, UInt32 b, UInt32 c, UInt32* d, void* e),
       (a, b, c, d, e))
IMPORT(OSStatus, ExtAudioFileWrapAudioFileID, (AudioFileID a, Boolean b, ExtAudioFileRef* c),
       (a, b, c))
IMPORT(OSStatus, ExtAudioFileDispose, (ExtAudioFileRef a), (a))
IMPORT(OSStatus, ExtAudioFileSetProperty,
       (ExtAudioFileRef a, ExtAudioFilePropertyID b, UInt32 c, const void* d), (a, b, c, d))
IMPORT(OSStatus, ExtAudioFileGetProperty,
       (ExtAudioFileRef a, ExtAudioFilePropertyID b, UInt32* c, void* d), (a, b, c, d))
IMPORT(OSStatus, ExtAudioFileRead, (ExtAudioFileRef a, UInt32* b, AudioBufferList* c), (a, b, c))
IMPORT(OSStatus, ExtAudioFileSeek, (ExtAudioFileRef a, SInt64 b), (a, b))
IMPORT(OSStatus, ExtAudioFileTell, (ExtAudioFileRef a, SInt64* b), (a, b))

IMPORT(CFStringRef, __CFStringMakeConstantString, (const char* a), (a))
IMPORT(void, CFRelease, (CFTypeRef a), (a))
IMPORT(CFTypeRef, CFRetain, (CFTypeRef a), (a))
IMPORT(CFTypeID, CFGetTypeID, (CFTypeRef a), (a))
IMPORT(CFTypeID, CFStringGetTypeID, (void), ())
IMPORT(CFTypeID, CFDictionaryGetTypeID, (void), ())
IMPORT(CFStringRef, CFStringCreateWithCString, (CFAllocatorRef a, const char* b, CFStringEncoding c),
       (a, b, c))
IMPORT(CFIndex, CFStringGetLength, (CFStringRef a), (a))
IMPORT(void, CFStringGetCharacters, (CFStringRef a, CFRange b, UniChar* c), (a, b, c))
IMPORT(uint8_t, CFStringGetCString, (CFStringRef a, char* b, CFIndex c, CFStringEncoding d),
       (a, b, c, d))
IMPORT(CFIndex, CFDictionaryGetCount, (CFDictionaryRef a), (a))
IMPORT(const void*, CFDictionaryGetValue, (CFDictionaryRef a, const void* b), (a, b))
IMPORT(void, CFDictionaryApplyFunction,
       (CFDictionaryRef a, CFDictionaryApplierFunction b, void* c), (a, b, c))
