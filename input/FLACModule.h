// libFLAC, loaded at run time when it is present. Every entry point the readers use is looked
// up once; a library that lacks one is not used at all.
#pragma once

#include "platform/system/Module.h"

#include <FLAC/stream_decoder.h>

class FLACModule {
public:
    static FLACModule& instance();

    bool loaded() const { return bool(m_dl); }

    platform::ModuleHandle m_dl;
    decltype(&FLAC__stream_decoder_new) stream_decoder_new = nullptr;
    decltype(&FLAC__stream_decoder_finish) stream_decoder_finish = nullptr;
    decltype(&FLAC__stream_decoder_delete) stream_decoder_delete = nullptr;
    decltype(&FLAC__stream_decoder_init_stream) stream_decoder_init_stream = nullptr;
    decltype(&FLAC__stream_decoder_init_ogg_stream) stream_decoder_init_ogg_stream = nullptr;
    decltype(&FLAC__stream_decoder_set_metadata_respond) stream_decoder_set_metadata_respond = nullptr;
    decltype(&FLAC__stream_decoder_process_until_end_of_metadata) stream_decoder_process_until_end_of_metadata =
        nullptr;
    decltype(&FLAC__stream_decoder_get_state) stream_decoder_get_state = nullptr;
    decltype(&FLAC__stream_decoder_process_single) stream_decoder_process_single = nullptr;
    decltype(&FLAC__stream_decoder_seek_absolute) stream_decoder_seek_absolute = nullptr;
    decltype(&FLAC__stream_decoder_get_decode_position) stream_decoder_get_decode_position = nullptr;
    decltype(&FLAC__stream_decoder_reset) stream_decoder_reset = nullptr;
    // The text FLAC__VERSION_STRING points to.
    const char* version = nullptr;

private:
    FLACModule();
};
