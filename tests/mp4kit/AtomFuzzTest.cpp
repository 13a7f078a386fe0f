// A bounded mutation fuzz of the atom reader: damaged trees must end in the library's
// exceptions, never in a crash, a leak or an unbounded allocation (run it under the sanitizers
// to make that visible). The mutations follow a fixed seed; the test runs at least 300 of them
// and goes on, to at most 4000, while a 4-second budget lasts, so a loaded machine runs fewer.

#include "AtomTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

Bytes u32s(std::initializer_list<uint32_t> values)
{
    Bytes b;
    for (uint32_t v : values)
        put32(b, v);
    return b;
}

// One file that touches most atom classes.
Bytes seedFile()
{
    Bytes esds = fullbox("esds", 0, 0,
                         unhex("03 80 80 80 22 00 01 00 04 80 80 80 14 40 15 00 00 00 00 01 f4 00 00 01 f4 00"
                               " 05 80 80 80 02 12 10 06 80 80 80 01 02"));
    Bytes mp4a = box("mp4a", Bytes(6) + unhex("00 01 00 00") + Bytes(6) + unhex("00 02 00 10 00 00 00 00 ac 44 00 00") +
                                 esds);
    Bytes alac = box("alac", Bytes(6) + unhex("00 01 00 01") + Bytes(6) + unhex("00 02 00 10 00 00 00 00 ac 44 00 00") +
                                 u32s({4096, 0, 8, 4}) + fullbox("alac", 0, 0, Bytes(24, 1)));
    Bytes text = box("text", Bytes(6) + unhex("00 01") + Bytes(43));
    Bytes ac3 = box("ac-3", Bytes(6) + unhex("00 01") + Bytes(8) + unhex("00 02 00 10") + Bytes(4) + unhex("bb 80") +
                                Bytes(2) + box("dac3", Bytes{0x50, 0x11, 0x40}));
    Bytes stsd = fullbox("stsd", 0, 0, u32s({4}) + mp4a + alac + text + ac3);
    Bytes stbl = box("stbl", stsd + fullbox("stts", 0, 0, u32s({1, 10, 1024})) +
                                 fullbox("stsc", 0, 0, u32s({2, 1, 4, 1, 3, 2, 1})) +
                                 fullbox("stsz", 0, 0, u32s({0, 3, 10, 20, 30})) +
                                 fullbox("stz2", 0, 0, unhex("00 00 00 04") + u32s({3}) + Bytes{0x12, 0x30}) +
                                 fullbox("stco", 0, 0, u32s({2, 100, 200})) + fullbox("co64", 0, 0, u32s({1, 0, 8})) +
                                 fullbox("stdp", 0, 0, Bytes{0, 1, 0, 2}) + fullbox("sdtp", 0, 0, Bytes{1, 2, 3}) +
                                 fullbox("ctts", 0, 0, u32s({1, 3, 0})) + fullbox("stss", 0, 0, u32s({1, 1})));
    Bytes minf = box("minf", fullbox("smhd", 0, 0, Bytes(4)) +
                                 box("dinf", fullbox("dref", 0, 0, u32s({2}) + fullbox("url ", 0, 1) +
                                                                       fullbox("url ", 0, 0, mp4test::text("x") + Bytes{0}))) +
                                 box("gmhd", fullbox("gmin", 0, 0, Bytes(12)) + box("text", Bytes(36))) + stbl);
    Bytes mdia = box("mdia", fullbox("mdhd", 0, 0, u32s({1, 2, 44100, 9}) + Bytes{0x55, 0xc4, 0, 0}) +
                                 fullbox("hdlr", 0, 0, Bytes(4) + mp4test::text("soun") + Bytes(12) + Bytes{3} +
                                                           mp4test::text("abc")) +
                                 minf);
    Bytes tkhd = fullbox("tkhd", 1, 7, Bytes(96));
    Bytes trak = box("trak", tkhd + box("edts", fullbox("elst", 0, 0, u32s({1, 1000, 0, 0x10000}))) +
                                 box("tref", box("chap", u32s({2})) + box("mpod", u32s({1}))) + mdia +
                                 box("udta", box("name", mp4test::text("n")) + Bytes(4)));
    Bytes data = box("data", u32s({1, 0}) + mp4test::text("title"));
    Bytes ilst = box("ilst", box("\xA9nam", data) +
                                 box("----", fullbox("mean", 0, 0, mp4test::text("com.apple.iTunes")) +
                                                 fullbox("name", 0, 0, mp4test::text("x")) + data) +
                                 box("covr", box("data", u32s({13, 0}) + Bytes{0xFF, 0xD8, 0xFF})));
    Bytes chpl = fullbox("chpl", 1, 0, Bytes{0} + u32s({1}) + Bytes(8) + Bytes{2} + mp4test::text("ch"));
    Bytes udta = box("udta", chpl +
                                 fullbox("meta", 0, 0, fullbox("hdlr", 0, 0, Bytes(4) + mp4test::text("mdirappl") +
                                                                                  Bytes(9)) + ilst) +
                                 box("\xA9" "day", Bytes{0, 4, 0, 0} + mp4test::text("2026")) +
                                 box("hnti", box("rtp ", mp4test::text("sdp v=0"))));
    Bytes mvhd = fullbox("mvhd", 0, 0, u32s({1, 2, 1000, 5000, 0x10000}) + Bytes{1, 0} + Bytes(70) + u32s({3}));
    Bytes moov = box("moov", mvhd + fullbox("iods", 0, 0, unhex("10 80 80 80 07 00 4f ff ff 29 15 ff")) + trak + udta);
    Bytes moof = box("moof", fullbox("mfhd", 0, 0, u32s({1})) +
                                 box("traf", fullbox("tfhd", 0, 0x21, u32s({1, 0, 0, 7})) +
                                                 fullbox("trun", 0, 0x301, u32s({2, 8, 1, 2, 3, 4}))));
    Bytes uuid;
    put32(uuid, 8 + 16 + 2);
    uuid = uuid + mp4test::text("uuid") + Bytes(16, 0x42) + Bytes{1, 2};
    return box("ftyp", mp4test::text("M4A ") + u32s({0}) + mp4test::text("M4A mp42isom")) + box("free", Bytes(4)) +
           box("mdat", Bytes(16, 0xAA)) + moov + moof + uuid + box("sdp ", mp4test::text("v=0"));
}

// Reads data and, when that succeeds, writes back every top-level atom but 'mdat' and looks a
// few paths up. Returns whether the read succeeded.
bool exercise(const Bytes& data)
{
    Fixture fx(data, 2);
    MP4RootAtom* root = nullptr;
    std::string error = thrownMessage([&] { root = MP4ReadRootAtom(fx.file); });
    if (!root) {
        EXPECT_FALSE(error.empty());
        return false;
    }
    std::unique_ptr<MP4RootAtom> owned(root);
    for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); i++) {
        MP4Atom* a = root->GetChildAtom(i);
        if (std::string(a->GetType()) == "mdat")
            continue;
        thrownMessage([&] { writeAtEnd(*a, fx); });
    }
    MP4Property* p = nullptr;
    uint32_t index = 0;
    for (const char* path : {"moov.trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.avgBitrate",
                             "moov.trak.mdia.minf.stbl.stsc.entries[1].firstSample", "moov.udta.meta.ilst.*.data.metadata",
                             "moov.trak[0].tref.chap.entries.trackId", "moov.mvhd.timeScale"})
        root->FindProperty(path, &p, &index);
    root->FindAtom("moov.*[3].*.*");
    return true;
}

} // namespace

TEST(AtomFuzz, SeedReadsAndRoundTrips)
{
    ScopedVerbosity quiet(0);
    Bytes seed = seedFile();
    ASSERT_EQ(readError(seed), "");
    Fixture fx(seed, 2);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    EXPECT_EQ(root->GetNumberOfChildAtoms(), 7u);
    EXPECT_NE(root->FindAtom("moov.trak.mdia.minf.stbl.stsd.alac.alac"), nullptr);
    for (const char* type : {"moof", "uuid", "sdp "}) {
        MP4Atom* a = root->FindAtom(type);
        ASSERT_NE(a, nullptr) << type;
        Bytes expected(seed.begin() + int64_t(a->GetStart()), seed.begin() + int64_t(a->GetEnd()));
        EXPECT_EQ(hex(writeAtEnd(*a, fx)), hex(expected)) << type;
    }
}

TEST(AtomFuzz, DamagedTreesFailCleanly)
{
    ScopedVerbosity quiet(0);
    const Bytes seed = seedFile();
    std::mt19937 rng(20261221);
    auto pick = [&](size_t n) { return size_t(rng() % n); };

    // Offsets of every plausible atom header in the seed, to aim size mutations at.
    std::vector<size_t> headers;
    for (size_t i = 0; i + 8 <= seed.size(); i++) {
        if (MP4Atom::IsReasonableType(reinterpret_cast<const char*>(&seed[i + 4])))
            headers.push_back(i);
    }

    // At least minRounds mutations whatever the machine's load; more while the time budget lasts.
    const int minRounds = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int rounds = 0;
    int readable = 0;
    for (; rounds < 4000 && (rounds < minRounds || std::chrono::steady_clock::now() < deadline); rounds++) {
        Bytes data = seed;
        int edits = 1 + int(pick(4));
        for (int e = 0; e < edits; e++) {
            switch (pick(6)) {
            case 0: // a random byte
                data[pick(data.size())] = uint8_t(rng());
                break;
            case 1: { // a size field: tiny, zero, one (64-bit), huge or off by a little
                size_t at = headers[pick(headers.size())];
                static const uint32_t sizes[] = {0, 1, 4, 7, 8, 9, 0x7FFFFFFF, 0xFFFFFFFF};
                uint32_t v = pick(2) ? sizes[pick(8)] : (uint32_t(data[at + 3]) + uint32_t(pick(9)) - 4);
                for (int k = 0; k < 4; k++)
                    data[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
                break;
            }
            case 2: { // a count or length field just behind a header
                size_t at = headers[pick(headers.size())] + 8 + pick(12);
                if (at + 4 <= data.size())
                    for (int k = 0; k < 4; k++)
                        data[at + size_t(k)] = pick(2) ? 0xFF : uint8_t(rng());
                break;
            }
            case 3: // truncation
                data.resize(pick(data.size()) + 1);
                break;
            case 4: { // bytes inserted
                size_t at = pick(data.size());
                data.insert(data.begin() + int64_t(at), pick(16) + 1, uint8_t(rng()));
                break;
            }
            default: { // a type swapped for another known one
                size_t at = headers[pick(headers.size())];
                size_t from = headers[pick(headers.size())];
                for (int k = 4; k < 8; k++)
                    data[at + size_t(k)] = seed[from + size_t(k)];
                break;
            }
            }
        }
        readable += exercise(data) ? 1 : 0;
    }
    // Both outcomes occur: the mutations are neither all harmless nor all fatal.
    EXPECT_GE(rounds, minRounds);
    EXPECT_GT(readable, 0);
    EXPECT_LT(readable, rounds);
}

TEST(AtomFuzz, VerboseReadingAndDumpingCoverEveryProperty)
{
    // At high verbosity every property is dumped as it is read and written; the dump of the
    // whole tree names each atom with its context.
    Bytes seed = seedFile();
    testing::internal::CaptureStdout();
    {
        ScopedVerbosity loud(MP4_LOG_VERBOSE4);
        Fixture fx(seed, 2);
        std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
        root->Dump(0, true);
        writeAtEnd(*root->FindAtom("moov"), fx);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("type stsd (moov.trak.mdia.minf.stbl.stsd)"), std::string::npos);
    EXPECT_NE(out.find("Write: \"<callbacks>\": finished moov"), std::string::npos);
    EXPECT_NE(out.find("timeScale"), std::string::npos);
}
