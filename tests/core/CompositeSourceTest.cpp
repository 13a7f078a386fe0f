/*
 * Exercises sources that join, trim or invent audio: CompositeSource plays parts one after
 * another, TrimmedSource exposes a window of another source, and NullSource delivers silence. Most
 * tests feed them counting sources, whose sample values reveal which part and frame was read and
 * whose recorded seeks show what the wrapper asked for. Tagged variants add tags and chapters, so
 * merging and forwarding can be checked too. One test writes a real wave file to a scratch
 * directory and reads it back as a part.
 */
#include "core/CompositeSource.h"
#include "core/NullSource.h"
#include "core/SampleUtils.h"
#include "core/TrimmedSource.h"
#include "core/WaveSink.h"
#include "core/WaveSource.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace testsupport;

namespace {

// A mono 32-bit source whose sample at frame i is base + i; records its seeks.
class CountingSource : public ISeekableSource {
public:
    CountingSource(uint64_t frames, int32_t base = 0, double rate = 44100, unsigned bits = 32)
        : m_frames(frames), m_base(base), m_asbd(util::pipelineFormat(rate, 1, bits, false))
    {
    }
    // With m_reportLength off the length is hidden, yet reads still stop at m_frames, as with a
    // stream whose end is only found by reaching it.
    uint64_t length() override { return m_reportLength ? m_frames : kUnknownLength; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_labels.empty() ? nullptr : &m_labels; }
    uint64_t getPosition() override { return m_pos; }
    size_t readSamples(void* buffer, size_t n) override
    {
        // Testing the position first keeps m_frames - m_pos from wrapping when a seek has gone
        // past the end.
        size_t k = m_pos >= m_frames ? 0 : size_t(std::min<uint64_t>(n, m_frames - m_pos));
        for (size_t i = 0; i < k; ++i)
            static_cast<int32_t*>(buffer)[i] = m_base + int32_t(m_pos + i);
        m_pos += k;
        return k;
    }
    bool isSeekable() override { return true; }
    // No range check is made, so a test sees exactly the offset the wrapper passed, even one
    // beyond the last frame.
    void seekTo(int64_t f) override
    {
        seeks.push_back(f);
        m_pos = uint64_t(f);
    }

    std::vector<int64_t> seeks;
    bool m_reportLength = true;
    ChannelLabels m_labels;

private:
    uint64_t m_frames;
    int32_t m_base;
    uint64_t m_pos = 0;
    AudioStreamBasicDescription m_asbd;
};

// The tags and chapters sit behind separate interfaces, so a plain CountingSource serves as the
// part that offers neither.
class TaggedSource : public CountingSource, public ITagParser, public IChapterParser {
public:
    TaggedSource(uint64_t frames, TagMap tags, std::vector<Chapter> chapters = {})
        : CountingSource(frames), m_tags(std::move(tags)), m_chapters(std::move(chapters))
    {
    }
    const TagMap& getTags() override { return m_tags; }
    const std::vector<Chapter>& getChapters() override { return m_chapters; }

private:
    TagMap m_tags;
    std::vector<Chapter> m_chapters;
};

TEST(CompositeSource, PlaysPartsInOrderAndSeeksAcrossThem)
{
    auto a = std::make_shared<CountingSource>(100, 0);
    // The base of 1000 tells the parts apart: 99 is the last sample of a, 1000 the first of b.
    auto b = std::make_shared<CountingSource>(50, 1000);
    CompositeSource c;
    c.addSource(a);
    c.addSource(b);
    EXPECT_EQ(c.length(), 150u);

    c.seekTo(120);
    // Frame 120 lies 20 frames into b, as a covers the first 100.
    EXPECT_EQ(b->seeks.back(), 20);
    EXPECT_EQ(c.getPosition(), 120u);
    try {
        // The total length itself is already out of range; 149 would be the last valid target.
        c.seekTo(150);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid seek offset");
    }

    c.seekTo(90);
    std::vector<int32_t> buf(128);
    ASSERT_EQ(c.readSamples(buf.data(), 128), 10u);   // a short count, not topped up from b
    EXPECT_EQ(buf[9], 99);
    // The earlier seek left b at frame 20. Clearing the record shows that moving on from a rewinds
    // b to its start, without which the read would return only 30 frames.
    b->seeks.clear();
    ASSERT_EQ(c.readSamples(buf.data(), 128), 50u);
    EXPECT_EQ(b->seeks, std::vector<int64_t>{0});
    EXPECT_EQ(buf[0], 1000);
    EXPECT_EQ(c.readSamples(buf.data(), 128), 0u);
    EXPECT_EQ(c.getPosition(), 150u);

    CompositeSource empty;
    // With no parts there is no frame 0 to seek to, although the composite still calls itself
    // seekable.
    EXPECT_THROW(empty.seekTo(0), std::runtime_error);
    EXPECT_TRUE(empty.isSeekable());
}

TEST(CompositeSource, EmptyPartsArePassedOverAndUnknownLengthsPropagate)
{
    auto a = std::make_shared<CountingSource>(3, 0);
    // A part without frames must not surface as a read of 0, which would look like the end of the
    // stream. The second read below goes straight on to b.
    auto none = std::make_shared<CountingSource>(0, 0);
    auto b = std::make_shared<CountingSource>(2, 50);
    b->m_reportLength = false;
    CompositeSource c;
    c.addSource(a);
    c.addSource(none);
    c.addSource(b);
    EXPECT_EQ(c.length(), kUnknownLength);
    c.seekTo(0);
    std::vector<int32_t> buf(8);
    EXPECT_EQ(c.readSamples(buf.data(), 8), 3u);
    EXPECT_EQ(c.readSamples(buf.data(), 8), 2u);
    EXPECT_EQ(buf[0], 50);
    // The part of unknown length covers every frame from its start on.
    c.seekTo(1000);
    // 1000 less the 3 frames of a is 997. With b's length unknown the offset cannot be refused,
    // though b holds only 2 frames.
    EXPECT_EQ(b->seeks.back(), 997);

    // Lengths whose sum does not fit 64 bits make the total unknown too.
    CompositeSource big;
    big.addSource(std::make_shared<CountingSource>(kUnknownLength - 5));
    EXPECT_EQ(big.length(), kUnknownLength - 5);
    // A wrapped sum would come out as a tiny, believable length, so the total has to turn unknown
    // instead.
    big.addSource(std::make_shared<CountingSource>(10));
    EXPECT_EQ(big.length(), kUnknownLength);
}

TEST(CompositeSource, RejectsPartsOfAnotherFormat)
{
    CompositeSource c;
    c.addSource(std::make_shared<CountingSource>(10, 0, 44100, 16));
    const char* message = "Concatenation of multiple inputs with different sample format is not supported";
    // The first part differs in bit depth only and the second in sample rate only, so either one
    // alone must be enough for a refusal.
    for (auto part : {std::make_shared<CountingSource>(10, 0, 44100, 24),
                      std::make_shared<CountingSource>(10, 0, 48000, 16)}) {
        try {
            c.addSource(part);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    EXPECT_EQ(c.length(), 10u);   // unchanged
    // A refused part leaves the composite usable: one that matches is still accepted.
    c.addSource(std::make_shared<CountingSource>(5, 0, 44100, 16));
    EXPECT_EQ(c.length(), 15u);
}

TEST(CompositeSource, MergesTagsKeepingWhatNoLaterPartContradicts)
{
    // The merged field is the state expected after this part and all those before it have been
    // added.
    struct Step {
        TagMap part;
        TagMap merged;
    };
    // In the second step title differs and is dropped, artist agrees and stays, and album is not
    // taken up because the merged map lacks it. The third step shows that a dropped title does not
    // return while the map still holds something, and that a part without an artist does not
    // contradict one.
    const std::vector<Step> steps = {
        {{{"title", "A"}, {"artist", "X"}}, {{"title", "A"}, {"artist", "X"}}},
        {{{"title", "B"}, {"artist", "X"}, {"album", "Z"}}, {{"artist", "X"}}},
        {{{"title", "C"}}, {{"artist", "X"}}},
        {{{"artist", "Y"}}, {}},
        {{{"title", "D"}}, {{"title", "D"}}},   // an emptied map is filled again
    };
    CompositeSource c;
    for (const auto& s : steps) {
        c.addSource(std::make_shared<TaggedSource>(1, s.part));
        // The merged map is read directly, because getTags falls back to the first part's tags
        // when it is empty and would hide that state.
        EXPECT_EQ(c.m_tags, s.merged);
        if (s.merged.empty())   // nothing merged: the first part's tags stand for the whole
            EXPECT_EQ(c.getTags(), steps[0].part);
        else
            EXPECT_EQ(c.getTags(), s.merged);
    }

    // A first part without tags leaves the map empty, so the second part's tags fill it.
    CompositeSource d;
    d.addSource(std::make_shared<CountingSource>(1));
    d.addSource(std::make_shared<TaggedSource>(1, TagMap{{"title", "B"}}));
    EXPECT_EQ(d.getTags(), (TagMap{{"title", "B"}}));
}

TEST(CompositeSource, ChaptersComeFromThePartsListOrTheirTitleOrName)
{
    ScratchDir dir;
    std::string path = dir.file("a.wav");
    {
        auto f = util::pipelineFormat(44100, 1, 32, false);
        WaveSink sink(openFile(path, "wb"), kUnknownLength, f, 0);
        std::vector<int32_t> zeros(44100);
        for (int i = 0; i < 10; ++i)
            sink.writeSamples(zeros.data(), zeros.size() * 4, zeros.size());
    }
    CompositeSource c;
    c.addSourceAsChapter(std::make_shared<WaveSource>(openFile(path, "rb"), false), L"a.wav");
    // The title is UTF-8 and becomes a wide chapter title in place of the file name; 22050 frames
    // last half a second.
    c.addSourceAsChapter(std::make_shared<TaggedSource>(22050, TagMap{{"title", "Caf\xC3\xA9"}}), L"b.wav");
    // A part's own chapter list wins over both its title and its name. The listed durations are
    // taken as they are, even though 100 frames are far shorter than 4 seconds.
    c.addSourceAsChapter(
        std::make_shared<TaggedSource>(100, TagMap{{"title", "ignored"}},
                                       std::vector<Chapter>{{L"one", 1.5}, {L"two", 2.5}}),
        L"c.wav");
    // The byte 0xFF never occurs in valid UTF-8, so it has to come out as the replacement
    // character.
    c.addSourceAsChapter(std::make_shared<TaggedSource>(441, TagMap{{"title", "bad \xFF byte"}}), L"d.wav");
    const auto& ch = c.getChapters();
    // One chapter each from a, b and d and two from c. The assertion stops the test before a
    // shorter list is indexed.
    ASSERT_EQ(ch.size(), 5u);
    EXPECT_EQ(ch[0].title, L"a.wav");
    EXPECT_DOUBLE_EQ(ch[0].seconds, 10.0);
    EXPECT_EQ(ch[1].title, L"Caf\u00E9");
    EXPECT_DOUBLE_EQ(ch[1].seconds, 0.5);
    EXPECT_EQ(ch[2].title, L"one");
    EXPECT_EQ(ch[3].title, L"two");
    EXPECT_DOUBLE_EQ(ch[3].seconds, 2.5);
    EXPECT_EQ(ch[4].title, L"bad \uFFFD byte");   // a broken title does not end the batch
}

TEST(CompositeSource, SilenceInFrontDoesNotHideTheLayout)
{
    auto src = std::make_shared<CountingSource>(10);
    src->m_labels = {3};
    // NullSource declares no channel layout, so the composite has to find the labels in the second
    // part. The window cuts the endless silence to 5 frames.
    auto silence = std::make_shared<TrimmedSource>(
        std::make_shared<NullSource>(src->getSampleFormat()), 0, 5);
    CompositeSource c;
    c.addSource(silence);
    c.addSource(src);
    ASSERT_NE(c.getChannels(), nullptr);
    EXPECT_EQ(*c.getChannels(), ChannelLabels{3});
    c.seekTo(0);
    // Filling with -1 makes the zero at index 4 proof that silence was really written.
    std::vector<int32_t> buf(20, -1);
    EXPECT_EQ(c.readSamples(buf.data(), 20), 5u);
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(c.readSamples(buf.data(), 20), 10u);
}

TEST(TrimmedSource, WindowBoundsAndPositions)
{
    const char* message = "Start/end offset exceeds length of input file";
    auto inner = std::make_shared<CountingSource>(1000);
    // A window may start exactly at the end of the source, and is then empty.
    EXPECT_EQ(TrimmedSource(inner, 1000, kUnknownLength).length(), 0u);
    // The first start lies past the end, and 10 + 991 reaches frame 1001 of 1000. The last
    // duration is so large that adding the start would wrap to a small number, so it guards
    // against a check made by plain addition.
    for (auto [start, duration] : {std::pair<uint64_t, uint64_t>{1001, kUnknownLength}, {10, 991},
                                   {10, kUnknownLength - 1}}) {
        try {
            TrimmedSource t(inner, start, duration);
            FAIL() << start << " " << duration;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }

    TrimmedSource empty(inner, 1000, kUnknownLength);
    empty.seekTo(0);
    int32_t buf[64];
    EXPECT_EQ(empty.readSamples(buf, 64), 0u);

    // A fresh source starts at position 0 with no recorded seeks, untouched by the windows above.
    inner = std::make_shared<CountingSource>(1000);
    TrimmedSource t(inner, 100, 50);
    EXPECT_EQ(t.length(), 50u);
    EXPECT_EQ(t.getPosition(), 0u);   // the inner source still stands before the window
    t.seekTo(5);
    EXPECT_EQ(inner->seeks.back(), 105);
    EXPECT_EQ(t.getPosition(), 5u);
    // The window covers frames 100 to 149, so 45 remain from position 5 even though 64 were asked
    // for.
    ASSERT_EQ(t.readSamples(buf, 64), 45u);
    EXPECT_EQ(buf[0], 105);
    EXPECT_EQ(t.readSamples(buf, 64), 0u);
    t.seekTo(80);   // past the window: nothing more, no wrap-around
    EXPECT_EQ(t.readSamples(buf, 64), 0u);

    auto unknown = std::make_shared<CountingSource>(30);
    unknown->m_reportLength = false;
    // Without a known length the start cannot be checked, so it is accepted even though the source
    // holds just 30 frames.
    TrimmedSource open(unknown, 1000000, kUnknownLength);
    EXPECT_EQ(open.length(), kUnknownLength);
}

TEST(TrimmedSource, ForwardsTagsOfItsSource)
{
    auto tagged = std::make_shared<TaggedSource>(10, TagMap{{"title", "T"}});
    EXPECT_EQ(TrimmedSource(tagged, 0, 5).getTags(), (TagMap{{"title", "T"}}));
    // A source that offers no tags yields an empty map rather than an error.
    EXPECT_TRUE(TrimmedSource(std::make_shared<CountingSource>(10), 0, 5).getTags().empty());
}

TEST(NullSource, DeliversSilenceForever)
{
    auto f = util::pipelineFormat(44100, 2, 32, true);
    NullSource n(f);
    EXPECT_EQ(n.length(), kUnknownLength);
    EXPECT_EQ(n.getChannels(), nullptr);
    // 4096 frames of two 32-bit channels take 32768 bytes. The 0xAB filling shows that the first
    // read writes every one of them.
    std::vector<uint8_t> buf(32768, 0xAB);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(n.readSamples(buf.data(), 4096), 4096u);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 32768);
    }
    EXPECT_EQ(n.getPosition(), 3u * 4096);
    // Silence is the same everywhere, but the position reported must still follow a seek.
    n.seekTo(7);
    EXPECT_EQ(n.getPosition(), 7u);
}

} // namespace
