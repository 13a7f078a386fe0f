/* Stand-ins for the decoder libraries, built once per kind: each exports the names of its kind
 * (and deliberately not all of them where a test needs a gap). Nothing here is called. The TAK
 * and script-host modules are checked against the working stand-ins in fakes/ instead. */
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
