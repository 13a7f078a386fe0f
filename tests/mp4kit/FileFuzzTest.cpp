// Whole-file reading of damaged files: a bounded loop of mutations of valid files, each read
// with its tracks, samples, times and items. The library may refuse a file only with its own
// exceptions; under the sanitizers this also catches every out-of-bounds access on the way.

#include "FileTestSupport.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4read_items.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace mp4kit::impl;
using namespace mp4test;
using testsupport::haveTool;

namespace {

// A file of two AAC tracks, one with an edit list, and a few items.
Bytes seedFile()
{
    MemoryStream out;
    Writer w(MemoryStream::callbacks(), &out);
    EXPECT_EQ(thrownMessage([&] {
                  uint32_t a = w.addAacTrack(44100, {0x12, 0x10});
                  uint32_t b = w.addAacTrack(1024, {0x12, 0x10});
                  w.addEdit(a, 5000, 1024);
                  MP4Atom* ilst = w.file.AddDescendantAtoms(w.root->FindAtom("moov"), "udta.meta.ilst");
                  w.file.AddDescendantAtoms(ilst, "\xA9nam.data");
                  MP4Atom* freeform = w.file.AddChildAtom(ilst, "----");
                  w.file.AddChildAtom(freeform, "mean");
                  w.file.AddChildAtom(freeform, "name");
                  w.file.AddChildAtom(freeform, "data");
                  for (int i = 0; i < 60; i++) {
                      w.write(a, Bytes(size_t(10 + i % 7), uint8_t(i)));
                      w.write(b, Bytes(5, uint8_t(i)), 1024 + (i % 3));
                  }
                  w.file.Close(1);
              }),
              "");
    return out.data;
}

// Uses everything a reader of the file would; returns the refusal, if any.
std::string readEverything(const Bytes& data)
{
    Reader r(data);
    return thrownMessage([&] {
        r.file.ReadWithCallbacks(&MemoryStream::callbacks(), &r.stream);
        for (uint32_t t = 0; t < r.file.GetNumberOfTracks(); t++) {
            MP4Track* track = r.file.GetTrackByIndex(t);
            uint32_t id = track->GetId();
            r.file.GetTrackMediaDataName(id);
            thrownMessage([&] { r.file.GetTrackObjectTypeId(id); }); // not every track has one
            uint32_t n = std::min<uint32_t>(track->GetNumberOfSamples(), 80);
            for (uint32_t s = 1; s <= n; s++) {
                uint8_t* buf = nullptr;
                uint32_t size = 0;
                uint64_t start = 0, duration = 0;
                track->ReadSample(s, &buf, &size, &start, &duration);
                MP4Free(buf);
                track->GetSampleIdFromTime(start, true);
            }
        }
        MP4ItmfItemListFree(MP4ItmfReadItemList(r.file));
    });
}

} // namespace

TEST(FileFuzz, DamagedFilesAreRefusedWithTheLibrarysExceptions)
{
    std::vector<Bytes> seeds = {seedFile()};
    if (haveTool("ffmpeg")) {
        std::string path = scratchDir() + "/fuzz_seed.m4a";
        if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=0.5 -c:a aac -metadata title=x '" +
                         path + "'").c_str()) == 0)
            seeds.push_back(testsupport::readBytes(path));
        // A video track brings sync-sample and composition tables.
        std::string video = scratchDir() + "/fuzz_video.mp4";
        if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=10:duration=1 -c:v mpeg4 "
                         "-g 4 -bf 1 '" + video + "'").c_str()) == 0)
            seeds.push_back(testsupport::readBytes(video));
    }
    for (const Bytes& seed : seeds)
        ASSERT_EQ(readEverything(seed), "");

    ScopedVerbosity quiet(0);
    // LORV_FUZZ_SEED and LORV_FUZZ_SECONDS widen a manual run; the suite uses the defaults.
    const char* seedText = std::getenv("LORV_FUZZ_SEED");
    const char* secondsText = std::getenv("LORV_FUZZ_SECONDS");
    std::mt19937 rng(seedText ? uint32_t(std::stoul(seedText)) : 20261221u);
    int seconds = secondsText ? std::stoi(secondsText) : 4;
    int maxIterations = secondsText ? INT32_MAX : 6000;
    const uint32_t kInteresting[] = {0, 1, 2, 7, 8, 9, 0x7F, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    // At least minIterations mutations whatever the machine's load; more while the time budget lasts.
    const int minIterations = 300;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int iterations = 0, refused = 0;
    for (; iterations < maxIterations && (iterations < minIterations || std::chrono::steady_clock::now() < deadline);
         iterations++) {
        Bytes data = seeds[size_t(iterations) % seeds.size()];
        // The movie lies behind the media data: aim most changes at its tables.
        size_t moov = data.size() / 2;
        Bytes tag = {'m', 'o', 'o', 'v'};
        auto at = std::search(data.begin(), data.end(), tag.begin(), tag.end());
        if (at != data.end())
            moov = size_t(at - data.begin());
        auto offset = [&] {
            bool inMovie = rng() % 8 != 0 && moov < data.size();
            size_t lo = inMovie ? moov : 0;
            return lo + rng() % (data.size() - lo);
        };
        int changes = 1 + int(rng() % 4);
        for (int c = 0; c < changes && data.size() > 8; c++) {
            switch (rng() % 4) {
            case 0:
                data[offset()] = uint8_t(rng());
                break;
            case 1: {
                size_t o = offset() & ~size_t(3);
                uint32_t v = kInteresting[rng() % std::size(kInteresting)];
                for (int k = 0; k < 4 && o + size_t(k) < data.size(); k++)
                    data[o + size_t(k)] = uint8_t(v >> (24 - 8 * k));
                break;
            }
            case 2:
                data[offset()] ^= uint8_t(1u << (rng() % 8));
                break;
            default:
                if (rng() % 4 == 0)
                    data.resize(offset());
                break;
            }
        }
        std::string message;
        try {
            message = readEverything(data);
        } catch (const std::exception& e) {
            FAIL() << "iteration " << iterations << ": std::exception " << e.what();
        } catch (...) {
            FAIL() << "iteration " << iterations << ": foreign exception";
        }
        if (!message.empty())
            refused++;
    }
    RecordProperty("iterations", iterations);
    RecordProperty("refused", refused);
    // The loop must have exercised both outcomes.
    EXPECT_GE(iterations, minIterations);
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, iterations);
}
