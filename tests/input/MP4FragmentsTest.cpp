// Fragmented MP4 files, as streaming downloads and recorders write them: the samples of movie
// fragments are read after those of the sample tables, whole and in time, and hostile run
// headers are refused without large allocations.
#include "tests/input/MP4TestSupport.h"
#include "tests/support/AllocationCap.h"
#include "tests/support/Boxes.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <algorithm>
#include <string_view>

using namespace mp4sourcetest;
using namespace testsupport;

namespace {

struct FragmentCase {
    const char* name;
    const char* codec;
    const char* muxing;
};

const FragmentCase kFragmentCases[] = {
    // No sample in the tables: everything is in one fragment.
    {"aac, empty moov", "-c:a aac -b:a 96k", "-movflags frag_keyframe+empty_moov"},
    {"alac, empty moov", "-c:a alac -sample_fmt s16p", "-movflags frag_keyframe+empty_moov"},
    // The first samples in the tables, the rest in fragments.
    {"aac, tables then fragments", "-c:a aac -b:a 96k", "-movflags +frag_keyframe -frag_duration 300000"},
    {"alac, tables then fragments", "-c:a alac -sample_fmt s16p", "-movflags +frag_keyframe -frag_duration 300000"},
    // Several fragments whose data offsets count from their own 'moof'.
    {"aac, fragments based on moof", "-c:a aac -b:a 96k",
     "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 300000"},
};

TEST(MP4Fragments, ReadWholeAndAlignedWithFfmpeg)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    for (const FragmentCase& c : kFragmentCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file("frag.mp4");
        ASSERT_TRUE(ffmpeg(sineInput(1.5) + " " + c.codec + " " + c.muxing + " " + quote(path)));

        auto src = openSource(path);
        const bool alac = src->inputFormat().mFormatID == fourcc("alac");
        // The length the samples' durations give, as ffprobe counts it.
        EXPECT_EQ(src->length(), probeDurationTs(path));
        EXPECT_GE(src->length(), 66150u);

        const std::vector<uint8_t> ours = readAll(*src, 1000);
        ASSERT_EQ(ours.size(), src->length() * src->getSampleFormat().mBytesPerFrame);
        if (alac) {
            EXPECT_TRUE(asInts(ours) == asInts(ffmpegDecodeTo(dir, path, "s32le")));
        } else {
            // ffmpeg decodes the last packet whole; the frames both hold agree.
            const std::vector<float> theirs = asFloats(ffmpegDecodeTo(dir, path, "f32le"));
            ASSERT_GE(theirs.size(), ours.size() / 4);
            EXPECT_LT(meanAbsDiff(asFloats(ours), theirs), 1e-5);
        }

        // Seeking finds samples in the tables and in every fragment alike.
        for (uint64_t target : {uint64_t(700), uint64_t(30000), uint64_t(50001), src->length() - 5}) {
            SCOPED_TRACE(target);
            src->seekTo(int64_t(target));
            const std::vector<uint8_t> tail = readAll(*src, 777);
            const size_t at = size_t(target) * src->getSampleFormat().mBytesPerFrame;
            ASSERT_EQ(tail.size(), ours.size() - at);
            const std::vector<uint8_t> expected(ours.begin() + std::ptrdiff_t(at), ours.end());
            if (alac)
                EXPECT_TRUE(tail == expected);
            else
                EXPECT_LT(meanAbsDiff(asFloats(tail), asFloats(expected)), 1e-4);
        }
    }
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b.push_back(uint8_t(v >> (24 - 8 * k)));
}

std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> b;
    put32(b, uint32_t(8 + body.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<uint8_t> fullBox(const char* type, uint32_t flags, const std::vector<uint32_t>& fields)
{
    std::vector<uint8_t> body;
    put32(body, flags);
    for (uint32_t f : fields)
        put32(body, f);
    return box(type, body);
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The offsets that a fragment header and its runs may leave out: the first track fragment of a
// 'moof' counts from the 'moof', a later one from the end of the data before it, and a run
// without an offset follows the run before it. ffmpeg always writes them, so the file's one
// fragment is written anew: a fragment of another track first, then this track's samples in two
// runs, none of them with an offset of its own.
TEST(MP4Fragments, OffsetsLeftOutFollowTheDataBefore)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir;
    const std::string original = dir.file("frag.mp4");
    ASSERT_TRUE(ffmpeg(sineInput(0.7) + " -c:a alac -sample_fmt s16p -movflags frag_keyframe+empty_moov " +
                       quote(original)));
    const std::vector<uint8_t> file = readBytes(original);
    const testsupport::Box tfhd = testsupport::find(file, "moof.traf.tfhd");
    const testsupport::Box trun = testsupport::find(file, "moof.traf.trun");
    ASSERT_EQ(testsupport::be32(tfhd.body), 0x39u);  // base offset, default duration, size, flags
    ASSERT_EQ(testsupport::be32(trun.body), 0x301u); // data offset, durations, sizes
    const uint64_t base = testsupport::be64(tfhd.body + 8);
    const uint32_t count = testsupport::be32(trun.body + 4);
    const uint64_t dataStart = base + testsupport::be32(trun.body + 8);
    ASSERT_GE(count, 4u);
    // The rows (duration, size) of the first half of the samples and of the second.
    std::vector<uint32_t> rows[2];
    uint64_t dataSize = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t duration = testsupport::be32(trun.body + 12 + 8 * i);
        const uint32_t size = testsupport::be32(trun.body + 16 + 8 * i);
        std::vector<uint32_t>& half = rows[i < count / 2 ? 0 : 1];
        half.insert(half.end(), {duration, size});
        dataSize += size;
    }
    auto runFields = [&rows](int half) {
        std::vector<uint32_t> fields{uint32_t(rows[half].size() / 2)};
        fields.insert(fields.end(), rows[half].begin(), rows[half].end());
        return fields;
    };

    const std::vector<uint8_t> head(file.begin(), file.begin() + std::ptrdiff_t(testsupport::find(file, "moof").offset));
    const std::vector<uint8_t> junk(10, 0xA5);
    auto moofFor = [&](uint32_t otherOffset) {
        return box("moof", join({fullBox("mfhd", 0, {1}),
                                 // Track 2, which the file does not have: two samples of 5 bytes.
                                 box("traf", join({fullBox("tfhd", 0x10, {2, 5}), fullBox("trun", 0x1, {2, otherOffset})})),
                                 // This track: no base offset, two runs without offsets.
                                 box("traf", join({fullBox("tfhd", 0, {1}), fullBox("trun", 0x300, runFields(0)),
                                                   fullBox("trun", 0x300, runFields(1))}))}));
    };
    // The other track's data begins the media data, right after the 'moof' and the mdat header.
    const uint32_t otherOffset = uint32_t(moofFor(0).size() + 8);
    std::vector<uint8_t> media = junk;
    media.insert(media.end(), file.begin() + std::ptrdiff_t(dataStart),
                 file.begin() + std::ptrdiff_t(dataStart + dataSize));
    const std::string rebuilt = dir.file("rebuilt.mp4");
    writeBytes(rebuilt, join({head, moofFor(otherOffset), box("mdat", media)}));

    auto expected = openSource(original);
    auto actual = openSource(rebuilt);
    EXPECT_EQ(actual->length(), expected->length());
    EXPECT_TRUE(readAll(*actual) == readAll(*expected));
}

// A run that claims billions of samples without listing them, or whose data lies past the end
// of the file, is refused: never a huge allocation, a loop over the claimed count, or an empty
// track read as a success.
TEST(MP4Fragments, HostileRunHeadersAreBounded)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir;
    const std::string original = dir.file("frag.mp4");
    ASSERT_TRUE(ffmpeg(sineInput(0.5) + " -c:a alac -sample_fmt s16p -movflags frag_keyframe+empty_moov " +
                       quote(original)));
    const std::vector<uint8_t> bytes = readBytes(original);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t trun = view.find("trun");
    ASSERT_NE(trun, std::string_view::npos);

    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++)
            b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    };
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t count;
        uint32_t dataOffset;
        const char* error;
    };
    const Case cases[] = {
        // Only a data offset: every sample takes the default size, the count stands alone.
        {"count without rows", 0x000001, 0xFFFFFF00u, 0,
         "Unreadable movie fragments: movie fragment run claims more samples than the file has bytes"},
        // The data offset points far beyond the file: no sample of the run is there, and a
        // track without samples is refused rather than read as empty.
        {"data past the end", 0x000301, 0, 0x7FFFFFF0u, "No audio samples in the movie fragments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> patched = bytes;
        // 'trun' version and flags, sample count, data offset.
        put32(patched, trun + 4, c.flags);
        if (c.count)
            put32(patched, trun + 8, c.count);
        if (c.dataOffset)
            put32(patched, trun + 12, c.dataOffset);
        const std::string path = dir.file("patched.mp4");
        writeBytes(path, patched);

        alloccap::Cap cap(64 << 20);
        try {
            auto src = openSource(path);
            readAll(*src);
            ADD_FAILURE() << "read to the end";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "allocated beyond the cap";
        }
    }
}

} // namespace
