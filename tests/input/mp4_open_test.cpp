// Opening MP4 files: refusals, track choice, the factory's reader slot, and hostile files.
#include "input/InputFactory.h"
#include "tests/input/allocation_cap.h"
#include "tests/input/mp4_test_support.h"

#include <random>
#include <unistd.h>

using namespace mp4test;

namespace {

TEST(MP4Open, RefusesNonMP4AndLeavesTheDescriptorWhereItWas)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The first case is an ftyp box header cut one byte short of its 8 bytes, the second a
    // complete header of another type, the third has nothing to read at all.
    const std::vector<Case> cases = {
        {"seven bytes", {0, 0, 0, 8, 'f', 't', 'y'}},
        {"moov first", {0, 0, 0, 8, 'm', 'o', 'o', 'v', 0, 0, 0, 0}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("x.bin");
        writeFile(path, c.bytes);
        auto fp = openFile(path, "rb");
        // The offset is set and checked on the descriptor itself, below stdio's buffering. An
        // offset of 3 cannot be mistaken for a rewind to 0, and lseek allows it even in the empty
        // file.
        const int fd = fileno(fp.get());
        ::lseek(fd, 3, SEEK_SET);
        try {
            MP4Source src(fp);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            // The exact text shows that the source's own check refused the file; errors from the
            // library carry the prefix "libmp4kit: ", as in the next test.
            EXPECT_STREQ(e.what(), "Not an MP4 file");
        }
        // Checked after the handler, because the constructor has to restore the offset even when
        // it leaves by an exception.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
    }
}

TEST(MP4Open, RefusalsOfTheContainerAndCodec)
{
    ScratchDir dir;
    // An ftyp and nothing the library can read a movie from.
    const std::string noMovie = dir.file("nomovie.m4a");
    // A complete 16-byte ftyp box with brand and minor version but no compatible brands. It gets
    // past the signature check, so the refusal has to come from the library.
    writeFile(noMovie, {0, 0, 0, 16, 'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0, 0, 0, 0});
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the library's message is left open.
    EXPECT_EQ(openError(noMovie).rfind("libmp4kit: ", 0), 0u) << openError(noMovie);

    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    // A movie with video only has no track to decode.
    const std::string video = dir.file("video.mp4");
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=64x64:r=10:d=0.5 -c:v mpeg4 " + quote(video)));
    EXPECT_EQ(openError(video), "libmp4kit: Track index doesn't exist - track 0 type soun");

}

TEST(MP4Open, DecodesTheAudioTrackBehindAVideoTrack)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    ScratchDir dir;
    const std::string path = dir.file("av.mp4");
    // Mapping the video first makes it the first track, so a reader that simply took track one
    // would fail. The colour source has no end of its own; -shortest stops ffmpeg when the one
    // second of audio is over.
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=black:s=64x64:r=10 " + sineInput(1.0) +
                       " -map 0:v -map 1:a -c:v mpeg4 -c:a alac -sample_fmt s16p -shortest " + quote(path)));
    auto src = openSource(path);
    EXPECT_EQ(src->inputFormat().mFormatID, fourcc("alac"));
    src->seekTo(0);
    EXPECT_EQ(readAll(*src).size(), src->length() * src->getSampleFormat().mBytesPerFrame);
    // An empty read would satisfy the line above if the length were 0 too, so a loose lower bound
    // on the length is needed as well.
    EXPECT_GT(src->length(), 40000u);
}

TEST(MP4Open, TheFactoryOpensM4AThroughTheMP4Reader)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    ScratchDir dir;
    const std::string path = dir.file("tone.m4a");
    ASSERT_TRUE(ffmpeg(sineInput(0.3) + " -c:a aac " + quote(path)));
    useBuildToolbox();
    InputFactory& factory = InputFactory::instance();
    auto src = factory.open(util::utf8ToWide(path).c_str());
    // The factory is a singleton that outlives this test, so its cache is emptied here. src keeps
    // its own hold on the reader, which the checks below still use.
    factory.clearCache();
    auto* mp4 = dynamic_cast<MP4Source*>(src.get());
    ASSERT_NE(mp4, nullptr);
    EXPECT_TRUE(mp4->isSeekable());
    // Callers hold the reader through its base type and reach tags and chapters by casting across
    // to these interfaces.
    EXPECT_NE(dynamic_cast<ITagParser*>(src.get()), nullptr);
    EXPECT_NE(dynamic_cast<IChapterParser*>(src.get()), nullptr);
}

// Cut and scrambled copies of real files: each either opens and reads to its end or is refused
// with a runtime error; nothing crashes or reads out of bounds.
TEST(MP4Open, HostileCopiesAreRefusedOrReadSafely)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    ScratchDir dir;
    // The fixed seed repeats the same damage for the same input files, so a failing round can be
    // reproduced.
    std::mt19937 rng(1234);
    for (const char* codec : {"-c:a aac -b:a 64k", "-c:a alac -sample_fmt s16p", "-c:a libmp3lame"}) {
        SCOPED_TRACE(codec);
        const std::string good = dir.file("good.mp4");
        ASSERT_TRUE(ffmpeg(sineInput(0.25) + " " + codec + " -metadata title=T -movflags +faststart " + quote(good)));
        const std::vector<uint8_t> original = readFile(good);
        const std::string bad = dir.file("bad.mp4");
        for (int round = 0; round < 120; round++) {
            std::vector<uint8_t> bytes = original;
            if (round < 40) {
                // Gives lengths from 8 to one less than the original: the copy is always cut, but
                // its first box header survives and the file is still taken for an MP4.
                bytes.resize(8 + size_t(rng() % (original.size() - 8)));
            } else {
                // Damage the movie header, which faststart puts in front of the media data.
                const size_t moovEnd = std::min<size_t>(bytes.size(), 2048);
                // Changes one to six bytes, so round 40 changes five (1 + 40 % 6).
                for (int k = 0; k < 1 + round % 6; k++) {
                    // Starting at 8 spares the size and type of the first box, without which the
                    // file would be refused before any parsing.
                    size_t at = 8 + rng() % (moovEnd - 8);
                    // Every third round writes 0xFF, which turns size and count fields into very
                    // large values; the others write random bytes.
                    bytes[at] = round % 3 == 0 ? 0xFF : uint8_t(rng());
                }
            }
            writeFile(bad, bytes);
            try {
                auto src = openSource(bad);
                src->seekTo(0);
                std::vector<uint8_t> buf(4096 * size_t(src->getSampleFormat().mBytesPerFrame));
                // The cap ends the loop even if the damaged tables claim an enormous length: at
                // most 10000 reads of 4096 frames.
                for (int reads = 0; reads < 10000 && src->readSamples(buf.data(), 4096) > 0; reads++) {
                }
                src->seekTo(int64_t(src->length() / 2));
                src->readSamples(buf.data(), 4096);
            } catch (const std::runtime_error&) {
            } catch (const std::bad_alloc&) {
                // std::bad_alloc does not derive from std::runtime_error, so it needs its own
                // handler. Here it means that a damaged size reached an allocation unchecked,
                // which is a failure and not a refusal.
                ADD_FAILURE() << "allocation failure in round " << round;
            }
        }
    }
}

// A constant sample size far beyond the file, in the audio track or in the chapter track that is
// read at open: refused as a damaged file before any buffer of that size is made.
TEST(MP4Open, SampleSizesBeyondTheFileAreRefusedBeforeAllocating)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    ScratchDir dir;
    const std::string chapters = dir.file("chapters.txt");
    const std::string text = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\ntitle=One\n";
    writeFile(chapters, std::vector<uint8_t>(text.begin(), text.end()));
    struct Case {
        const char* name;
        std::string args;
        bool lastTrack;  // patch the last track's table (the chapter track) instead of the first
    };
    const std::vector<Case> cases = {
        {"aac", "-c:a aac -b:a 32k", false},
        {"alac", "-c:a alac", false},
        {"mp3", "-c:a libmp3lame", false},
        {"chapter track", "-i " + quote(chapters) + " -map 0 -map_chapters 1 -c:a aac -b:a 32k", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("patched.mp4");
        ASSERT_TRUE(ffmpeg(sineInput(0.1) + " " + c.args + " " + quote(path)));
        std::vector<uint8_t> bytes = readFile(path);
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The chapter text track comes after the audio track in the file, so the last stsz is its
        // sample size table and the first is the audio's.
        const size_t at = c.lastTrack ? view.rfind("stsz") : view.find("stsz");
        ASSERT_NE(at, std::string_view::npos);
        ASSERT_LT(at + 12, bytes.size());
        // at points to the type letters; 4 bytes of type and 4 of version and flags put the
        // constant sample size at at + 8. It is stored big-endian as FF FF FF 00, so every sample
        // claims 4294967040 bytes.
        for (int k = 0; k < 4; k++)
            bytes[at + 8 + k] = uint8_t(0xFFFFFF00u >> (24 - 8 * k));
        writeFile(path, bytes);

        // Set after the file has been prepared, so that it covers the reader's work. 64 MiB is far
        // below the patched size, so a buffer made for one such sample would exceed it.
        alloccap::Cap cap(64 << 20);
        try {
            auto src = openSource(path);
            readAll(*src);
            ADD_FAILURE() << "read to the end";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "libmp4kit: not enough bytes, reached end-of-file");
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "allocated beyond the cap";
        }
    }
}

} // namespace
