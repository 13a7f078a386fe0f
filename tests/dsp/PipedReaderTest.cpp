#include "dsp/PipedReader.h"

#include "core/SampleUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 32-bit integer frames whose samples count up from 0 across frames and channels, so any lost,
// repeated or reordered byte shows. It ends after `frames`, or runs on when that is
// kUnknownLength; with `failAt` it throws once that many frames have been delivered.
class CountingSource : public ISource {
public:
    explicit CountingSource(uint64_t frames, uint64_t failAt = kUnknownLength,
                            unsigned channels = 2)
        : m_asbd(util::pipelineFormat(44100, channels, 32, false)), m_frames(frames),
          m_failAt(failAt)
    {
    }
    uint64_t length() override { return m_frames; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        if (m_position == m_failAt)
            throw std::runtime_error("decoder failed at frame " + std::to_string(m_failAt));
        const uint64_t end = std::min({m_frames, m_failAt, m_position + nframes});
        int32_t* out = static_cast<int32_t*>(buffer);
        const unsigned channels = m_asbd.mChannelsPerFrame;
        for (uint64_t i = m_position * channels; i < end * channels; ++i)
            *out++ = int32_t(i);
        const size_t n = size_t(end - m_position);
        m_position = end;
        m_delivered.store(end);
        return n;
    }
    uint64_t delivered() const { return m_delivered.load(); }

private:
    AudioStreamBasicDescription m_asbd;
    uint64_t m_frames;
    uint64_t m_failAt;
    uint64_t m_position = 0;
    std::atomic<uint64_t> m_delivered{0};
};

// Reads to the end in blocks of `block` frames; true when every sample counts up from 0.
bool readsCountingUp(ISource& src, size_t block, uint64_t* frames)
{
    const unsigned channels = src.getSampleFormat().mChannelsPerFrame;
    std::vector<int32_t> buf(block * channels);
    bool inOrder = true;
    uint64_t total = 0;
    while (size_t n = src.readSamples(buf.data(), block)) {
        for (size_t i = 0; i < n * channels; ++i)
            inOrder = inOrder && buf[i] == int32_t(channels * total + i);
        total += n;
    }
    *frames = total;
    return inOrder;
}

TEST(PipedReaderTest, DeliversTheUpstreamCompleteThenEnds)
{
    struct Row {
        uint64_t frames;
        size_t block;
        unsigned channels;
    };
    // Lengths that are not a multiple of the producer's block; reads of one frame, of an encoder
    // frame and of more than the pipe holds; frames of 12 bytes, which the pipe's pages split.
    const Row rows[] = {
        {10000, 1024, 2}, {10000, 1, 2}, {100000, 40000, 2}, {0, 1024, 2}, {100001, 1024, 3},
        {100001, 7000, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.frames << " frames of " << r.channels
                                        << " channels in blocks of " << r.block);
        auto upstream = std::make_shared<CountingSource>(r.frames, kUnknownLength, r.channels);
        PipedReader reader(upstream);
        EXPECT_EQ(reader.length(), r.frames);
        EXPECT_EQ(reader.getSampleFormat().mBytesPerFrame, 4u * r.channels);
        uint64_t frames = 0;
        EXPECT_TRUE(readsCountingUp(reader, r.block, &frames));
        EXPECT_EQ(frames, r.frames);
        EXPECT_EQ(reader.getPosition(), r.frames);
        int32_t frame[3];
        EXPECT_EQ(reader.readSamples(frame, 1), 0u);
    }
}

TEST(PipedReaderTest, ProducerRunsAheadByThePipeAndStopsWhenDestroyed)
{
    auto upstream = std::make_shared<CountingSource>(kUnknownLength);
    auto reader = std::make_unique<PipedReader>(upstream);
    int32_t first[2 * 100];
    ASSERT_EQ(reader->readSamples(first, 100), 100u);

    // Wait for the producer to block on the full pipe.
    uint64_t seen = 0;
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(40ms);
        const uint64_t now = upstream->delivered();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    // Ahead of the 100 frames delivered: the pipe's 16384 frames, and the block the producer
    // holds, blocked in its write.
    EXPECT_GE(seen, PipedReader::kPipeFrames);
    EXPECT_LE(seen, 100 + PipedReader::kPipeFrames + PipedReader::kBlockFrames);

    // The blocked write fails once the reader end is closed, and the destructor returns.
    auto destroyed = std::async(std::launch::async, [&reader] { reader.reset(); });
    if (destroyed.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "destroying the read-ahead hangs";
        std::_Exit(1);
    }
}

TEST(PipedReaderTest, UpstreamFailureIsRethrownAfterTheDataBeforeIt)
{
    // The failure comes after 10000 frames, part-way through the producer's third block.
    auto upstream = std::make_shared<CountingSource>(kUnknownLength, 10000);
    PipedReader reader(upstream);
    std::vector<int32_t> buf(2 * 3000);
    uint64_t total = 0;
    bool inOrder = true;
    std::string error;
    try {
        while (size_t n = reader.readSamples(buf.data(), 3000)) {
            for (size_t i = 0; i < n * 2; ++i)
                inOrder = inOrder && buf[i] == int32_t(2 * total + i);
            total += n;
        }
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(total, 10000u);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(error, "decoder failed at frame 10000");
    // Reported once; the stream has ended after it.
    EXPECT_EQ(reader.readSamples(buf.data(), 3000), 0u);
}

} // namespace
