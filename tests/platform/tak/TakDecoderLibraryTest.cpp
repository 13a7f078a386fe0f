// The TAK decoder library through its C entry points, on real TAK files, against ffmpeg's decode.
#include "platform/tak/TakDecoderApi.h"
#include "tests/support/TakFixtures.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

using namespace takfixtures;

namespace {

// The caller's side of the stream table: a descriptor, seekable or read like a pipe.
struct TestStream {
    int fd = -1;
    bool seekable = true;
    ~TestStream()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

tak::Bool canRead(void*) { return 1; }
// Matches the tables below, whose entries between reading and seeking are null.
tak::Bool canWrite(void*) { return 0; }
tak::Bool canSeek(void* user) { return static_cast<TestStream*>(user)->seekable; }
// Reaching the end counts as success with *read at 0; only an error from the system makes the
// result false. Fewer bytes than asked for may arrive.
tak::Bool readStream(void* user, void* buffer, int32_t count, int32_t* read)
{
    const ssize_t n = ::read(static_cast<TestStream*>(user)->fd, buffer, size_t(count));
    *read = int32_t(n);
    return n >= 0;
}
tak::Bool seekStream(void* user, int64_t position)
{
    auto* s = static_cast<TestStream*>(user);
    // The flag is tested first, so in pipe mode a seek fails even though the descriptor is an
    // ordinary file that could do it.
    return s->seekable && ::lseek(s->fd, position, SEEK_SET) == position;
}
// The length, with the descriptor left where it was.
tak::Bool lengthOf(void* user, int64_t* length)
{
    auto* s = static_cast<TestStream*>(user);
    // Finding the length moves the descriptor to the end, so the old offset is kept and put back;
    // otherwise the decoder's next read would start there.
    const off_t here = ::lseek(s->fd, 0, SEEK_CUR);
    *length = ::lseek(s->fd, 0, SEEK_END);
    ::lseek(s->fd, here, SEEK_SET);
    return *length >= 0;
}

// The entries are matched by position, so their order must follow the structure's fields.
const tak::StreamIoInterface kFileTable{canRead, canWrite, canSeek, readStream, nullptr,
                                        nullptr, nullptr,  seekStream, lengthOf};
// A pipe has no length either.
const tak::StreamIoInterface kPipeTable{canRead, canWrite, canSeek, readStream, nullptr,
                                        nullptr, nullptr,  seekStream, nullptr};

// user is the address of the damage counter that openDecoder registers, so each report adds one.
void countDamage(void* user, void*) { ++*static_cast<int*>(user); }

// The destructor's body runs before the members are destroyed, so the decoder is gone before its
// stream closes the descriptor.
struct Decoder {
    TestStream stream;
    int damage = 0;
    tak::SeekableStreamDecoder handle = nullptr;
    ~Decoder()
    {
        if (handle)
            tak_SSD_Destroy(handle);
    }
};

// Gives an object even when the library refuses the file; callers must test handle. In pipe mode
// it is the same file with a table that reports no seeking and no length.
std::unique_ptr<Decoder> openDecoder(const std::string& path, bool seekable = true)
{
    // Kept on the heap because the library receives the addresses of stream and damage, which must
    // stay put while the decoder lives.
    auto d = std::make_unique<Decoder>();
    d->stream.fd = ::open(path.c_str(), O_RDONLY);
    d->stream.seekable = seekable;
    const tak::SSDOptions options{0x3FF, 0};
    d->handle = tak_SSD_Create_FromStream(seekable ? &kFileTable : &kPipeTable, &d->stream, &options, countDamage, &d->damage);
    return d;
}

// Up to count frames from the position, 16-bit stereo; fails the test on a non-zero result.
std::vector<int16_t> readFrames(tak::SeekableStreamDecoder handle, int32_t count, int32_t chunk = 1000)
{
    std::vector<int16_t> all, buffer(size_t(chunk) * 2);
    while (count > 0) {
        // Starts at -1, so a call that leaves the count unset ends the loop as well.
        int32_t got = -1;
        EXPECT_EQ(tak_SSD_ReadAudio(handle, buffer.data(), std::min(chunk, count), &got), 0);
        // No frames means the end of the stream, which is how a count of INT32_MAX reads
        // everything.
        if (got <= 0)
            break;
        // got counts frames, and each holds two samples.
        all.insert(all.end(), buffer.begin(), buffer.begin() + 2 * got);
        count -= got;
    }
    return all;
}

std::vector<int16_t> slice(const std::vector<int16_t>& samples, int64_t frame, int64_t count)
{
    // Both ends are clamped to the data, so a count past the end gives what is left, and a start
    // at the end gives an empty result.
    const auto begin = std::min(samples.size(), size_t(2 * frame));
    const auto end = std::min(samples.size(), size_t(2 * (frame + count)));
    return {samples.begin() + long(begin), samples.begin() + long(end)};
}

class TakDecoderLibraryTest : public ::testing::Test {
protected:
    testsupport::ScratchDir m_dir;
};

} // namespace

TEST(TakDecoderLibraryVersion, ReportsAVersionTheProgramAccepts)
{
    int32_t version = 0, oldest = 0;
    // Together the two checks put 0x20302 inside the reported range: the version is at least that,
    // and the oldest compatible one is no higher.
    EXPECT_EQ(tak_GetLibraryVersion(&version, &oldest), 0);
    EXPECT_GE(version, 0x20302);
    EXPECT_LT(oldest, 0x20303);
}

TEST_F(TakDecoderLibraryTest, DecodesBothFixturesLikeFfmpeg)
{
    TAK_FIXTURES_OR_SKIP();
    for (const char* name : {kTagged, kLong}) {
        SCOPED_TRACE(name);
        const std::string path = copyFixture(name, m_dir.file(""));
        const std::vector<int16_t> reference = ffmpegDecode16(path);
        ASSERT_FALSE(reference.empty());
        // Both ways of reading must give the same samples and the same stream information,
        // although in pipe mode the decoder learns no length from the table.
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(seekable ? "seekable" : "read like a pipe");
            auto d = openDecoder(path, seekable);
            ASSERT_NE(d->handle, nullptr);

            tak::StreamInfo info;
            std::memset(&info, 0, sizeof info);
            ASSERT_EQ(tak_SSD_GetStreamInfo_V22(d->handle, &info), 0);
            // The reference holds both channels interleaved, so half its size is the number of
            // frames.
            EXPECT_EQ(info.samples, int64_t(reference.size() / 2));
            EXPECT_EQ(info.sampleRate, 44100);
            EXPECT_EQ(info.sampleBits, 16);
            EXPECT_EQ(info.channels, 2);
            // One frame is two channels of two bytes.
            EXPECT_EQ(info.blockSize, 4);
            EXPECT_EQ(info.extensionFlag, 1);
            EXPECT_EQ(info.validBitsPerSample, 16);
            EXPECT_EQ(info.speakerAssignmentFlag, 0); // these files carry no speaker mask

            // The older call leaves the version 2.2 part alone.
            tak::StreamInfo old;
            // A field the call does not write keeps this filler, so an untouched 32-bit field
            // reads 0x5A5A5A5A.
            std::memset(&old, 0x5A, sizeof old);
            ASSERT_EQ(tak_SSD_GetStreamInfo(d->handle, &old), 0);
            EXPECT_EQ(old.samples, info.samples);
            EXPECT_EQ(old.extensionFlag, 0x5A5A5A5A);

            // Odd chunks, so reads end inside frames and span frame boundaries.
            EXPECT_EQ(readFrames(d->handle, INT32_MAX, 777), reference);
            EXPECT_EQ(tak_SSD_GetReadPos(d->handle), info.samples);
            int32_t got = -1;
            // Asking for no frames succeeds, and then the buffer may be null.
            EXPECT_EQ(tak_SSD_ReadAudio(d->handle, nullptr, 0, &got), 0);
            EXPECT_EQ(got, 0);
            int16_t one[2];
            // Reading at the end is no error either: the result is 0 with no frames, which is what
            // readFrames relies on to stop.
            EXPECT_EQ(tak_SSD_ReadAudio(d->handle, one, 1, &got), 0);
            EXPECT_EQ(got, 0);
            EXPECT_EQ(d->damage, 0);
        }
    }
}

TEST_F(TakDecoderLibraryTest, SeeksLandOnTheExactSample)
{
    TAK_FIXTURES_OR_SKIP();
    const std::string path = copyFixture(kLong, m_dir.file(""));
    const std::vector<int16_t> reference = ffmpegDecode16(path);
    const int64_t total = int64_t(reference.size() / 2);
    // The targets below are chosen for this exact length: 29 full frames of 5512 samples end at
    // 159848, leaving 2648 for the last one.
    ASSERT_EQ(total, 162496);
    auto d = openDecoder(path);
    ASSERT_NE(d->handle, nullptr);
    // Frames hold 5512 samples: targets at, around and between their starts, forward jumps past
    // frames never read, backward jumps, the short last frame and the very end.
    const int64_t targets[] = {0,      1,      5511,   5512,  5513,  100000, 30000, 30001, 30000,
                               159847, 159848, 162495, 12000, 11024, 162496, 77,    88192, 0};
    // The decoder is not reopened between targets, so each seek starts from where the last read
    // stopped: after 100000 it stands at 106000 and must go back to 30000.
    for (int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(tak_SSD_Seek(d->handle, target), 0);
        EXPECT_EQ(tak_SSD_GetReadPos(d->handle), target);
        // 6000 samples are more than one frame, so unless the stream ends first, the read also
        // crosses into a following frame.
        EXPECT_EQ(readFrames(d->handle, 6000, 6000), slice(reference, target, 6000));
        // Near the end the position stops at the total: from 159847 it would be 165847 but is
        // 162496.
        EXPECT_EQ(tak_SSD_GetReadPos(d->handle), std::min(total, target + 6000));
    }
    // Reading on after a seek runs to the end unchanged.
    ASSERT_EQ(tak_SSD_Seek(d->handle, 54321), 0);
    EXPECT_EQ(readFrames(d->handle, INT32_MAX), slice(reference, 54321, total));
    // The end itself is a valid target, as the table above shows; one sample further is not.
    EXPECT_NE(tak_SSD_Seek(d->handle, total + 1), 0);
    EXPECT_NE(tak_SSD_Seek(d->handle, -1), 0);
    EXPECT_EQ(d->damage, 0);

    // A stream that cannot seek still skips forward to the exact sample.
    auto pipe = openDecoder(path, false);
    ASSERT_NE(pipe->handle, nullptr);
    // Frame 12 starts at 66144, so the target lies 3856 samples inside it, and the 3000 samples
    // read next run over into frame 13 at 71656.
    ASSERT_EQ(tak_SSD_Seek(pipe->handle, 70000), 0);
    EXPECT_EQ(readFrames(pipe->handle, 3000), slice(reference, 70000, 3000));
}

TEST_F(TakDecoderLibraryTest, OtherDataIsNotTaken)
{
    TAK_FIXTURES_OR_SKIP();
    const std::string tak = copyFixture(kTagged, m_dir.file(""));
    const std::string wav = m_dir.file("a.wav");
    const std::string convert = "ffmpeg -nostdin -v error -y -i " + testsupport::quote(tak) + " " + testsupport::quote(wav);
    // Needs ffmpeg on the command path. The WAV file it makes is the real sound of the same
    // fixture in another container.
    ASSERT_EQ(std::system(convert.c_str()), 0);
    std::ifstream in(tak, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* name;
        std::vector<char> data;
    };
    const std::vector<Case> cases{
        {"empty", {}},
        {"text", std::vector<char>(5000, 'x')},
        {"only the stream header", std::vector<char>(bytes.begin(), bytes.begin() + 40)},
        {"magic of another format", {'f', 'L', 'a', 'C', 0, 0, 0, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file("junk");
        // Each case overwrites the same file. The temporary stream closes when the statement ends,
        // so the bytes are on disk before the decoder opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(c.data.data(), std::streamsize(c.data.size()));
        auto d = openDecoder(path);
        EXPECT_EQ(d->handle, nullptr);
    }
    EXPECT_EQ(openDecoder(wav)->handle, nullptr);
}

TEST_F(TakDecoderLibraryTest, DamageIsReportedAndDecodingGoesOn)
{
    TAK_FIXTURES_OR_SKIP();
    const std::string path = copyFixture(kLong, m_dir.file(""));
    const std::vector<int16_t> reference = ffmpegDecode16(path);
    const int64_t total = int64_t(reference.size() / 2);
    // Frame 5 (samples 27560 to 33071) starts at byte 8528; spoil bytes in its middle.
    {
        // Opening for both input and output keeps the existing content; output alone would empty
        // the file.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(8528 + 800);
        // The bytes are overwritten, not inserted, so the later frames stay where they were.
        f.write("\x13\x57\x9b\xdf\x24\x68", 6);
    }
    auto d = openDecoder(path);
    ASSERT_NE(d->handle, nullptr);
    // Opening meets no damage, since the spoilt frame is the sixth and not the first.
    EXPECT_EQ(d->damage, 0);
    const std::vector<int16_t> decoded = readFrames(d->handle, INT32_MAX);
    EXPECT_GT(d->damage, 0);
    // The position counts the lost frame too: it reaches 162496 although only 156984 frames were
    // delivered.
    EXPECT_EQ(tak_SSD_GetReadPos(d->handle), total);
    // Every other frame comes out as ffmpeg decodes it.
    std::vector<int16_t> expected = slice(reference, 0, 27560);
    // Sample 33072 is where frame 6 starts. The damaged frame is left out of the output, not
    // replaced by silence, so the two parts join directly.
    const std::vector<int16_t> after = slice(reference, 33072, total);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(decoded, expected);
    // The damaged frame can still be sought past.
    d->damage = 0;
    // The target lies in frame 7, which starts at 38584, so a seek from the end has to land beyond
    // the spoilt frame.
    ASSERT_EQ(tak_SSD_Seek(d->handle, 40000), 0);
    EXPECT_EQ(readFrames(d->handle, 100), slice(reference, 40000, 100));

    // Damage in the first frame is met while the stream is opened: reported, and no decoder.
    const std::string first = copyFixture(kTagged, m_dir.file(""));
    {
        std::fstream f(first, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(1000);
        f.write("\x13\x57\x9b\xdf\x24\x68", 6);
    }
    auto spoilt = openDecoder(first);
    EXPECT_EQ(spoilt->handle, nullptr);
    // The handler is called while the decoder is still being created, so the count is there even
    // though no handle came back.
    EXPECT_GT(spoilt->damage, 0);

    // A stream cut inside its last frame ends early, and says so.
    std::filesystem::resize_file(path, 48111 + 300);
    // This is still the file with the spoilt frame 5, now also shortened; the seek to 150000 goes
    // past that older damage.
    auto cut = openDecoder(path);
    ASSERT_NE(cut->handle, nullptr);
    ASSERT_EQ(tak_SSD_Seek(cut->handle, 150000), 0);
    // The last frame starts at 159848 and is incomplete, so nothing of it is delivered and 9848
    // frames remain.
    EXPECT_EQ(readFrames(cut->handle, INT32_MAX), slice(reference, 150000, 159848 - 150000));
    EXPECT_GT(cut->damage, 0);
}

TEST_F(TakDecoderLibraryTest, RandomDamageNeverCrashes)
{
    TAK_FIXTURES_OR_SKIP();
    const std::string original = copyFixture(kTagged, m_dir.file(""));
    std::ifstream in(original, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed seed makes every run try the same damage, so a failing round can be repeated.
    std::mt19937 random(22);
    const std::string path = m_dir.file("mutated.tak");
    for (int round = 0; round < 300; ++round) {
        std::vector<char> data = bytes;
        // One to eight bytes are changed; two edits may hit the same byte.
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e)
            data[random() % data.size()] = char(random());
        // Every fifth round also cuts the file at a random length, which may be zero.
        if (round % 5 == 0)
            data.resize(random() % data.size());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
        // Every third round reads like a pipe, so both ways of reading meet damaged data.
        auto d = openDecoder(path, round % 3 != 0);
        // Refusing a damaged file is a valid outcome; the rest of the round needs a decoder.
        if (!d->handle)
            continue;
        tak::StreamInfo info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(tak_SSD_GetStreamInfo_V22(d->handle, &info), 0);
        // The block size comes from a stream that may be damaged, and the buffer is sized from it,
        // so it is checked first.
        ASSERT_GT(info.blockSize, 0);
        std::vector<uint8_t> buffer(size_t(info.blockSize) * 512);
        int32_t got = 0;
        // Stops at an error, at the end or after 64 reads, so a damaged length cannot keep the
        // round going. No read may report more than the 512 frames there is room for.
        for (int reads = 0; reads < 64 && tak_SSD_ReadAudio(d->handle, buffer.data(), 512, &got) == 0 && got > 0; ++reads)
            ASSERT_LE(got, 512);
        // The results are ignored, since seeking and reading may well fail on damaged data; the
        // calls must merely return.
        tak_SSD_Seek(d->handle, int64_t(random() % 4000));
        tak_SSD_ReadAudio(d->handle, buffer.data(), 512, &got);
    }
}
