// Sample tables as tracks build them while writing, and the lookups that read them back: sizes,
// chunks, times, edits, and the errors of reading past them.

#include "FileTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

const Bytes kAsc = {0x12, 0x10};

// A written file in memory with one AAC track, reopened for reading.
struct WrittenTrack {
    MemoryStream out;
    std::vector<Bytes> samples;
    std::unique_ptr<Reader> reader;
    uint32_t id = 0;

    // durations: one per sample; sizes: one per sample, each sample filled with its number.
    WrittenTrack(const std::vector<uint32_t>& sizes, const std::vector<uint64_t>& durations, uint32_t rate = 44100,
                 uint64_t editDuration = 0)
    {
        {
            Writer w(MemoryStream::callbacks(), &out);
            EXPECT_EQ(thrownMessage([&] {
                          id = w.addAacTrack(rate, kAsc);
                          if (editDuration)
                              w.addEdit(id, editDuration, 0);
                          for (size_t i = 0; i < sizes.size(); i++) {
                              samples.push_back(Bytes(sizes[i], uint8_t(i + 1)));
                              w.write(id, samples.back(), durations.empty() ? ~uint64_t(0) : durations[i]);
                          }
                          w.file.Close(1);
                      }),
                      "");
        }
        reader = std::make_unique<Reader>(out.data);
        EXPECT_EQ(reader->read(), "");
    }

    MP4Track& track() { return *reader->file.GetTrack(id); }
    MP4File& file() { return reader->file; }

    std::vector<uint64_t> column(const char* path)
    {
        std::vector<uint64_t> values;
        MP4Property* p = nullptr;
        std::string name = std::string("moov.trak.mdia.minf.stbl.") + path;
        if (!file().GetRootAtom()->FindProperty(name.c_str(), &p))
            return {~uint64_t(0)};
        auto* ip = static_cast<MP4IntegerProperty*>(p);
        for (uint32_t i = 0; i < ip->GetCount(); i++)
            values.push_back(ip->GetValue(i));
        return values;
    }
};

using V = std::vector<uint64_t>;

} // namespace

TEST(TrackTables, OneSecondChunksShareOneStscEntryUntilTheShorterLast)
{
    // 44 samples of 1024 are the first to reach 44100 ticks: chunks of 44, 44 and 12.
    WrittenTrack t(std::vector<uint32_t>(100, 10), {});
    EXPECT_EQ(t.column("stsc.entries.firstChunk"), (V{1, 3}));
    EXPECT_EQ(t.column("stsc.entries.samplesPerChunk"), (V{44, 12}));
    EXPECT_EQ(t.column("stsc.entries.sampleDescriptionIndex"), (V{1, 1}));
    EXPECT_EQ(t.column("stco.entryCount"), V{3});
    EXPECT_EQ(t.column("stts.entries.sampleCount"), V{100});
    EXPECT_EQ(t.column("stts.entries.sampleDelta"), V{1024});
    EXPECT_EQ(t.column("stsz.sampleSize"), V{10});
    EXPECT_EQ(t.column("stsz.entries.entrySize"), V{});

    // Chunks are contiguous: each chunk starts where the previous one's samples end.
    V offsets = t.column("stco.entries.chunkOffset");
    EXPECT_EQ(offsets[1] - offsets[0], 440u);
    EXPECT_EQ(offsets[2] - offsets[1], 440u);
    for (uint32_t n = 1; n <= 100; n++)
        ASSERT_EQ(t.reader->sample(t.id, n), t.samples[n - 1]) << n;
}

TEST(TrackTables, SizeTableStartsWithTheFirstDifferentSize)
{
    struct Case {
        std::vector<uint32_t> sizes;
        V fixed;
        V entries;
    };
    const Case cases[] = {
        {{200, 200, 200, 150}, {0}, {200, 200, 200, 150}},
        {{0, 5, 5}, {0}, {0, 5, 5}},
        {{7, 7, 7}, {7}, {}},
    };
    for (const Case& c : cases) {
        WrittenTrack t(c.sizes, {});
        EXPECT_EQ(t.column("stsz.sampleSize"), c.fixed);
        EXPECT_EQ(t.column("stsz.entries.entrySize"), c.entries);
        EXPECT_EQ(t.column("stsz.sampleCount"), V{c.sizes.size()});
        for (uint32_t n = 1; n <= c.sizes.size(); n++)
            EXPECT_EQ(t.reader->sample(t.id, n), t.samples[n - 1]);
    }
}

TEST(TrackTables, SampleTimesFollowTheTimeTableAndItsEnd)
{
    // Time table (2, 1024), (5, 2048).
    WrittenTrack t({1, 1, 1, 1, 1, 1, 1}, {1024, 1024, 2048, 2048, 2048, 2048, 2048});
    EXPECT_EQ(t.column("stts.entries.sampleCount"), (V{2, 5}));
    struct Case {
        uint32_t sample;
        uint64_t start, duration;
    };
    // Out of order on purpose: the cached position must not leak into earlier samples.
    for (Case c : {Case{3, 2048, 2048}, Case{4, 4096, 2048}, Case{1, 0, 1024}, Case{7, 10240, 2048}, Case{2, 1024, 1024}}) {
        uint64_t start = 0, duration = 0;
        t.track().GetSampleTimes(c.sample, &start, &duration);
        EXPECT_EQ(start, c.start) << c.sample;
        EXPECT_EQ(duration, c.duration) << c.sample;
    }
    EXPECT_EQ(thrownMessage([&] { t.track().GetSampleTimes(8, nullptr, nullptr); }), "sample id out of range");
    EXPECT_EQ(thrownMessage([&] { t.track().GetSampleTimes(0, nullptr, nullptr); }), "sample id out of range");
}

TEST(TrackTables, DefaultDurationAfterDifferentDeltasIsTheTracksOwn)
{
    // The first sample takes the fixed 1024, the second is given 2048; the third asks for the
    // default again and gets 1024, not a delta of all ones.
    WrittenTrack t({1, 1, 1}, {~uint64_t(0), 2048, ~uint64_t(0)});
    EXPECT_EQ(t.column("stts.entries.sampleDelta"), (V{1024, 2048, 1024}));
    EXPECT_EQ(t.track().GetDuration(), 4096u);
}

TEST(TrackTables, SampleAtATime)
{
    WrittenTrack t(std::vector<uint32_t>(10, 3), {});
    struct Case {
        uint64_t when;
        uint32_t sample;
    };
    for (Case c : {Case{0, 1}, Case{1023, 1}, Case{1024, 2}, Case{10239, 10}, Case{10240, 11}})
        EXPECT_EQ(t.track().GetSampleIdFromTime(c.when), c.sample) << c.when;
    EXPECT_EQ(thrownMessage([&] { t.track().GetSampleIdFromTime(10241); }), "time out of range");
    // Written tracks have no sync-sample table: every sample is one.
    EXPECT_EQ(t.track().GetSampleIdFromTime(5000, true), 5u);
}

TEST(TrackTables, TrackDurationComesFromTheEditsElseFromTheMedia)
{
    // Ten seconds at 44100 in a movie of 1000 ticks a second.
    std::vector<uint32_t> sizes(441, 4);
    std::vector<uint64_t> durations(441, 1000);
    WrittenTrack plain(sizes, durations);
    EXPECT_EQ(plain.file().GetTrackIntegerProperty(plain.id, "tkhd.duration"), 10000u);
    EXPECT_EQ(plain.file().GetTrackIntegerProperty(plain.id, "mdia.mdhd.duration"), 441000u);
    EXPECT_EQ(plain.file().GetDurationProperty()->GetValue(), 10000u);

    WrittenTrack edited(sizes, durations, 44100, 1234);
    EXPECT_EQ(edited.file().GetTrackIntegerProperty(edited.id, "tkhd.duration"), 1234u);
    EXPECT_EQ(edited.file().GetDurationProperty()->GetValue(), 1234u);
}

TEST(TrackTables, TrackDurationSurvivesAProductBeyond64Bits)
{
    // 2^40 media ticks at 2^25 a second in a movie of 2^25 a second: the product is 2^65.
    MemoryStream out;
    Writer w(MemoryStream::callbacks(), &out, 1u << 25);
    noThrow([&] {
        uint32_t id = w.addAacTrack(1u << 25, kAsc);
        w.write(id, {1}, uint64_t(1) << 40);
        w.file.Close(1);
    });
    Reader r(out.data);
    ASSERT_EQ(r.read(), "");
    EXPECT_EQ(r.file.GetTrack(1)->GetDuration(), uint64_t(1) << 40);
    EXPECT_EQ(r.file.GetTrackIntegerProperty(1, "tkhd.duration"), uint64_t(1) << 40);
    EXPECT_EQ(r.file.GetDurationProperty()->GetValue(), uint64_t(1) << 40);
}

TEST(TrackTables, ReadingRefusesBadIdsAndSmallBuffers)
{
    WrittenTrack t({10, 11, 12}, {});
    uint8_t small[10];
    uint8_t* buf = small;
    uint32_t size = sizeof(small);
    EXPECT_EQ(thrownMessage([&] { t.track().ReadSample(2, &buf, &size); }), "sample buffer is too small");
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(thrownMessage([&] { t.track().ReadSample(1, &buf, &size); }), "");
    EXPECT_EQ(Bytes(small, small + size), t.samples[0]);

    buf = nullptr;
    EXPECT_EQ(thrownMessage([&] { t.track().ReadSample(0, &buf, &size); }), "sample id can't be zero");
    EXPECT_NE(thrownMessage([&] { t.track().ReadSample(4, &buf, &size); }), "");
    EXPECT_EQ(buf, nullptr);
}

TEST(TrackTables, FourBitSizesArePackedTwoToAByte)
{
    // Sizes 1 to 4 written with a 32-bit table; the table is then replaced in place by a
    // compact one of 4-bit entries (the rest of its payload padded), which must read the same.
    WrittenTrack t({1, 2, 3, 4}, {});
    Bytes data = t.out.data;
    Bytes stsz = {'s', 't', 's', 'z'};
    auto at = std::search(data.begin(), data.end(), stsz.begin(), stsz.end());
    ASSERT_NE(at, data.end());
    Bytes stz2 = unhex("73747a32 00000000 000000 04 00000004 1234");
    uint32_t payload = (uint32_t(at[-4]) << 24 | uint32_t(at[-3]) << 16 | uint32_t(at[-2]) << 8 | at[-1]) - 8;
    ASSERT_GE(payload + 4, stz2.size());
    std::fill(at, at + 4 + payload, 0);
    std::copy(stz2.begin(), stz2.end(), at);

    ScopedVerbosity quiet(0); // stbl now lacks the 'stsz' it expects
    Reader r(data);
    ASSERT_EQ(r.read(), "");
    uint32_t id = r.file.FindTrackId(0, "soun");
    for (uint32_t n = 1; n <= 4; n++) {
        EXPECT_EQ(r.file.GetSampleSize(id, n), n);
        EXPECT_EQ(r.sample(id, n), t.samples[n - 1]);
    }
}

TEST(TrackTables, EmptySamplesStillBelongToAChunk)
{
    // A chunk of nothing but empty samples keeps its table entries, so the samples after it
    // are found where they are.
    MemoryStream out;
    {
        Writer w(MemoryStream::callbacks(), &out);
        noThrow([&] {
            uint32_t id = w.addAacTrack(1024, kAsc); // one sample a chunk
            w.write(id, {});
            w.write(id, {7, 7});
            w.file.Close(1);
        });
    }
    Reader r(out.data);
    ASSERT_EQ(r.read(), "");
    uint32_t id = r.file.FindTrackId(0, "soun");
    EXPECT_EQ(r.sample(id, 1), Bytes{});
    EXPECT_EQ(r.sample(id, 2), (Bytes{7, 7}));
}

TEST(TrackTables, BitRatesAreMeasuredUnlessTheWriterKeepsItsOwn)
{
    // Two seconds of 1024-tick samples at 44100: 100 bytes each, except 400 bytes in the
    // second half of the first second.
    for (uint32_t options : {0u, 1u}) {
        SCOPED_TRACE(options);
        MemoryStream out;
        {
            Writer w(MemoryStream::callbacks(), &out);
            noThrow([&] {
                uint32_t id = w.addAacTrack(44100, kAsc);
                w.file.SetIntegerProperty(w.trakPath(id, "mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.avgBitrate").c_str(), 7);
                for (int i = 0; i < 86; i++)
                    w.write(id, Bytes(i >= 22 && i < 44 ? 400 : 100, 1));
                w.file.Close(options);
            });
        }
        Reader r(out.data);
        ASSERT_EQ(r.read(), "");
        uint64_t avg = r.file.GetTrackIntegerProperty(1, "mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.avgBitrate");
        uint64_t max = r.file.GetTrackIntegerProperty(1, "mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.maxBitrate");
        if (options & 1) {
            EXPECT_EQ(avg, 7u);
            EXPECT_EQ(max, 0u);
        } else {
            uint64_t bytes = 64 * 100 + 22 * 400;
            EXPECT_EQ(avg, bytes * 8 * 44100 / (86 * 1024));
            // The densest second: the 22 large samples and 22 small ones after them (44 starts
            // lie within 44100 ticks of the first).
            EXPECT_EQ(max, (22 * 400 + 22 * 100) * 8u);
        }
    }
}
