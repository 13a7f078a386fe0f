/*
 * Checks how the decoder modules bind shared libraries, using small fake libraries that lack
 * entries or report chosen versions. A module tries its list of names in order and counts as
 * loaded only when its required entries are found. Optional entries stay null, so callers have to
 * test them before use.
 */
#include "input/DecoderModules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DecoderModules, ALibraryWithoutARequiredEntryIsReleasedAndTheNextNameTried)
{
    EXPECT_FALSE(FLACModule({FAKE_FLAC_PARTIAL_LIBRARY}).loaded());

    FLACModule module({FAKE_FLAC_PARTIAL_LIBRARY, "libFLAC.dll"});
    // The partial library was rejected above, so loading now depends on the second name, which
    // needs a real libFLAC.
    if (!module.loaded())
        GTEST_SKIP() << "libFLAC not installed";
    ASSERT_NE(module.VERSION_STRING, nullptr);
    EXPECT_STRNE(module.VERSION_STRING, "fake"); // the text of the library that bound
    EXPECT_NE(module.stream_decoder_get_decode_position, nullptr);
    EXPECT_EQ(std::string(module.VERSION_STRING), FLACModule::instance().VERSION_STRING);
}

TEST(DecoderModules, WavpackWithoutThe64BitCallsLoads)
{
    WavpackModule module({FAKE_WAVPACK32_LIBRARY});
    ASSERT_TRUE(module.loaded());
    EXPECT_STREQ(module.GetLibraryVersionString(), "4.0.0");
    EXPECT_NE(module.OpenFileInputEx, nullptr);
    EXPECT_EQ(module.OpenFileInputEx64, nullptr);
    EXPECT_EQ(module.GetNumSamples64, nullptr);
    EXPECT_EQ(module.GetSampleIndex64, nullptr);
    EXPECT_EQ(module.SeekSample64, nullptr);

    if (WavpackModule::instance().loaded()) { // the installed library has all of them
        EXPECT_NE(WavpackModule::instance().SeekSample64, nullptr);
    }
}

TEST(DecoderModules, TakVersionDecidesCompatibility)
{
    TakModule old({FAKE_TAK_OLD_LIBRARY});
    EXPECT_TRUE(old.loaded());
    // Callers have to check compatible as well as loaded.
    EXPECT_FALSE(old.compatible); // loaded, but unusable
    TakModule current({FAKE_TAK_NEW_LIBRARY});
    EXPECT_TRUE(current.loaded());
    EXPECT_TRUE(current.compatible);
    // A missing optional entry does not make the library incompatible.
    EXPECT_EQ(current.SSD_GetStreamInfo_V22, nullptr);
}

TEST(DecoderModules, MissingLibrariesStayUnloaded)
{
    EXPECT_TRUE(AvisynthModule({FAKE_AVISYNTH_LIBRARY}).loaded());
    EXPECT_FALSE(AvisynthModule({"/nonexistent/avisynth.so"}).loaded());
    // This file exists and loads, but it lacks the libsndfile entries.
    EXPECT_FALSE(LibSndfileModule({FAKE_AVISYNTH_LIBRARY}).loaded());
    EXPECT_FALSE(TakModule({"/nonexistent/tak.so"}).compatible);
}

} // namespace
