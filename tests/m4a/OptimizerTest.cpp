#include "M4ATestSupport.h"

#include "m4a/MP4Helpers.h"
#include "m4a/MP4Optimizer.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4track.h"

#include <functional>

using namespace m4atest;
using namespace testsupport;
using namespace testsupport;
using namespace mp4kit::impl;

// The sink's file object, for the passes these tests run by hand, and its output.
struct MP4SinkInspector {
    static MP4File& file(MP4SinkBase& sink) { return sink.m_mp4file; }
    static FILE* output(const MP4SinkBase& sink) { return sink.m_output.get(); }
    static const std::wstring& path(const MP4SinkBase& sink) { return sink.m_path; }
};

namespace {

const std::vector<uint8_t> kAsc = {0x12, 0x10};

// A sink of distinct placeholder packets, with tags and chapters, ready for the pass.
std::unique_ptr<MP4Sink> preparedSink(const std::wstring& path, bool temp, uint32_t packets = 300)
{
    auto sink = std::make_unique<MP4Sink>(path, kAsc, temp);
    for (uint32_t i = 0; i < packets; ++i) {
        Bytes packet(20 + i % 50, uint8_t(i));
        packet[0] = uint8_t(i >> 8);
        sink->writeSamples(packet.data(), packet.size(), 1024);
    }
    sink->setGaplessInfo({int64_t(packets) * 1024 - 2112, 2112, 0});
    sink->setTag("title", "A title of some length");
    sink->setChapters({{L"a", 2}, {L"b", 3}});
    sink->writeTags();
    sink->updateMaxBitrate(true);
    return sink;
}

uint64_t integerAt(MP4Atom* trak, const char* path, uint32_t index)
{
    return mp4help::integer(trak, path)->GetValue(index);
}

// The moov-first pass as the encode driver runs it, simplified to copying each track's chunks
// in turn; `change` edits the movie between the two writes of moov.
void runPass(MP4SinkBase& sink, std::shared_ptr<FILE> out, const std::function<void(MP4File&)>& change)
{
    MP4File& file = MP4SinkInspector::file(sink);
    MP4Optimizer optimizer(&file, out);
    util::guardMP4([&] {
        for (uint32_t i = 0; i < file.GetNumberOfTracks(); ++i)
            file.GetTrackByIndex(i)->FinishWrite(1);
        optimizer.adoptTemporaryFile(file.GetRealFile());
        file.SetRealFile(nullptr);
        file.Open(nullptr, 3, mp4io::fileCallbacks(), out.get());
        optimizer.adoptOutputFile(file.GetRealFile());

        MP4RootAtom* root = file.GetRootAtom();
        root->FindChildAtom("ftyp")->Write();
        root->FindChildAtom("moov")->Write();
        uint64_t reserve = 1024;
        for (uint32_t i = 0; i < file.GetNumberOfTracks(); ++i)
            reserve += 4 * integerAt(&file.GetTrackByIndex(i)->GetTrakAtom(), "trak.mdia.minf.stbl.stco.entryCount", 0);
        Bytes freeAtom(8 + reserve, 0);
        freeAtom[0] = uint8_t(freeAtom.size() >> 24);
        freeAtom[1] = uint8_t(freeAtom.size() >> 16);
        freeAtom[2] = uint8_t(freeAtom.size() >> 8);
        freeAtom[3] = uint8_t(freeAtom.size());
        std::memcpy(&freeAtom[4], "free", 4);
        file.WriteBytes(freeAtom.data(), uint32_t(freeAtom.size()));
        root->GetChildAtom(root->GetLastMdatIndex())->BeginWrite();

        for (uint32_t t = 0; t < file.GetNumberOfTracks(); ++t) {
            MP4Track* track = file.GetTrackByIndex(t);
            MP4Atom* trak = &track->GetTrakAtom();
            auto* offsets = mp4help::integer(trak, "trak.mdia.minf.stbl.stco.entries.chunkOffset");
            for (uint32_t chunk = 1; chunk <= track->GetNumberOfChunks(); ++chunk) {
                uint32_t entry = track->GetChunkStscIndex(chunk);
                uint64_t firstChunk = integerAt(trak, "trak.mdia.minf.stbl.stsc.entries.firstChunk", entry);
                uint64_t perChunk = integerAt(trak, "trak.mdia.minf.stbl.stsc.entries.samplesPerChunk", entry);
                uint64_t firstSample = integerAt(trak, "trak.mdia.minf.stbl.stsc.entries.firstSample", entry);
                uint64_t start = firstSample + (chunk - firstChunk) * perChunk;
                uint32_t size = 0;
                for (uint64_t s = start; s < start + perChunk; ++s)
                    size += track->GetSampleSize(uint32_t(s));
                Bytes data(size);
                file.SetPosition(offsets->GetValue(chunk - 1), optimizer.temporaryFile());
                file.ReadBytes(data.data(), size, optimizer.temporaryFile());
                uint64_t at = file.GetPosition();
                file.WriteBytes(data.data(), size);
                offsets->SetValue(at, chunk - 1);
            }
        }
        if (change)
            change(file);
    });
    optimizer.finish();
    sink.close();
}

void setTitle(MP4File& file, size_t length)
{
    MP4Atom* data = file.GetRootAtom()->FindAtom("moov.udta.meta.ilst.\xA9nam.data");
    MP4Property* p = mp4help::property(data, "data.metadata");
    std::string title(length, 't');
    static_cast<MP4BytesProperty*>(p)->SetValue(reinterpret_cast<const uint8_t*>(title.data()), uint32_t(length));
}

std::string packetHashes(const std::string& path)
{
    return capture("ffprobe -v quiet -select_streams a -show_entries packet=pts,size,data_hash "
                      "-show_data_hash MD5 -of csv " + shq(path));
}

} // namespace

// The moved movie: moov first, the same packets as the file written directly.
TEST(MP4OptimizerTest, MovesTheMovieInFront)
{
    REQUIRE_TOOLS("ffprobe", "AtomicParsley");
    std::string direct = tempFile("direct.m4a"), moved = tempFile("moved.m4a");
    {
        auto sink = preparedSink(wide(direct), false);
        sink->close();
    }
    auto sink = preparedSink(wide(moved), true);
    runPass(*sink, std::shared_ptr<FILE>(std::fopen(moved.c_str(), "wb"), std::fclose), nullptr);
    sink.reset();

    Bytes file = readBytes(moved);
    EXPECT_EQ(topLevel(file), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    std::string hashes = packetHashes(moved);
    EXPECT_NE(hashes.find("MD5"), std::string::npos) << hashes;
    EXPECT_EQ(hashes, packetHashes(direct));
    std::string chapters = capture("ffprobe -v quiet -show_chapters -of csv=p=0 " + shq(moved));
    EXPECT_NE(chapters.find(",b"), std::string::npos) << chapters;
    EXPECT_EQ(capture("AtomicParsley " + shq(moved) + " -T 2>&1").find("rror"), std::string::npos);
    std::remove(direct.c_str());
    std::remove(moved.c_str());
}

// How the second moov fits into the room before the media data: exactly, or leaving 8 bytes or
// more that a free atom covers; a gap of 1 to 7 bytes or an overlap fails the encode with the
// library's assertion, and nothing crashes.
TEST(MP4OptimizerTest, SecondMoovMustFit)
{
    constexpr long kShrink = -1000;
    const size_t original = std::string("A title of some length").size();
    struct Case {
        long left; // bytes left before the media data after the second write; kShrink: moov
                   // ends up 20 bytes smaller than at its first write
        bool fits;
    } cases[] = {{0, true}, {8, true}, {kShrink, true}, {3, false}, {-1, false}};
    std::string path = tempFile("fit.m4a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        auto sink = preparedSink(wide(path), true);
        std::string message;
        size_t length = 0;
        try {
            runPass(*sink, std::shared_ptr<FILE>(std::fopen(path.c_str(), "wb"), std::fclose), [&](MP4File& file) {
                MP4RootAtom* root = file.GetRootAtom();
                uint64_t mdatStart = root->GetChildAtom(root->GetLastMdatIndex())->GetStart();
                long room = long(mdatStart - root->FindChildAtom("moov")->GetEnd());
                length = c.left == kShrink ? original - 20 : size_t(long(original) + room - c.left);
                setTitle(file, length);
            });
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        sink.reset();
        if (!c.fits) {
            EXPECT_EQ(message, "libmp4kit: assert failure: (pos == mdat_start || (mdat_start > pos && mdat_start - pos >= 8))");
            continue;
        }
        EXPECT_EQ(message, "");
        Bytes file = readBytes(path);
        std::vector<Box> top = boxes(file.data(), file.size());
        std::vector<std::string> types;
        for (const Box& b : top)
            types.push_back(b.type);
        if (c.left == 0)
            EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
        else
            EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
        EXPECT_EQ(top.back().offset + top.back().size, file.size());
        EXPECT_EQ(find(file, "moov.udta.meta.ilst.\xA9nam.data").bodySize() - 8, length);
    }
    std::remove(path.c_str());
}

// An abandoned pass writes nothing; finishing twice is harmless.
TEST(MP4OptimizerTest, AbandonedPassReleasesOnly)
{
    std::string path = tempFile("abandoned.m4a");
    auto sink = preparedSink(wide(path), true);
    std::shared_ptr<FILE> out(std::fopen(path.c_str(), "wb"), std::fclose);
    {
        MP4Optimizer optimizer(&MP4SinkInspector::file(*sink), out);
        EXPECT_NO_THROW(optimizer.finish());
        EXPECT_NO_THROW(optimizer.finish());
        EXPECT_EQ(optimizer.m_output, nullptr);
    }
    out.reset();
    EXPECT_EQ(readBytes(path).size(), 0u);
    EXPECT_NE(MP4SinkInspector::file(*sink).GetRealFile(), nullptr); // the sink's own file is untouched
    sink->close();
    std::remove(path.c_str());
}

// A full destination fails the encode.
TEST(MP4OptimizerTest, WriteErrorReachesTheCaller)
{
    auto sink = preparedSink(wide(tempFile("unused.m4a")), true);
    std::string message;
    try {
        runPass(*sink, std::shared_ptr<FILE>(std::fopen("/dev/full", "wb"), std::fclose), nullptr);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_TRUE(message.find("No space left on device") != std::string::npos ||
                message.find("errno: 28") != std::string::npos)
        << message;
}

// With the pass, the intermediate file is never standard output, even for "-": the pass writes
// the final file there.
TEST(MP4OptimizerTest, StandardOutputIsNotTheIntermediateFile)
{
    MP4Sink temp(L"-", kAsc, true);
    EXPECT_NE(MP4SinkInspector::output(temp), stdout);
    EXPECT_EQ(MP4SinkInspector::path(temp), L"lorv.int");
}

// A pass that fails between opening the output and finishing: the destructor releases both
// files once, and the sink can still be closed and destroyed.
TEST(MP4OptimizerTest, FailedPassIsReleasedByTheDestructor)
{
    std::string path = tempFile("failed.m4a");
    auto sink = preparedSink(wide(path), true);
    EXPECT_THROW(runPass(*sink, std::shared_ptr<FILE>(std::fopen(path.c_str(), "wb"), std::fclose),
                         [](MP4File&) { throw new Exception("chunk copy failed"); }),
                 std::runtime_error);
    EXPECT_EQ(MP4SinkInspector::file(*sink).GetRealFile(), nullptr);
    EXPECT_NO_THROW(sink->close());
    sink.reset();
    std::remove(path.c_str());
}
