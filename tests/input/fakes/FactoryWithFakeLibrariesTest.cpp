// The input factory with the fake TAK library and the fake script host on the library search
// path, as the process-wide modules find them.
#include "input/AvisynthSource.h"
#include "input/InputFactory.h"
#include "input/TakSource.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"
#include "tests/input/FakeLibrarySupport.h"

#include "core/StringUtils.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace fakelib;

namespace {

// Sets the search path before the factory is used, because the process-wide modules look there for
// their libraries. InputFactory is a single shared instance, so TearDown empties its cache to keep
// the sources of one test out of the next.
class FactoryWithFakeLibrariesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setLibrarySearchPath({LORV_FAKE_LIBRARY_DIR}); }
    void TearDown() override { InputFactory::instance().clearCache(); }
    ScratchDir m_dir;
};

TEST_F(FactoryWithFakeLibrariesTest, ScriptsAreBuiltAnewOnEveryOpen)
{
    // The upper-case extension must be recognised as a script too.
    const std::string path = m_dir.file("Clip.AVS");
    // Spells "length=7", which the fake script host turns into a clip of 7 frames.
    writeBytes(path, std::vector<uint8_t>{'l', 'e', 'n', 'g', 't', 'h', '=', '7', '\n'});
    InputFactory& f = InputFactory::instance();
    auto a = f.open(util::utf8ToWide(path).c_str());
    auto b = f.open(util::utf8ToWide(path).c_str());
    ASSERT_NE(dynamic_cast<AvisynthSource*>(a.get()), nullptr);
    // Two opens give two objects while both are still held, and neither enters the cache.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->length(), 7u);
    EXPECT_EQ(f.cachedSources(), 0u);
}

TEST_F(FactoryWithFakeLibrariesTest, TakFilesAreFoundInTheProbeChain)
{
    const std::string path = m_dir.file("a.tak");
    writeTak(path, takHeader(16, 2, 2, 3), {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
    InputFactory& f = InputFactory::instance();
    auto src = f.open(util::utf8ToWide(path).c_str());
    ASSERT_NE(dynamic_cast<TakSource*>(src.get()), nullptr);
    // Unlike a script, an unchanged TAK file comes from the cache, so the second open returns the
    // very same object.
    EXPECT_EQ(f.open(util::utf8ToWide(path).c_str()), src);
    std::vector<uint32_t> buf(6);
    ASSERT_EQ(src->readSamples(buf.data(), 3), 3u);
    // Three stereo frames give six words, each 16-bit value shifted to the top half.
    EXPECT_EQ(buf, (std::vector<uint32_t>{1u << 16, 2u << 16, 3u << 16, 4u << 16, 5u << 16, 6u << 16}));
}

} // namespace
