// The decoder libraries loaded at run time. One process-wide object per library binds its entry
// points; m_dl empty means the library is absent (or lacks an entry point) and the readers that
// need it refuse their input. The library headers are used for the signatures only: nothing here
// links against them.
#pragma once

#include "platform/system/Module.h"
#include "platform/tak/TakDecoderApi.h"

#include <FLAC/stream_decoder.h>
#include <sndfile.h>
#include <wavpack/wavpack.h>

#include <cstdint>
#include <string>
#include <vector>

using ModuleNames = std::vector<std::string>;

class LibSndfileModule {
public:
    static LibSndfileModule& instance();
    // Tries the names in order until one library binds every entry point.
    explicit LibSndfileModule(const ModuleNames& names);
    void load(const std::string& name);
    bool loaded() const { return bool(m_dl); }

    platform::ModuleHandle m_dl;
    decltype(&::sf_version_string) version_string = nullptr;
    decltype(&::sf_open_virtual) open_virtual = nullptr;
    decltype(&::sf_close) close = nullptr;
    decltype(&::sf_strerror) strerror = nullptr;
    decltype(&::sf_command) command = nullptr;
    decltype(&::sf_seek) seek = nullptr;
    decltype(&::sf_readf_int) readf_int = nullptr;
    decltype(&::sf_readf_float) readf_float = nullptr;
    decltype(&::sf_readf_double) readf_double = nullptr;
};

class FLACModule {
public:
    static FLACModule& instance();
    explicit FLACModule(const ModuleNames& names);
    void load(const std::string& name);
    bool loaded() const { return bool(m_dl); }

    platform::ModuleHandle m_dl;
    const char* VERSION_STRING = nullptr; // the text the library's exported pointer names
    decltype(&::FLAC__stream_decoder_new) stream_decoder_new = nullptr;
    decltype(&::FLAC__stream_decoder_finish) stream_decoder_finish = nullptr;
    decltype(&::FLAC__stream_decoder_delete) stream_decoder_delete = nullptr;
    decltype(&::FLAC__stream_decoder_init_stream) stream_decoder_init_stream = nullptr;
    decltype(&::FLAC__stream_decoder_init_ogg_stream) stream_decoder_init_ogg_stream = nullptr;
    decltype(&::FLAC__stream_decoder_set_metadata_respond) stream_decoder_set_metadata_respond = nullptr;
    decltype(&::FLAC__stream_decoder_process_until_end_of_metadata)
        stream_decoder_process_until_end_of_metadata = nullptr;
    decltype(&::FLAC__stream_decoder_get_state) stream_decoder_get_state = nullptr;
    decltype(&::FLAC__stream_decoder_process_single) stream_decoder_process_single = nullptr;
    decltype(&::FLAC__stream_decoder_seek_absolute) stream_decoder_seek_absolute = nullptr;
    decltype(&::FLAC__stream_decoder_get_decode_position) stream_decoder_get_decode_position = nullptr;
    decltype(&::FLAC__stream_decoder_reset) stream_decoder_reset = nullptr;
    decltype(&::FLAC__stream_decoder_flush) stream_decoder_flush = nullptr; // optional
};

class WavpackModule {
public:
    static WavpackModule& instance();
    explicit WavpackModule(const ModuleNames& names);
    // True when the library loaded with every required entry point.
    bool load(const std::string& name);
    bool loaded() const { return bool(m_dl); }

    platform::ModuleHandle m_dl;
    decltype(&::WavpackGetLibraryVersionString) GetLibraryVersionString = nullptr;
    decltype(&::WavpackOpenFileInputEx) OpenFileInputEx = nullptr;
    decltype(&::WavpackOpenFileInputEx64) OpenFileInputEx64 = nullptr; // optional
    decltype(&::WavpackCloseFile) CloseFile = nullptr;
    decltype(&::WavpackGetBitsPerSample) GetBitsPerSample = nullptr;
    decltype(&::WavpackGetChannelMask) GetChannelMask = nullptr;
    decltype(&::WavpackGetMode) GetMode = nullptr;
    decltype(&::WavpackGetNumChannels) GetNumChannels = nullptr;
    decltype(&::WavpackGetNumErrors) GetNumErrors = nullptr; // optional
    decltype(&::WavpackGetNumSamples) GetNumSamples = nullptr;
    decltype(&::WavpackGetNumSamples64) GetNumSamples64 = nullptr; // optional
    decltype(&::WavpackGetNumTagItems) GetNumTagItems = nullptr;
    decltype(&::WavpackGetNumBinaryTagItems) GetNumBinaryTagItems = nullptr;
    decltype(&::WavpackGetSampleIndex) GetSampleIndex = nullptr;
    decltype(&::WavpackGetSampleIndex64) GetSampleIndex64 = nullptr; // optional
    decltype(&::WavpackGetSampleRate) GetSampleRate = nullptr;
    decltype(&::WavpackGetTagItem) GetTagItem = nullptr;
    decltype(&::WavpackGetBinaryTagItem) GetBinaryTagItem = nullptr;
    decltype(&::WavpackGetTagItemIndexed) GetTagItemIndexed = nullptr;
    decltype(&::WavpackGetBinaryTagItemIndexed) GetBinaryTagItemIndexed = nullptr;
    decltype(&::WavpackGetWrapperLocation) GetWrapperLocation = nullptr;
    decltype(&::WavpackSeekSample) SeekSample = nullptr;
    decltype(&::WavpackSeekSample64) SeekSample64 = nullptr; // optional
    decltype(&::WavpackUnpackSamples) UnpackSamples = nullptr;
};

class TakModule {
public:
    static TakModule& instance();
    explicit TakModule(const ModuleNames& names);
    bool loaded() const { return bool(m_dl); }
    // Why TAK files cannot be read, for the refusal of one: where the library was looked for, or
    // that the one found is of a version this program cannot use. Empty when it can be used.
    std::string unavailableReason() const;

    platform::ModuleHandle m_dl;
    bool compatible = false; // the library's version fits this program
    decltype(&::tak_GetLibraryVersion) GetLibraryVersion = nullptr;
    decltype(&::tak_SSD_Create_FromStream) SSD_Create_FromStream = nullptr;
    decltype(&::tak_SSD_Destroy) SSD_Destroy = nullptr;
    decltype(&::tak_SSD_GetStreamInfo) SSD_GetStreamInfo = nullptr;
    decltype(&::tak_SSD_GetStreamInfo_V22) SSD_GetStreamInfo_V22 = nullptr; // optional
    decltype(&::tak_SSD_Seek) SSD_Seek = nullptr;
    decltype(&::tak_SSD_ReadAudio) SSD_ReadAudio = nullptr;
    decltype(&::tak_SSD_GetReadPos) SSD_GetReadPos = nullptr;
};

// The script host's C interface; its values and clips stay opaque here.
namespace avs {
struct ScriptEnvironment;
struct Clip;
struct VideoInfo;
struct Value {
    short type;
    short array_size;
    union {
        void* clip;
        char boolean;
        int integer;
        float floating_pt;
        const char* string;
        const Value* array;
        int64_t longlong;
    } d;
};
} // namespace avs

class AvisynthModule {
public:
    static AvisynthModule& instance();
    explicit AvisynthModule(const ModuleNames& names);
    bool loaded() const { return bool(m_dl); }

    platform::ModuleHandle m_dl;
    avs::ScriptEnvironment* (*create_script_environment)(int version) = nullptr;
    void (*delete_script_environment)(avs::ScriptEnvironment* env) = nullptr;
    int (*get_audio)(avs::Clip* clip, void* buf, int64_t start, int64_t count) = nullptr;
    const char* (*get_error)(avs::ScriptEnvironment* env) = nullptr;
    const avs::VideoInfo* (*get_video_info)(avs::Clip* clip) = nullptr;
    avs::Value (*invoke)(avs::ScriptEnvironment* env, const char* name, avs::Value args,
                         const char** argNames) = nullptr;
    void (*release_clip)(avs::Clip* clip) = nullptr;
    void (*release_value)(avs::Value value) = nullptr;
    avs::Clip* (*take_clip)(avs::Value value, avs::ScriptEnvironment* env) = nullptr;
};
