/*
 * Checks how tags and cover images become items of the ilst box in an M4A file. One helper writes
 * a short file with the given tags and pictures, and another flattens the item list into a map
 * from item name to data type and bytes. A table of cases compares single items byte by byte; a
 * second test takes one richly tagged file and checks the item order and what AtomicParsley and
 * ffprobe read from it. Tags and images are set before writeTags, and the file is read after
 * close.
 */
#include "M4ATestSupport.h"

#include <map>

using namespace m4atest;
using namespace testsupport;

namespace {

const std::vector<uint8_t> kAsc = {0x12, 0x10};

Bytes writeTagged(const std::string& path, const TagMap& tags, const std::vector<Bytes>& images = {})
{
    MP4Sink sink(wide(path), kAsc, false);
    Bytes packet(64, 0);
    for (int i = 0; i < 50; ++i)
        sink.writeSamples(packet.data(), packet.size(), 1024);
    // 50 packets of 1024 frames less the priming leave 49088 to play. The iTunSMPB item seen in
    // the second test comes from this call, not from a tag.
    sink.setGaplessInfo({50 * 1024 - 2112, 2112, 0});
    for (const auto& [k, v] : tags)
        sink.setTag(k, v);
    for (const Bytes& image : images)
        sink.addArtwork(image);
    sink.writeTags();
    sink.close();
    return readBytes(path);
}

struct Item {
    uint32_t type = 0;
    Bytes data;
};

// The data atoms of the item list by item name (free-form items by their name atom).
std::multimap<std::string, Item> items(const Bytes& file)
{
    std::multimap<std::string, Item> out;
    for (const Box& item : children(find(file, "moov.udta.meta.ilst"))) {
        // Holds the box type until a name part replaces it. In a free-form item name must
        // therefore come before data, which is filed under the name known at that point.
        std::string name = item.type;
        for (const Box& part : children(item)) {
            if (part.type == "name")
                name = "----:" + std::string(part.body + 4, part.body + part.bodySize());
            // The body is a 4-byte type, 4 skipped bytes, then the value. An item with several
            // data parts, such as covr, gives several entries under one key, and the multimap
            // keeps them in file order.
            if (part.type == "data")
                out.emplace(name, Item{be32(part.body), Bytes(part.body + 8, part.body + part.bodySize())});
        }
    }
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace

// Tag values and the item, data type and bytes they become; an empty type list means no item.
TEST(ItemTest, ItemEncodings)
{
    // Item names are split after \xA9 where the next letter is a hex digit, as in cmt, because it
    // would otherwise be read as part of the escape.
    struct Case {
        // A total inside the number wins: 3/10 gives 10 even with TOTAL TRACKS set to 12.
        TagMap tags;
        std::string item;
        uint32_t type;
        // Genre 17 given as a number is stored unchanged, while the name ROCK, ID3 genre 17, is
        // stored as 18 because gnre counts from 1. A tempo of 120.5 loses its fraction. Unknown
        // stik and sfid names become 255 and 0, but a compilation value of yes gives no item.
        // Values with null bytes are built with an explicit length, or they would end at the first
        // null.
        Bytes data;
    } cases[] = {
        {{{"title", "Song"}}, "\xA9nam", 1, text("Song")},
        {{{"comment", "a\nb\r\nc\rd"}}, "\xA9" "cmt", 1, text("a\r\nb\r\nc\r\nd")},
        {{{"track number", "3"}, {"TOTAL TRACKS", "12"}}, "trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0}},
        {{{"track number", "3/10"}, {"TOTAL TRACKS", "12"}}, "trkn", 0, {0, 0, 0, 3, 0, 10, 0, 0}},
        {{{"track number", "7"}}, "trkn", 0, {0, 0, 0, 7, 0, 0, 0, 0}},
        {{{"disc number", "1/2"}}, "disk", 0, {0, 0, 0, 1, 0, 2}},
        {{{"disc number", "0"}, {"totaldiscs", "2"}}, "disk", 0, {}},
        {{{"genre", "17"}}, "gnre", 0, {0, 17}},
        {{{"genre", "ROCK"}}, "gnre", 0, {0, 18}},
        {{{"genre", "Made Up Genre"}}, "\xA9gen", 1, text("Made Up Genre")},
        {{{"tempo", "120.5"}}, "tmpo", 21, {0, 120}},
        {{{"compilation", "1"}}, "cpil", 21, {1}},
        {{{"compilation", "yes"}}, "cpil", 21, {}},
        {{{"itunes:plid", "4294967296"}}, "plID", 21, {0, 0, 0, 1, 0, 0, 0, 0}},
        {{{"itunes:cnid", "-2"}}, "cnID", 21, {0xFF, 0xFF, 0xFF, 0xFE}},
        {{{"itunes:stik", "9"}}, "stik", 21, {9}},
        {{{"itunes:stik", "no such kind"}}, "stik", 21, {255}},
        {{{"itunes:sfid", "no such country"}}, "sfID", 21, {0, 0, 0, 0}},
        {{{"title", ""}}, "\xA9nam", 1, {}},
        {{{"My_Custom Key", std::string("x\0y", 3)}}, "----:My_Custom Key", 1, {'x', 0, 'y'}},
        {{{"Encoding Params", std::string(32, '\0')}}, "----:Encoding Params", 0, Bytes(32, 0)},
    };
    std::string path = tempFile("items.m4a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item + " " + c.tags.begin()->first + "=" + c.tags.begin()->second);
        Bytes file = writeTagged(path, c.tags);
        // A file without a list passes only if the case expects no item.
        if (!has(file, "moov.udta.meta.ilst")) {
            EXPECT_TRUE(c.data.empty());
            continue;
        }
        auto all = items(file);
        auto found = all.find(c.item);
        // Empty expected data is the mark for no item; the case's type is not looked at then.
        if (c.data.empty()) {
            EXPECT_EQ(found, all.end());
            continue;
        }
        ASSERT_NE(found, all.end());
        EXPECT_EQ(found->second.type, c.type);
        EXPECT_EQ(found->second.data, c.data);
    }
    std::remove(path.c_str());
}

// Order in the list, the handler, and what the independent readers see of the same file.
TEST(ItemTest, ReadersSeeTheItemsAndArtwork)
{
    REQUIRE_TOOLS("AtomicParsley", "ffprobe");
    // The first two have a real signature with filler behind it, the third has none. The data type
    // can only come from these leading bytes, since addArtwork is given nothing else.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 5};
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    Bytes unknown = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    std::string path = tempFile("tagged.m4a");
    Bytes file = writeTagged(path,
                             {{"title", "Title \xc3\xa9"},
                              {"artist", "Artist"},
                              {"track number", "3"},
                              {"TOTAL TRACKS", "12"},
                              {"genre", "Rock"},
                              {"compilation", "1"},
                              {"MOOD", "Calm"},
                              {"tempo", "120"},
                              {"disc number", "1/2"},
                              {"itunes:stik", "MusicVideo"},
                              {"itunes:rtng", "1"},
                              {"itunes:plid", "1234567890123"},
                              {"itunes:akid", "0"},
                              {"itunes:sfid", "JPN"},
                              {"comment", "line1\nline2"},
                              {"Encoding Params", std::string("vers\0\0\0\1", 8)}},
                             {jpeg, png, unknown});

    // TOTAL TRACKS has no item of its own, as it goes into trkn. Codes that start with byte 0xA9
    // sort after the ASCII ones; then come the three free-form items, MOOD, Encoding Params and
    // iTunSMPB, and the artwork is last.
    std::vector<std::string> order;
    for (const Box& item : children(find(file, "moov.udta.meta.ilst")))
        order.push_back(item.type);
    // In the order of the tag codes: the genre is filed under its text code and lands as gnre.
    EXPECT_EQ(order, (std::vector<std::string>{"akID", "cpil", "disk", "plID", "rtng", "sfID", "stik", "tmpo", "trkn",
                                               "\xA9" "ART", "\xA9" "cmt", "gnre", "\xA9nam", "----", "----", "----",
                                               "covr"}));
    Box hdlr = find(file, "moov.udta.meta.hdlr");
    EXPECT_EQ(std::string(hdlr.body + 8, hdlr.body + 12), "mdir");
    EXPECT_EQ(std::string(hdlr.body + 12, hdlr.body + 16), "appl");

    auto all = items(file);
    auto covers = all.equal_range("covr");
    // The types follow the order in which the images were added: 13 for JPEG, 14 for PNG, 0 for
    // the unrecognised one.
    std::vector<uint32_t> coverTypes;
    for (auto it = covers.first; it != covers.second; ++it)
        coverTypes.push_back(it->second.type);
    EXPECT_EQ(coverTypes, (std::vector<uint32_t>{13, 14, 0}));

    std::string listing = capture("AtomicParsley " + shq(path) + " -t 2>&1");
    EXPECT_NE(listing.find("Atom \"trkn\" contains: 3 of 12"), std::string::npos) << listing;
    // The file stores the sign as the single byte 0xA9, while AtomicParsley prints it in UTF-8 as
    // 0xC2 0xA9.
    EXPECT_NE(listing.find("Atom \"\xC2\xA9nam\" contains: Title \xc3\xa9"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Atom \"gnre\" contains: Rock"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Atom \"cpil\" contains: true"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[com.apple.iTunes;MOOD] contains: Calm"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[com.apple.iTunes;iTunSMPB]"), std::string::npos) << listing;
    EXPECT_NE(listing.find("3 pieces of artwork"), std::string::npos) << listing;
    for (const char* line : {"Atom \"tmpo\" contains: 120", "Atom \"disk\" contains: 1 of 2",
                             "Atom \"stik\" contains: Music Video", "Atom \"rtng\" contains: Explicit Content",
                             "Atom \"plID\" contains: 1234567890123", "Atom \"akID\" contains: 0",
                             "Atom \"sfID\" contains: Japan (143462)",
                             "[com.apple.iTunes;Encoding Params] contains: hex 0x76657273 00000001"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;

    // The artwork comes out byte for byte.
    std::string prefix = tempFile("art");
    capture("AtomicParsley " + shq(path) + " -E >/dev/null 2>&1");
    // The pictures are written beside the input and named after it without the 4 characters of
    // .m4a.
    std::string stem = path.substr(0, path.size() - 4);
    EXPECT_EQ(readBytes(stem + "_artwork_1.jpg"), jpeg);
    EXPECT_EQ(readBytes(stem + "_artwork_2.png"), png);
    std::remove((stem + "_artwork_1.jpg").c_str());
    std::remove((stem + "_artwork_2.png").c_str());
    // The third picture is not compared, only cleaned up; if no such file exists, std::remove
    // fails without effect.
    std::remove((stem + "_artwork_3.jpg").c_str());

    std::string probe = capture("ffprobe -v quiet -show_format -of flat " + shq(path));
    EXPECT_NE(probe.find("format.tags.title=\"Title \xc3\xa9\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("format.tags.track=\"3/12\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("format.tags.MOOD=\"Calm\""), std::string::npos) << probe;
    // The tag was set with a bare newline; it is stored as CR LF, and the flat output shows both
    // as escapes.
    EXPECT_NE(probe.find("format.tags.comment=\"line1\\r\\nline2\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("format.tags.disc=\"1/2\""), std::string::npos) << probe;
    EXPECT_NE(probe.find("format.tags.compilation=\"1\""), std::string::npos) << probe;
    std::remove(path.c_str());
}
