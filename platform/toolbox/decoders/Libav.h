// The decoding library's entry points the AAC decoder uses, loaded on first use: the library
// and the many it depends on cost tens of milliseconds to load, which a run that decodes no AAC
// should not pay. Loading it also silences its log, which would otherwise go to the program's
// standard error.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace toolbox::decoders {

struct Libav {
    decltype(&::avcodec_find_decoder) findDecoder;
    decltype(&::avcodec_alloc_context3) allocContext;
    decltype(&::avcodec_free_context) freeContext;
    decltype(&::avcodec_open2) open;
    decltype(&::avcodec_send_packet) sendPacket;
    decltype(&::avcodec_receive_frame) receiveFrame;
    decltype(&::av_packet_alloc) packetAlloc;
    decltype(&::av_packet_free) packetFree;
    decltype(&::av_packet_from_data) packetFromData;
    decltype(&::av_packet_unref) packetUnref;
    decltype(&::av_frame_alloc) frameAlloc;
    decltype(&::av_frame_free) frameFree;
    decltype(&::av_frame_unref) frameUnref;
    decltype(&::av_malloc) malloc;
    decltype(&::av_mallocz) mallocz;
    decltype(&::av_free) free;
    decltype(&::av_channel_layout_channel_from_index) channelFromIndex;
    decltype(&::av_log_set_callback) setLogCallback;
};

// The loaded library, or nullptr when it (or one of its entry points) cannot be found.
const Libav* libav();

} // namespace toolbox::decoders
