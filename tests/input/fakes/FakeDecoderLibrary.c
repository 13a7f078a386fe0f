/* Stand-ins for the decoder libraries, built once per kind: each exports the names of its kind
 * (and deliberately not all of them where a test needs a gap). Nothing here is called except
 * the TAK version query. */
#include <stdint.h>

#define STUB(name) int name(void) { return 0; }

#ifdef FAKE_FLAC_PARTIAL
/* Every entry point but FLAC__stream_decoder_get_decode_position. */
const char* FLAC__VERSION_STRING = "fake";
STUB(FLAC__stream_decoder_new)
STUB(FLAC__stream_decoder_finish)
STUB(FLAC__stream_decoder_delete)
STUB(FLAC__stream_decoder_init_stream)
STUB(FLAC__stream_decoder_init_ogg_stream)
STUB(FLAC__stream_decoder_set_metadata_respond)
STUB(FLAC__stream_decoder_process_until_end_of_metadata)
STUB(FLAC__stream_decoder_get_state)
STUB(FLAC__stream_decoder_process_single)
STUB(FLAC__stream_decoder_seek_absolute)
STUB(FLAC__stream_decoder_reset)
#endif

#ifdef FAKE_WAVPACK32
/* A library of before the 64-bit calls. */
const char* WavpackGetLibraryVersionString(void) { return "4.0.0"; }
STUB(WavpackOpenFileInputEx)
STUB(WavpackCloseFile)
STUB(WavpackGetBitsPerSample)
STUB(WavpackGetChannelMask)
STUB(WavpackGetMode)
STUB(WavpackGetNumChannels)
STUB(WavpackGetNumSamples)
STUB(WavpackGetNumTagItems)
STUB(WavpackGetNumBinaryTagItems)
STUB(WavpackGetSampleIndex)
STUB(WavpackGetSampleRate)
STUB(WavpackGetTagItem)
STUB(WavpackGetBinaryTagItem)
STUB(WavpackGetTagItemIndexed)
STUB(WavpackGetBinaryTagItemIndexed)
STUB(WavpackGetWrapperLocation)
STUB(WavpackSeekSample)
STUB(WavpackUnpackSamples)
#endif

#if defined(FAKE_TAK_OLD) || defined(FAKE_TAK_NEW)
#ifdef FAKE_TAK_OLD
#define VERSION 0x20301
#define OLDEST 0x20000
#else
#define VERSION 0x20302
#define OLDEST 0x20302
#endif
int tak_GetLibraryVersion(int32_t* version, int32_t* oldest)
{
    *version = VERSION;
    *oldest = OLDEST;
    return 0;
}
STUB(tak_SSD_Create_FromStream)
STUB(tak_SSD_Destroy)
STUB(tak_SSD_GetStreamInfo)
STUB(tak_SSD_Seek)
STUB(tak_SSD_ReadAudio)
STUB(tak_SSD_GetReadPos)
#endif

#ifdef FAKE_AVISYNTH
STUB(avs_create_script_environment)
STUB(avs_delete_script_environment)
STUB(avs_get_audio)
STUB(avs_get_error)
STUB(avs_get_video_info)
STUB(avs_invoke)
STUB(avs_release_clip)
STUB(avs_release_value)
STUB(avs_take_clip)
#endif
