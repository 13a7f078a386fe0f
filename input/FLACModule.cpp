/*
 * Binds the FLAC library at run time: the shared instance's constructor loads the DLL and fills in
 * the function pointers through which FLACSource and FLACPacketDecoder make their library calls.
 * Both check loaded() first and throw if it is false.
 */
#include "input/FLACModule.h"

FLACModule& FLACModule::instance()
{
    // Built on the first call, so loading is tried once per process; decoder deleters keep a
    // reference to this object, which must outlive them.
    static FLACModule module;
    return module;
}

FLACModule::FLACModule()
{
    m_dl = platform::loadFirstModule(
        {"libFLAC_dynamic.dll", "libFLAC.dll", "libFLAC-8.dll"}, [this](const platform::ModuleHandle& dl) {
            platform::EntryPoints entries(dl);
            // The export is a variable holding a char pointer, not a function, so its address
            // needs one more dereference to give the text.
            const char* const* versionString = nullptr;
            entries.required(versionString, "FLAC__VERSION_STRING");
            version = *versionString;
            entries.required(stream_decoder_new, "FLAC__stream_decoder_new");
            entries.required(stream_decoder_finish, "FLAC__stream_decoder_finish");
            entries.required(stream_decoder_delete, "FLAC__stream_decoder_delete");
            entries.required(stream_decoder_init_stream, "FLAC__stream_decoder_init_stream");
            // Shares its signature with the plain init, letting FLACSource choose between them in
            // one expression.
            entries.required(stream_decoder_init_ogg_stream, "FLAC__stream_decoder_init_ogg_stream");
            entries.required(stream_decoder_set_metadata_respond, "FLAC__stream_decoder_set_metadata_respond");
            entries.required(stream_decoder_process_until_end_of_metadata,
                             "FLAC__stream_decoder_process_until_end_of_metadata");
            entries.required(stream_decoder_get_state, "FLAC__stream_decoder_get_state");
            entries.required(stream_decoder_process_single, "FLAC__stream_decoder_process_single");
            entries.required(stream_decoder_seek_absolute, "FLAC__stream_decoder_seek_absolute");
            entries.required(stream_decoder_get_decode_position, "FLAC__stream_decoder_get_decode_position");
            entries.required(stream_decoder_reset, "FLAC__stream_decoder_reset");
        });
}
