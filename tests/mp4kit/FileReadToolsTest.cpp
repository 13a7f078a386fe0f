// Files made by other tools, read through the file object: tracks, samples, times, edits and
// metadata items must agree with what ffprobe reports of the same file.

#include "FileTestSupport.h"

#include "mp4kit/mp4read_items.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// The arguments go to the shell as given, and only the output path is quoted. An earlier file of
// the same name is overwritten. An empty result means the tool failed, so callers check for it
// before reading.
std::string makeFile(const std::string& name, const std::string& args)
{
    std::string path = scratchDir() + "/" + name;
    std::string cmd = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : "";
}

// The trailing space matters, because codec options are appended directly to this string.
const char* kSine = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 ";

std::string itemText(const MP4ItmfItem& item, uint32_t data = 0)
{
    // An item may have fewer data entries than asked for. The marker text then makes a comparison
    // fail visibly instead of reading past the list.
    if (data >= item.dataList.size)
        return "<no data>";
    const MP4ItmfData& d = item.dataList.elements[data];
    // The length comes from the entry, as the value is not taken to be a terminated string.
    return std::string(reinterpret_cast<const char*>(d.value), d.valueSize);
}

const MP4ItmfItem* findItem(const MP4ItmfItemList_s* list, const std::string& code, const char* name = nullptr)
{
    // The first match wins. Without a name the code alone decides; with one, an item that has no
    // name is passed over before its null pointer could reach std::string.
    for (uint32_t i = 0; i < list->size; i++) {
        const MP4ItmfItem& item = list->elements[i];
        if (code == item.code && (!name || (item.name && std::string(item.name) == name)))
            return &item;
    }
    return nullptr;
}

using ItemList = std::unique_ptr<MP4ItmfItemList_s, void (*)(MP4ItmfItemList_s*)>;

// The deleter frees the list even when a failed ASSERT leaves the test early. The items found in
// it are pointers into the list, so they must not be used after it.
ItemList readItems(MP4File& file)
{
    return ItemList(MP4ItmfReadItemList(file), MP4ItmfItemListFree);
}

} // namespace

TEST(FileReadTools, AacFileFromFfmpegHasItsPacketsTimesEditAndItems)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::string path = makeFile("ff_aac.m4a", std::string(kSine) +
                                                  "-c:a aac -metadata title=Sine -metadata artist='The Tone'");
    ASSERT_NE(path, "");
    std::vector<Packet> packets = probePackets(path);
    // Two seconds at 44100 are 88200 samples, or about 86 packets of 1024, so a list of 80 or
    // fewer means that the probe output was not understood.
    ASSERT_GT(packets.size(), 80u);

    Reader r(testsupport::readBytes(path));
    ASSERT_EQ(r.read(), "");
    ASSERT_EQ(r.file.GetNumberOfTracks(), 1u);
    uint32_t id = r.file.FindTrackId(0, "soun");
    MP4Track* track = r.file.GetTrack(id);
    EXPECT_STREQ(track->GetType(), "soun");
    EXPECT_EQ(track->GetTimeScale(), 44100u);
    EXPECT_STREQ(r.file.GetTrackMediaDataName(id), "mp4a");
    EXPECT_EQ(r.file.GetTrackObjectTypeId(id) & 0xFF, 0x40u);
    ASSERT_EQ(track->GetNumberOfSamples(), packets.size());

    // ffprobe shifts the times by the edit's start; the edit is the encoder's priming.
    ASSERT_EQ(track->GetNumberOfEdits(), 1u);
    int64_t mediaTime = int64_t(r.file.GetTrackIntegerProperty(id, "edts.elst.entries.mediaTime"));
    // For example, with 1024 ticks of priming the first packet is listed at -1024 and the edit
    // starts at media time 1024.
    EXPECT_EQ(mediaTime, -packets[0].pts);

    Bytes file = testsupport::readBytes(path);
    uint64_t total = 0;
    // Sample ids start at 1 and the packet list at 0, hence the n - 1 below.
    for (uint32_t n = 1; n <= packets.size(); n++) {
        SCOPED_TRACE(n);
        uint64_t start = 0, duration = 0;
        Bytes sample = r.sample(id, n, &start, &duration);
        const Packet& p = packets[n - 1];
        ASSERT_EQ(sample.size(), p.size);
        EXPECT_EQ(int64_t(start) - mediaTime, p.pts);
        EXPECT_EQ(int64_t(duration), p.duration);
        // The packet position counts from the start of the file, so this checks the chunk offset
        // as well as the content. The sizes were compared first, which keeps both ranges equally
        // long.
        EXPECT_TRUE(std::equal(sample.begin(), sample.end(), file.begin() + p.pos));
        total += duration;
    }
    EXPECT_EQ(track->GetDuration(), total);

    ItemList items = readItems(r.file);
    const MP4ItmfItem* title = findItem(items.get(), "\xA9nam");
    // The literal is split because 'A' is a hex digit: written in one piece, the escape would
    // swallow it. "\xA9nam" needs no split, as 'n' is not a hex digit.
    const MP4ItmfItem* artist = findItem(items.get(), "\xA9" "ART");
    ASSERT_TRUE(title && artist);
    EXPECT_EQ(itemText(*title), "Sine");
    EXPECT_EQ(itemText(*artist), "The Tone");
    EXPECT_EQ(title->dataList.elements[0].typeCode, 1); // UTF-8 text
}

TEST(FileReadTools, ItemsWrittenByAtomicParsleyKeepTheirNamesAndEveryDataEntry)
{
    REQUIRE_TOOLS("ffmpeg", "AtomicParsley");
    std::string src = makeFile("ap_src.m4a", std::string(kSine) + "-c:a aac");
    std::string png = makeFile("cover.png", "-f lavfi -i color=red:s=8x8 -frames:v 1");
    std::string jpg = makeFile("cover.jpg", "-f lavfi -i color=blue:s=8x8 -frames:v 1");
    ASSERT_TRUE(src != "" && png != "" && jpg != "");
    std::string tagged = scratchDir() + "/ap_tagged.m4a";
    // The JPEG is passed before the PNG, and the checks on the two data entries rely on that
    // order.
    std::string cmd = "AtomicParsley '" + src + "' -o '" + tagged + "' --artist Someone --genre Jazz --artwork '" + jpg +
                      "' --artwork '" + png + "' --rDNSatom 'hello there' name=GREETING domain=org.example >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    Reader r(testsupport::readBytes(tagged));
    ASSERT_EQ(r.read(), "");
    ItemList items = readItems(r.file);

    const MP4ItmfItem* artist = findItem(items.get(), "\xA9" "ART");
    ASSERT_TRUE(artist);
    EXPECT_EQ(itemText(*artist), "Someone");

    const MP4ItmfItem* cover = findItem(items.get(), "covr");
    ASSERT_TRUE(cover);
    // Two pictures make one 'covr' item with two data entries, not two items.
    ASSERT_EQ(cover->dataList.size, 2u);
    EXPECT_EQ(cover->dataList.elements[0].typeCode, 13); // JPEG
    EXPECT_EQ(cover->dataList.elements[1].typeCode, 14); // PNG
    EXPECT_EQ(Bytes(cover->dataList.elements[1].value, cover->dataList.elements[1].value + 4),
              (Bytes{0x89, 'P', 'N', 'G'}));

    // Freeform items share the code "----", so the name is needed to pick the right one. The
    // domain given on the command line comes back as the item's mean.
    const MP4ItmfItem* freeform = findItem(items.get(), "----", "GREETING");
    ASSERT_TRUE(freeform);
    EXPECT_STREQ(freeform->mean, "org.example");
    EXPECT_EQ(itemText(*freeform), "hello there");
}

TEST(FileReadTools, AlacFileFromFfmpegHasItsSampleEntryAndPackets)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::string path = makeFile("ff_alac.m4a", std::string(kSine) + "-c:a alac");
    ASSERT_NE(path, "");
    std::vector<Packet> packets = probePackets(path);
    Reader r(testsupport::readBytes(path));
    ASSERT_EQ(r.read(), "");
    uint32_t id = r.file.FindTrackId(0, "soun");
    EXPECT_STREQ(r.file.GetTrackMediaDataName(id), "alac");
    MP4Track* track = r.file.GetTrack(id);
    ASSERT_EQ(track->GetNumberOfSamples(), packets.size());
    uint64_t total = 0;
    for (uint32_t n = 1; n <= packets.size(); n++) {
        uint64_t duration = 0;
        EXPECT_EQ(r.sample(id, n, nullptr, &duration).size(), packets[n - 1].size) << n;
        total += duration;
    }
    // The durations add up to the exact length of the input, 88200, so a shorter last packet must
    // carry its own duration. With packets of 4096 that would be 21 full ones and one of 2184.
    EXPECT_EQ(total, 2u * 44100);
}

TEST(FileReadTools, SyncSamplesOfAVideoTrackFromFfmpeg)
{
    // 30 frames with a key frame every 10: samples 1, 11 and 21, as ffprobe marks them.
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::string path = makeFile("video.mp4", "-f lavfi -i testsrc=size=64x64:rate=10:duration=3 -c:v mpeg4 -g 10 -bf 0");
    ASSERT_NE(path, "");
    std::string flags = capture("ffprobe -v error -show_entries packet=flags -of csv=p=0 '" + path + "'");
    std::vector<uint32_t> keys;
    std::istringstream lines(flags);
    std::string line;
    // There is one line for each packet, so the line number is also the sample id.
    for (uint32_t n = 1; std::getline(lines, line); n++)
        if (line.find('K') != std::string::npos)
            keys.push_back(n);
    // This checks the generated file before the library is involved, since the table below depends
    // on these three key frames.
    ASSERT_EQ(keys, (std::vector<uint32_t>{1, 11, 21}));

    Reader r(testsupport::readBytes(path));
    ASSERT_EQ(r.read(), "");
    uint32_t id = r.file.FindTrackId(0, "vide");
    MP4Track* track = r.file.GetTrack(id);
    ASSERT_EQ(track->GetNumberOfSamples(), 30u);
    // At 10 frames a second one frame lasts a tenth of the time scale, and frame n starts at (n -
    // 1) * delta.
    uint32_t delta = track->GetTimeScale() / 10;
    struct Case {
        uint64_t when;
        uint32_t any, sync;
    };
    // The sync column is the first key frame at or after the sample found. Time 15 * delta + 1
    // falls into sample 16, whose next key frame is 21. Sample 26 has none after it, which gives
    // 0.
    for (Case c : {Case{0, 1, 1}, Case{delta, 2, 11}, Case{10 * delta, 11, 11}, Case{15 * delta + 1, 16, 21},
                   Case{25 * delta, 26, 0}}) {
        EXPECT_EQ(track->GetSampleIdFromTime(c.when, false), c.any) << c.when;
        EXPECT_EQ(track->GetSampleIdFromTime(c.when, true), c.sync) << c.when;
    }
}
