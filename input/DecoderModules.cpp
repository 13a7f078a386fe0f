/*
 * Binds the entry points of five decoder libraries at run time. Each instance() builds one
 * process-wide object from a fixed list of library names; the constructor passes the names in
 * order to bindModule(), whose callback fills the object's function pointers and whose result
 * becomes m_dl. That handle is the one sign of success, so callers ask loaded() before using a
 * pointer, and entry points bound as optional need a null test of their own even then. TAK also
 * has a version check and a text that explains a refusal.
 */
#include "input/DecoderModules.h"

#include "platform/system/LibraryNames.h"
#include "platform/system/LibrarySearchPath.h"

namespace {

using platform::EntryPoints;
using platform::ModuleHandle;

// Loads one library by name and binds it; an empty handle when it is absent or lacks a
// required entry point (the library is released again then).
ModuleHandle bindModule(const std::string& name, const std::function<void(const EntryPoints&)>& bind)
{
    // The list holds a single name, so trying alternatives is left to the constructors. The
    // callback writes straight into the module object that the caller's lambda captured.
    return platform::loadFirstModule({name.c_str()}, [&](const ModuleHandle& dl) { bind(EntryPoints(dl)); });
}

} // namespace

// The function-local static is built on the first call, and C++ runs that once even when threads
// race for it. The names are tried from left to right, so their order is a preference.
LibSndfileModule& LibSndfileModule::instance()
{
    static LibSndfileModule module({"sndfile.dll", "libsndfile.dll", "libsndfile-1.dll"});
    return module;
}

// The test stands before load() because load() overwrites m_dl: one more turn after a success
// would replace a good handle, with an empty one if the next name is absent.
LibSndfileModule::LibSndfileModule(const ModuleNames& names)
{
    for (const std::string& name : names) {
        if (loaded())
            break;
        load(name);
    }
}

// Assigns m_dl whatever the outcome, so a failed call leaves the object unloaded. All nine symbols
// are required: a library lacking one is passed over as if absent.
void LibSndfileModule::load(const std::string& name)
{
    m_dl = bindModule(name, [this](const EntryPoints& e) {
        e.required(version_string, "sf_version_string");
        e.required(open_virtual, "sf_open_virtual");
        e.required(close, "sf_close");
        e.required(strerror, "sf_strerror");
        e.required(command, "sf_command");
        e.required(seek, "sf_seek");
        e.required(readf_int, "sf_readf_int");
        e.required(readf_float, "sf_readf_float");
        e.required(readf_double, "sf_readf_double");
    });
}

FLACModule& FLACModule::instance()
{
    static FLACModule module({"libFLAC_dynamic.dll", "libFLAC.dll", "libFLAC-8.dll"});
    return module;
}

FLACModule::FLACModule(const ModuleNames& names)
{
    for (const std::string& name : names) {
        if (loaded())
            break;
        load(name);
    }
}

void FLACModule::load(const std::string& name)
{
    m_dl = bindModule(name, [this](const EntryPoints& e) {
        // The symbol is a variable holding a pointer to text, not a function, so binding yields
        // the variable's address and one dereference gives the text. The text belongs to the
        // library and lasts only while m_dl keeps it loaded.
        const char* const* version = nullptr;
        e.required(version, "FLAC__VERSION_STRING");
        VERSION_STRING = *version;
        e.required(stream_decoder_new, "FLAC__stream_decoder_new");
        e.required(stream_decoder_finish, "FLAC__stream_decoder_finish");
        e.required(stream_decoder_delete, "FLAC__stream_decoder_delete");
        e.required(stream_decoder_init_stream, "FLAC__stream_decoder_init_stream");
        e.required(stream_decoder_init_ogg_stream, "FLAC__stream_decoder_init_ogg_stream");
        e.required(stream_decoder_set_metadata_respond, "FLAC__stream_decoder_set_metadata_respond");
        e.required(stream_decoder_process_until_end_of_metadata,
                   "FLAC__stream_decoder_process_until_end_of_metadata");
        e.required(stream_decoder_get_state, "FLAC__stream_decoder_get_state");
        e.required(stream_decoder_process_single, "FLAC__stream_decoder_process_single");
        e.required(stream_decoder_seek_absolute, "FLAC__stream_decoder_seek_absolute");
        e.required(stream_decoder_get_decode_position, "FLAC__stream_decoder_get_decode_position");
        e.required(stream_decoder_reset, "FLAC__stream_decoder_reset");
        e.optional(stream_decoder_flush, "FLAC__stream_decoder_flush");
    });
}

WavpackModule& WavpackModule::instance()
{
    static WavpackModule module({"wavpackdll.dll", "libwavpack-1.dll"});
    return module;
}

WavpackModule::WavpackModule(const ModuleNames& names)
{
    for (const std::string& name : names)
        if (load(name))
            break;
}

// Each 64-bit variant is optional beside a required plain counterpart, so a library without them
// still loads and a caller can fall back on the plain call when the pointer is null. GetNumErrors
// is optional with no counterpart.
bool WavpackModule::load(const std::string& name)
{
    m_dl = bindModule(name, [this](const EntryPoints& e) {
        e.required(GetLibraryVersionString, "WavpackGetLibraryVersionString");
        e.required(OpenFileInputEx, "WavpackOpenFileInputEx");
        e.optional(OpenFileInputEx64, "WavpackOpenFileInputEx64");
        e.required(CloseFile, "WavpackCloseFile");
        e.required(GetBitsPerSample, "WavpackGetBitsPerSample");
        e.required(GetChannelMask, "WavpackGetChannelMask");
        e.required(GetMode, "WavpackGetMode");
        e.required(GetNumChannels, "WavpackGetNumChannels");
        e.optional(GetNumErrors, "WavpackGetNumErrors");
        e.required(GetNumSamples, "WavpackGetNumSamples");
        e.optional(GetNumSamples64, "WavpackGetNumSamples64");
        e.required(GetNumTagItems, "WavpackGetNumTagItems");
        e.required(GetNumBinaryTagItems, "WavpackGetNumBinaryTagItems");
        e.required(GetSampleIndex, "WavpackGetSampleIndex");
        e.optional(GetSampleIndex64, "WavpackGetSampleIndex64");
        e.required(GetSampleRate, "WavpackGetSampleRate");
        e.required(GetTagItem, "WavpackGetTagItem");
        e.required(GetBinaryTagItem, "WavpackGetBinaryTagItem");
        e.required(GetTagItemIndexed, "WavpackGetTagItemIndexed");
        e.required(GetBinaryTagItemIndexed, "WavpackGetBinaryTagItemIndexed");
        e.required(GetWrapperLocation, "WavpackGetWrapperLocation");
        e.required(SeekSample, "WavpackSeekSample");
        e.optional(SeekSample64, "WavpackSeekSample64");
        e.required(UnpackSamples, "WavpackUnpackSamples");
    });
    return loaded();
}

TakModule& TakModule::instance()
{
    static TakModule module({"tak_deco_lib.dll"});
    return module;
}

// Takes the first name that binds, then judges its version. The loop ends there even when the
// version does not fit, so loaded() can be true while compatible is false.
TakModule::TakModule(const ModuleNames& names)
{
    for (const std::string& name : names) {
        m_dl = bindModule(name, [this](const EntryPoints& e) {
            e.required(GetLibraryVersion, "tak_GetLibraryVersion");
            e.required(SSD_Create_FromStream, "tak_SSD_Create_FromStream");
            e.required(SSD_Destroy, "tak_SSD_Destroy");
            e.required(SSD_GetStreamInfo, "tak_SSD_GetStreamInfo");
            e.optional(SSD_GetStreamInfo_V22, "tak_SSD_GetStreamInfo_V22");
            e.required(SSD_Seek, "tak_SSD_Seek");
            e.required(SSD_ReadAudio, "tak_SSD_ReadAudio");
            e.required(SSD_GetReadPos, "tak_SSD_GetReadPos");
        });
        if (loaded()) {
            int32_t version = 0, oldest = 0;
            GetLibraryVersion(&version, &oldest);
            // Both bounds must hold: version 0x20303 with oldest 0x20200 passes, version 0x20301
            // fails the first test, and oldest 0x20303 fails the second.
            compatible = version >= 0x20302 && oldest < 0x20303;
            break;
        }
    }
}

std::string TakModule::unavailableReason() const
{
    if (loaded())
        return compatible ? std::string()
                          : "the TAK library " + platform::moduleFilePath(m_dl) + " is of a version this program cannot use";
    // Puts a comma between entries but none before the first: parts a and b give "a, b", and no
    // parts give an empty text.
    auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : ", ") + part;
        return text;
    };
    // An empty folder list drops the ", then " as well, so the sentence goes straight on to the
    // loader's path.
    std::string folders = joined(platform::librarySearchFolders());
    return "the TAK library (" + joined(platform::linuxLibraryNames("tak_deco_lib.dll")) + ") was looked for in " +
           (folders.empty() ? std::string() : folders + ", then ") + "on the system loader's path";
}

AvisynthModule& AvisynthModule::instance()
{
    static AvisynthModule module({"avisynth.dll"});
    return module;
}

// Every entry point is required here, so once loaded() holds no pointer needs a null test.
AvisynthModule::AvisynthModule(const ModuleNames& names)
{
    for (const std::string& name : names) {
        m_dl = bindModule(name, [this](const EntryPoints& e) {
            e.required(create_script_environment, "avs_create_script_environment");
            e.required(delete_script_environment, "avs_delete_script_environment");
            e.required(get_audio, "avs_get_audio");
            e.required(get_error, "avs_get_error");
            e.required(get_video_info, "avs_get_video_info");
            e.required(invoke, "avs_invoke");
            e.required(release_clip, "avs_release_clip");
            e.required(release_value, "avs_release_value");
            e.required(take_clip, "avs_take_clip");
        });
        if (loaded())
            break;
    }
}
