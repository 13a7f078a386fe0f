/*
 * Checks which titles the toolbox-file source reports for each container and how the dictionary
 * callback filters its entries. The first test runs whole files through openSource and looks at
 * the resulting tag map. The second calls the callback directly with CoreFoundation objects, so it
 * has to set up the toolbox itself and release what it creates.
 */
#include "tests/input/ExtAFTestSupport.h"

#include "platform/toolbox/api/AudioToolbox.h"
#include "platform/toolbox/api/CoreFoundation.h"

using extaftest::Fixtures;
using extaftest::openSource;

namespace {

TEST(ExtAFSourceTags, EachContainerReadsItsOwnTagStore)
{
    struct TagCase {
        const char* name;
        const char* args;
        const char* title;  // null: no tags expected
    };
    // The null cases cover a file without a title, a title kept just in ID3v1, and an ADTS stream
    // for which no ID3v2 tag was requested, so its title is never stored.
    const TagCase cases[] = {
        {"t.caf", "-t 0.3 -metadata title=CafSong -c:a alac", "CafSong"},
        {"t0.caf", "-t 0.3 -fflags +bitexact -c:a alac", nullptr},
        {"t.mp3", "-t 0.3 -metadata title=Mp3Song -id3v2_version 3 -c:a libmp3lame", "Mp3Song"},
        {"v1.mp3", "-t 0.3 -metadata title=Old -id3v2_version 0 -write_id3v1 1 -c:a libmp3lame", nullptr},
        {"t.aiff", "-t 0.3 -metadata title=AiffSong -write_id3v2 1 -c:a pcm_s16be", "AiffSong"},
        {"t.aac", "-t 0.3 -metadata title=Lost -c:a aac -f adts", nullptr},
        {"t2.aac", "-t 0.3 -metadata title=AdtsSong -metadata artist=Band -write_id3v2 1 -c:a aac -f adts", "AdtsSong"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixtures::instance().make(c.name, c.args);
        if (path.empty())
            continue;
        auto src = openSource(path);
        const TagMap& tags = src->getTags();
        if (c.title) {
            // Asserted first because at() throws on a missing key.
            ASSERT_EQ(tags.count("title"), 1u);
            EXPECT_EQ(tags.at("title"), c.title);
        } else {
            EXPECT_EQ(tags.count("title"), 0u);
        }
    }
}

// Only string keys with string values are taken, as whole code points.
TEST(ExtAFSourceTags, DictionaryApplierTakesStringPairsOnly)
{
    // The CoreFoundation calls below come before any openSource call in this test, so the search
    // path must be set here.
    extaftest::useBuildToolbox();
    CFStringRef key = CFStringCreateWithCString(nullptr, "title", kCFStringEncodingUTF8);
    // The value mixes a two-byte and a four-byte UTF-8 sequence. The latter becomes a surrogate
    // pair in UTF-16, so converting unit by unit would break it.
    CFStringRef value = CFStringCreateWithCString(nullptr, "Caf\xC3\xA9 \xF0\x9D\x84\x9E", kCFStringEncodingUTF8);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(value, nullptr);
    // A dictionary is a value of another type.
    const std::string aac = Fixtures::instance().make("d.aac", "-t 0.3 -c:a aac -f adts");
    TagMap map;
    audiofile::infoDictionaryApplier(key, value, &map);
    EXPECT_EQ(map["title"], "Caf\xC3\xA9 \xF0\x9D\x84\x9E");
    if (!aac.empty()) {
        auto src = openSource(aac);
        (void)src;
        AudioFileID af = nullptr;
        auto file = testsupport::openFile(aac, "rb");
        // The callbacks' context pointer carries the descriptor number itself. The file object
        // owns that descriptor and stays in scope until after AudioFileClose.
        void* ctx = reinterpret_cast<void*>(intptr_t(fileno(file.get())));
        ASSERT_EQ(AudioFileOpenWithCallbacks(ctx, audiofile::read, nullptr, audiofile::size, nullptr, 0, &af), 0);
        CFDictionaryRef dict = nullptr;
        UInt32 size = sizeof dict;
        ASSERT_EQ(AudioFileGetProperty(af, kAudioFilePropertyInfoDictionary, &size, &dict), 0);
        TagMap other;
        // The key is a valid string, so the map can stay empty just because the value is a
        // dictionary.
        audiofile::infoDictionaryApplier(key, dict, &other);
        EXPECT_TRUE(other.empty());
        CFRelease(dict);
        AudioFileClose(af);
    }
    CFRelease(key);
    CFRelease(value);
}

} // namespace
