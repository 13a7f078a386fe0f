#include "platform/toolbox/decoders/Libav.h"

#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace toolbox::decoders {

namespace {

// The run-time library of the major version the headers describe.
void* openLibrary(const char* name, int major)
{
    const std::string file = std::string("lib") + name + ".so." + std::to_string(major);
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The library's messages (damaged packets, layouts it guesses) are not the program's to print:
// what matters of them the decoders report through their own properties.
void discardLogMessage(void*, int, const char*, va_list) {}

template <typename F> bool bind(void* library, const char* name, F* f)
{
    *f = reinterpret_cast<F>(dlsym(library, name));
    return *f != nullptr;
}

const Libav* load()
{
    static Libav api;
    void* codec = openLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR);
    void* util = openLibrary("avutil", LIBAVUTIL_VERSION_MAJOR);
    if (!codec || !util)
        return nullptr;
    const bool ok = bind(codec, "avcodec_find_decoder", &api.findDecoder) &&
                    bind(codec, "avcodec_alloc_context3", &api.allocContext) &&
                    bind(codec, "avcodec_free_context", &api.freeContext) &&
                    bind(codec, "avcodec_open2", &api.open) &&
                    bind(codec, "avcodec_send_packet", &api.sendPacket) &&
                    bind(codec, "avcodec_receive_frame", &api.receiveFrame) &&
                    bind(codec, "av_packet_alloc", &api.packetAlloc) &&
                    bind(codec, "av_packet_free", &api.packetFree) &&
                    bind(codec, "av_packet_from_data", &api.packetFromData) &&
                    bind(codec, "av_packet_unref", &api.packetUnref) &&
                    bind(util, "av_frame_alloc", &api.frameAlloc) &&
                    bind(util, "av_frame_free", &api.frameFree) &&
                    bind(util, "av_frame_unref", &api.frameUnref) &&
                    bind(util, "av_malloc", &api.malloc) &&
                    bind(util, "av_mallocz", &api.mallocz) &&
                    bind(util, "av_free", &api.free) &&
                    bind(util, "av_channel_layout_channel_from_index", &api.channelFromIndex) &&
                    bind(util, "av_log_set_callback", &api.setLogCallback);
    if (ok)
        api.setLogCallback(discardLogMessage);
    // The libraries stay loaded for the life of the process.
    return ok ? &api : nullptr;
}

} // namespace

const Libav* libav()
{
    static const Libav* api = load();
    return api;
}

} // namespace toolbox::decoders
