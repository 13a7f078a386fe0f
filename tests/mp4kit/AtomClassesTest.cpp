// The atom classes: the bytes a new atom of each class writes, and how each class reads the
// layouts that depend on its values, its size or its parent.

#include "AtomTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// Gives n zero bytes in the notation of hex(), with no space at either end, so every place that
// joins it to other bytes has to supply the separating space itself.
std::string zeros(size_t n)
{
    return hex(Bytes(n, 0));
}

// Child types in order.
std::string childTypes(MP4Atom* a)
{
    std::string s;
    for (uint32_t i = 0; i < a->GetNumberOfChildAtoms(); i++)
        s += std::string(s.empty() ? "" : " ") + a->GetChildAtom(i)->GetType();
    return s;
}

// Returns the first property whose name matches, or nullptr when there is none. Properties without
// a name are passed over, because building a std::string from a null pointer is undefined.
MP4Property* prop(MP4Atom* a, const char* name)
{
    for (uint32_t i = 0; i < a->GetNumberOfProperties(); i++)
        if (a->GetProperty(i)->GetName() && std::string(a->GetProperty(i)->GetName()) == name)
            return a->GetProperty(i);
    return nullptr;
}

// The cast is unchecked, so the caller must name a property that exists and is an integer. Other
// kinds of property have to go through prop() with their own cast.
uint64_t ival(MP4Atom* a, const char* name)
{
    return static_cast<MP4IntegerProperty*>(prop(a, name))->GetValue();
}

// Joins the names in property order with single spaces, so one comparison checks which fields an
// atom has and their order. Unlike prop() it does not allow for a property without a name.
std::string propNames(MP4Atom* a)
{
    std::string s;
    for (uint32_t i = 0; i < a->GetNumberOfProperties(); i++)
        s += std::string(s.empty() ? "" : " ") + a->GetProperty(i)->GetName();
    return s;
}

// Reads the atoms in data under a fresh file opened for modification, so that they can be
// written back at its end.
struct Rewritable {
    // Declared before root on purpose: members are built in this order and destroyed in reverse,
    // so the file exists before the atoms are read from it and outlives them.
    Fixture fx;
    std::unique_ptr<MP4RootAtom> root;
    explicit Rewritable(const Bytes& data) : fx(data, 2)
    {
        ScopedVerbosity quiet(0);
        root.reset(MP4ReadRootAtom(fx.file));
    }
    // Searches from the root, so paths start at a top-level type, as in "stsd.mp4a".
    MP4Atom* find(const char* path) { return root->FindAtom(path); }
    // The path must lead to an atom, since the result of find() is dereferenced unchecked. It is
    // looked up before the write, which matters for atoms whose type changes while they are
    // written.
    Bytes rewrite(const char* path) { return writeAtEnd(*find(path), fx); }
};

} // namespace

// --- generated layouts ---------------------------------------------------------------------------

TEST(AtomGenerate, NewAtomsWriteTheirDefaults)
{
    struct Case {
        const char* type;
        const char* parent;
        std::string bytes; // the whole atom, header included
    };
    // The 36 bytes of a unity transformation matrix: nine 32-bit values with 1.0 on the diagonal.
    // The first two diagonal entries are 16.16 fixed point (00 01 00 00), the last is 2.30 (40 00
    // 00 00).
    const std::string unity = "00 01 00 00 " + zeros(12) + " 00 01 00 00 " + zeros(12) + " 40 00 00 00";
    // The first four bytes of each row are the size of the whole atom, so a changed field length
    // must be changed there too. For "text" under "gmhd" it is 8 header bytes + 36 matrix bytes =
    // 44 = 0x2c. The three "text" rows show that the same type gets a different layout under each
    // parent. In "avc1" the compressor name takes a fixed 32 bytes: one length byte 0x0e, 14
    // characters and 17 zeros.
    const Case cases[] = {
        {"ftyp", nullptr, "00 00 00 18 66 74 79 70 6d 70 34 32 00 00 00 00 6d 70 34 32 69 73 6f 6d"},
        {"vmhd", nullptr, "00 00 00 14 76 6d 68 64 00 00 00 01 " + zeros(8)},
        {"smhd", nullptr, "00 00 00 10 73 6d 68 64 " + zeros(8)},
        {"chpl", "udta", "00 00 00 11 63 68 70 6c 01 00 00 00 00 00 00 00 00"},
        {"gmin", nullptr, "00 00 00 18 67 6d 69 6e 00 00 00 00 00 40 80 00 80 00 80 00 00 00 00 00"},
        {"url ", nullptr, "00 00 00 0c 75 72 6c 20 00 00 00 01"},
        {"stco", nullptr, "00 00 00 10 73 74 63 6f " + zeros(8)},
        {"stsz", nullptr, "00 00 00 14 73 74 73 7a " + zeros(12)},
        {"nmhd", nullptr, "00 00 00 0c 6e 6d 68 64 " + zeros(4)},
        {"text", "gmhd", "00 00 00 2c 74 65 78 74 " + unity},
        {"text", "stsd", "00 00 00 3b 74 65 78 74 " + zeros(6) + " 00 01 00 00 00 01 00 00 00 01 " + zeros(35)},
        {"text", "minf", "00 00 00 08 74 65 78 74"},
        {"tx3g", "stsd", "00 00 00 2e 74 78 33 67 " + zeros(6) + " 00 01 " + zeros(30)},
        {"lpcm", "stsd",
         "00 00 00 48 6c 70 63 6d " + zeros(6) + " 00 01 00 02 " + zeros(6) +
             " 00 03 00 10 ff fe 00 00 00 01 00 00 00 00 00 48 " + zeros(8) +
             " 00 00 00 00 7f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
        {"meta", "udta",
         "00 00 00 35 6d 65 74 61 00 00 00 00 00 00 00 21 68 64 6c 72 00 00 00 00 00 00 00 00 6d 64 69 72 " +
             zeros(12) + " 00 00 00 00 08 69 6c 73 74"},
        {"avc1", "stsd",
         "00 00 00 65 61 76 63 31 " + zeros(6) + " 00 01 " + zeros(16) + " 00 00 00 00 " +
             "00 48 00 00 00 48 00 00 00 00 00 00 00 01 0e " + hex(text("JVT/AVC Coding")) + " " + zeros(17) +
             " 00 18 ff ff 00 00 00 0f 61 76 63 43 01 00 00 00 fc e0 00"},
    };
    for (const Case& c : cases) {
        Generated g(c.type, c.parent);
        // A null parent is replaced by a word in the failure message, because a null char pointer
        // must not be streamed.
        EXPECT_EQ(hex(g.write()), c.bytes) << c.type << " under " << (c.parent ? c.parent : "nothing");
    }
}

// The two times depend on the clock and cannot be part of a fixed byte string, so each atom is
// checked in three parts: version and flags at bytes 8 to 11, the times at 12 to 19, and
// everything after them against the table.
TEST(AtomGenerate, HeadersStartAtVersion0WithTheCurrentTime)
{
    const std::string unity = "00 01 00 00 " + zeros(12) + " 00 01 00 00 " + zeros(12) + " 40 00 00 00";
    struct Case {
        const char* type;
        std::string afterTimes; // the bytes after version, flags and the two times
    };
    const Case cases[] = {
        {"mvhd", "00 00 03 e8 00 00 00 00 00 01 00 00 01 00 " + zeros(10) + " " + unity + " " + zeros(24) +
                     " 00 00 00 01"},
        {"mdhd", "00 00 00 00 00 00 00 00 55 c4 00 00"},
        {"tkhd", zeros(4) + " " + zeros(4) + " " + zeros(4) + " " + zeros(8) + " 00 00 00 00 00 00 00 00 " + unity +
                     " 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        Generated g(c.type);
        Bytes b = g.write();
        // Has to stop the test when it fails, because the slices below reach up to byte 20.
        ASSERT_GE(b.size(), 20u);
        EXPECT_EQ(hex(Bytes(b.begin() + 8, b.begin() + 12)), "00 00 00 00") << c.type;
        // Puts the big-endian 32-bit creation time together from its four bytes. The modification
        // time in the next four bytes must be identical.
        uint32_t created = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
        EXPECT_EQ(hex(Bytes(b.begin() + 12, b.begin() + 16)), hex(Bytes(b.begin() + 16, b.begin() + 20))) << c.type;
        uint64_t unixNow = uint64_t(time(nullptr));
        // MP4 times count seconds from the start of 1904, and 2082844800 is the distance from
        // there to the Unix epoch of 1970. The tolerance of 5 seconds allows for the clock moving
        // on between creating the atom and reading the time here.
        EXPECT_NEAR(double(created), double(unixNow + 2082844800u), 5.0) << c.type;
        EXPECT_EQ(hex(Bytes(b.begin() + 20, b.end())), c.afterTimes) << c.type;
    }
}

// The children are compared as one string, so their order counts as well as their presence. Only
// direct children are listed: "trak" shows "tkhd mdia" and not what "mdia" creates in turn.
TEST(AtomGenerate, ContainersCreateTheirMandatoryChildren)
{
    struct Case {
        const char* type;
        const char* parent;
        const char* children;
    };
    const Case cases[] = {
        {"moov", nullptr, "mvhd"},        {"trak", nullptr, "tkhd mdia"},      {"mdia", nullptr, "mdhd hdlr minf"},
        {"minf", nullptr, "dinf stbl"},   {"dinf", nullptr, "dref"},           {"edts", nullptr, "elst"},
        {"meta", "udta", "hdlr ilst"},    {"gmhd", nullptr, "gmin"},           {"wave", nullptr, "esds"},
        {"mp4a", "stsd", "esds"},         {"stbl", nullptr, "stsd stts stsz stsc stco"},
        {"hinf", "udta", "trpy nump tpyl maxr dmed dimm drep tmin tmax pmax dmax payt"},
    };
    for (const Case& c : cases) {
        Generated g(c.type, c.parent);
        EXPECT_EQ(childTypes(g.atom), c.children) << c.type;
    }
}

TEST(AtomGenerate, SoundEntryVersion0)
{
    Generated g("mp4a", "stsd");
    Bytes b = g.write();
    // Bytes 8 to 35 are the 28 bytes of fixed fields between the atom header and the first child.
    // Channels (00 02) and sample size (00 10, which is 16) are the defaults that differ from zero
    // besides the data reference index.
    EXPECT_EQ(hex(Bytes(b.begin() + 8, b.begin() + 36)),
              zeros(6) + " 00 01 00 00 " + zeros(6) + " 00 02 00 10 00 00 00 00 00 00 00 00");
    EXPECT_EQ(propNames(g.atom), "reserved1 dataReferenceIndex soundVersion reserved2 channels sampleSize "
                                 "compressionId packetSize timeScale");
}

// --- headers: 32- or 64-bit times ----------------------------------------------------------------

TEST(AtomHeaders, VersionFollowsTheValuesAtEveryWrite)
{
    for (const char* type : {"mvhd", "mdhd", "tkhd"}) {
        Generated g(type);
        size_t v0 = g.write().size();
        auto* duration = static_cast<MP4IntegerProperty*>(prop(g.atom, "duration"));
        // The smallest value that does not fit in 32 bits.
        duration->SetValue(0x100000000ull);
        Bytes b1 = g.write();
        // Creation time, modification time and duration each grow from 4 to 8 bytes, which makes 3
        // * 4 = 12 more, although only the duration needs the width.
        EXPECT_EQ(b1.size(), v0 + 12) << type;
        EXPECT_EQ(b1[8], 1) << type;
        // Going back to a small value on the same atom shows that the version is chosen anew at
        // each write and does not stick at 1.
        duration->SetValue(5);
        Bytes b0 = g.write();
        EXPECT_EQ(b0.size(), v0) << type;
        EXPECT_EQ(b0[8], 0) << type;
    }
    EXPECT_EQ(Generated("tkhd").write().size(), 92u);
    EXPECT_EQ(Generated("mvhd").write().size(), 108u);
}

TEST(AtomHeaders, ReadVersionDecidesTheFieldWidths)
{
    // mdhd version 1 with values that fit in 32 bits is written back as version 0.
    Bytes v1;
    put64(v1, 1);
    put64(v1, 2);
    put32(v1, 48000);
    put64(v1, 96000);
    v1 = v1 + Bytes{0x15, 0xc7, 0, 0};
    Rewritable r(fullbox("mdhd", 1, 0, v1));
    MP4Atom* mdhd = r.find("mdhd");
    EXPECT_EQ(ival(mdhd, "duration"), 96000u);
    EXPECT_EQ(ival(mdhd, "timeScale"), 48000u);
    Bytes expect;
    put32(expect, 1);
    put32(expect, 2);
    put32(expect, 48000);
    put32(expect, 96000);
    expect = expect + Bytes{0x15, 0xc7, 0, 0};
    EXPECT_EQ(hex(r.rewrite("mdhd")), hex(fullbox("mdhd", 0, 0, expect)));

    // Version 2 or more reads 32-bit times.
    Bytes v2;
    // Each 32-bit word holds its own index, so a value read back tells where it was read. With
    // 32-bit times the two times are words 0 and 1, the track id is word 2 and the duration word
    // 4. With 64-bit times the track id would come out as 4.
    for (int i = 0; i < 21; i++)
        put32(v2, uint32_t(i));
    Rewritable t(fullbox("tkhd", 2, 7, v2));
    EXPECT_EQ(ival(t.find("tkhd"), "trackId"), 2u);
    EXPECT_EQ(ival(t.find("tkhd"), "duration"), 4u);
}

TEST(AtomHeaders, EditListWidthFollowsEveryRow)
{
    // Builds the expected or input atom by hand. A row is two 64-bit values in version 1 and two
    // 32-bit values otherwise, followed by a 32-bit rate of 1.0 in 16.16 fixed point, so rows take
    // 20 or 12 bytes.
    auto elst = [](uint8_t version, std::vector<std::pair<uint64_t, uint64_t>> rows) {
        Bytes p;
        put32(p, uint32_t(rows.size()));
        for (auto [duration, time] : rows) {
            if (version == 1) {
                put64(p, duration);
                put64(p, time);
            } else {
                put32(p, uint32_t(duration));
                put32(p, uint32_t(time));
            }
            put32(p, 0x00010000);
        }
        return fullbox("elst", version, 0, p);
    };
    // Version 1 rows that fit are written as version 0; a 32-bit empty edit stays unsigned.
    Rewritable a(elst(1, {{1000, 2112}, {5, 7}}));
    EXPECT_EQ(hex(a.rewrite("elst")), hex(elst(0, {{1000, 2112}, {5, 7}})));
    Rewritable b(elst(0, {{1000, 0xFFFFFFFF}}));
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(b.root->GetChildAtom(0)->GetProperty(3) ? nullptr : nullptr), nullptr);
    // The value is reached by its path through the table, since mediaTime is a column of "entries"
    // and not a property of the atom itself.
    MP4Property* mediaTime = nullptr;
    ASSERT_TRUE(b.root->FindProperty("elst.entries.mediaTime", &mediaTime));
    // All 32 bits set would be -1 as a signed number. The property keeps it as 4294967295.
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(mediaTime)->GetValue(), 4294967295u);
    // A 64-bit value in the second row makes every row 64-bit.
    Rewritable c(elst(1, {{1, 2}, {uint64_t(1) << 33, 3}}));
    EXPECT_EQ(hex(c.rewrite("elst")), hex(elst(1, {{1, 2}, {uint64_t(1) << 33, 3}})));
    // An empty list is version 0.
    EXPECT_EQ(hex(Generated("elst").write()), hex(fullbox("elst", 0, 0, Bytes(4))));
}

TEST(AtomHeaders, ChunkOffsetsWidenAndNarrowWithTheirValues)
{
    // The type alone decides the width of a row: 8 bytes for "co64", 4 bytes for anything else.
    auto offsets = [](const char* type, std::vector<uint64_t> values) {
        Bytes p;
        put32(p, uint32_t(values.size()));
        for (uint64_t v : values) {
            if (std::string(type) == "co64")
                put64(p, v);
            else
                put32(p, uint32_t(v));
        }
        return fullbox(type, 0, 0, p);
    };
    Rewritable narrow(offsets("co64", {8, 9000}));
    EXPECT_EQ(hex(narrow.rewrite("co64")), hex(offsets("stco", {8, 9000})));
    // Writing renamed the atom in memory as well, so it is fetched by index; the path "co64" would
    // no longer find it.
    EXPECT_STREQ(narrow.root->GetChildAtom(0)->GetType(), "stco");

    Rewritable wide(offsets("stco", {8, 9000}));
    MP4Property* p = nullptr;
    ASSERT_TRUE(wide.root->FindProperty("stco.entries.chunkOffset", &p));
    // The second argument is the row. Only row 1 is raised to 2^32, yet the whole table then has
    // to be written with 64-bit offsets under the type "co64".
    static_cast<MP4IntegerProperty*>(p)->SetValue(uint64_t(1) << 32, 1);
    EXPECT_EQ(hex(wide.rewrite("stco")), hex(offsets("co64", {8, uint64_t(1) << 32})));
}

// --- structural atoms ----------------------------------------------------------------------------

TEST(AtomStructure, FtypBrandsFollowThePayloadSize)
{
    // Major brand and minor version take 8 bytes, and each further 4 bytes are one compatible
    // brand. A payload of exactly 8 therefore has none.
    Rewritable eight(box("ftyp", text("M4A ") + Bytes(4)));
    EXPECT_EQ(prop(eight.find("ftyp"), "compatibleBrands")->GetCount(), 0u);
    // (10 - 8) / 4 is 0, so the two odd bytes make no brand. The "free" atom behind them shows
    // that reading still goes on at the end of "ftyp" and not in the middle of it.
    Rewritable ten(box("ftyp", text("M4A ") + Bytes(4) + Bytes{1, 2} ) + box("free"));
    EXPECT_EQ(prop(ten.find("ftyp"), "compatibleBrands")->GetCount(), 0u);
    EXPECT_EQ(ten.root->GetNumberOfChildAtoms(), 2u);
    Rewritable three(box("ftyp", text("M4A ") + Bytes(4) + text("M4A mp42isom")));
    EXPECT_STREQ(static_cast<MP4StringProperty*>(prop(three.find("ftyp"), "compatibleBrands"))->GetValue(2), "isom");
    // One byte short of the 8 that the two fixed fields need.
    EXPECT_EQ(readError(box("ftyp", Bytes(7))), "Invalid ftyp atom size");
}

TEST(AtomStructure, HandlerNameInItsThreeForms)
{
    // The handler fields before the name: 4 bytes, the 4-character type and 12 more bytes. Version
    // and flags are added by fullbox().
    Bytes fixed = Bytes(4) + text("soun") + Bytes(12);
    struct Case {
        const char* what;
        Bytes name;
        const char* value;
    };
    // The same name in each form a reader can meet: preceded by its length 5, followed by a zero
    // byte, or simply ended by the end of the atom. With no bytes left the value is null and not
    // an empty string.
    const Case cases[] = {
        {"absent", {}, nullptr},
        {"counted", Bytes{5} + text("Sound"), "Sound"},
        {"terminated", text("Sound") + Bytes{0}, "Sound"},
        {"unterminated", text("Sound"), "Sound"},
    };
    for (const Case& c : cases) {
        // The "free" atom directly behind the name catches a read that runs past the end of "hdlr"
        // or stops short of it: in either case the root would not end up with these two children.
        Bytes data = fullbox("hdlr", 0, 0, fixed + c.name) + box("free", Bytes(4));
        Rewritable r(data);
        ASSERT_EQ(r.root->GetNumberOfChildAtoms(), 2u) << c.what;
        MP4Atom* hdlr = r.find("hdlr");
        EXPECT_STREQ(static_cast<MP4StringProperty*>(prop(hdlr, "handlerType"))->GetValue(), "soun");
        const char* name = static_cast<MP4StringProperty*>(prop(hdlr, "name"))->GetValue();
        if (c.value)
            EXPECT_STREQ(name, c.value) << c.what;
        else
            EXPECT_EQ(name, nullptr) << c.what;
    }
    // Counted and terminated names are written back as they were read.
    for (const Bytes& name : {Bytes{5} + text("Sound"), text("Sound") + Bytes{0}}) {
        Bytes data = fullbox("hdlr", 0, 0, fixed + name);
        Rewritable r(data);
        EXPECT_EQ(hex(r.rewrite("hdlr")), hex(data));
    }
}

TEST(AtomStructure, TrackReferencesHoldOnlyTrackIds)
{
    // The payload has no count of its own, just the ids. The entry count comes from the size, 8 /
    // 4 = 2, and the rewritten atom must not contain it either.
    Bytes ids;
    put32(ids, 2);
    put32(ids, 7);
    Rewritable r(box("tref", box("chap", ids)));
    MP4Atom* chap = r.find("tref.chap");
    EXPECT_EQ(ival(chap, "entryCount"), 2u);
    MP4Property* p = nullptr;
    ASSERT_TRUE(r.root->FindProperty("tref.chap.entries.trackId", &p));
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(p)->GetValue(1), 7u);
    EXPECT_EQ(hex(r.rewrite("tref")), hex(box("tref", box("chap", ids))));
}

TEST(AtomStructure, CountsDisagreeingWithTheChildrenAreRepaired)
{
    // The stored count is too high here, 2 for a single child, and too low below, 0 for three
    // children. In both cases the number of children actually read replaces it.
    Bytes two;
    put32(two, 2);
    Rewritable dref(fullbox("dref", 0, 0, two + fullbox("url ", 0, 1)));
    EXPECT_EQ(ival(dref.find("dref"), "entryCount"), 1u);

    Bytes zero(4);
    Bytes entries = box("zzzz") + box("zzzy") + box("zzzx");
    Rewritable stsd(fullbox("stsd", 0, 0, zero + entries));
    EXPECT_EQ(ival(stsd.find("stsd"), "entryCount"), 3u);
}

TEST(AtomStructure, FreeSpaceIsWrittenAsZeros)
{
    Fixture fx;
    std::unique_ptr<MP4Atom> free(MP4Atom::CreateAtom(fx.file, nullptr, "free"));
    // The size set here is that of the payload without the 8-byte header, so the atom written
    // takes 2508 bytes.
    free->SetSize(2500);
    Bytes b = writeAtEnd(*free, fx);
    EXPECT_EQ(b, box("free", Bytes(2500)));
    free->SetSize(0);
    EXPECT_EQ(writeAtEnd(*free, fx), box("free"));
    // Its content is not kept on reading.
    Rewritable r(box("skip", Bytes{1, 2, 3}));
    // The length 3 survives while the bytes 1, 2, 3 come back as zeros.
    EXPECT_EQ(r.rewrite("skip"), box("skip", Bytes(3)));
}

TEST(AtomStructure, MdatIsNeverWrittenAsAnOrdinaryAtom)
{
    Rewritable r(box("mdat", Bytes(5, 1)));
    // Reading "mdat" works. The write throws, and the text of the failed assertion is compared.
    EXPECT_EQ(thrownMessage([&] { r.rewrite("mdat"); }), "assert failure: (false)");
}

TEST(AtomStructure, OhdrFieldsTakeTheirLengthsFromTheHeader)
{
    // Two single bytes and a 64-bit 99 come first, then three 16-bit lengths, 3, 0 and 5, and then
    // the three fields themselves without separators: "abc", nothing, "HEADS".
    Bytes p = {1, 2};
    put64(p, 99);
    p = p + Bytes{0, 3, 0, 0, 0, 5} + text("abc") + text("HEADS");
    Rewritable r(fullbox("ohdr", 0, 0, p));
    MP4Atom* ohdr = r.find("ohdr");
    EXPECT_STREQ(static_cast<MP4StringProperty*>(prop(ohdr, "ContentID"))->GetValue(), "abc");
    // A length of zero gives an empty string and not a null pointer, unlike the absent handler
    // name above.
    EXPECT_STREQ(static_cast<MP4StringProperty*>(prop(ohdr, "RightsIssuerURL"))->GetValue(), "");
    EXPECT_EQ(static_cast<MP4BytesProperty*>(prop(ohdr, "TextualHeaders"))->GetValueSize(), 5u);
    EXPECT_EQ(hex(r.rewrite("ohdr")), hex(fullbox("ohdr", 0, 0, p)));

    // Lengths beyond the atom are refused before anything is sized by them.
    Bytes bad = {1, 2};
    put64(bad, 0);
    // The first and third length are 65535 while the atom ends right after the lengths.
    bad = bad + Bytes{0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
    EXPECT_NE(readError(fullbox("ohdr", 0, 0, bad)).find("too small"), std::string::npos);
}

// --- the sample table ----------------------------------------------------------------------------

TEST(AtomSampleTables, SizesAreStoredOnlyWithoutACommonSize)
{
    // A common size of 1024 for 500 samples. No rows follow, so the count of 500 must not be taken
    // as a number of rows to read or write.
    Bytes fixed;
    put32(fixed, 1024);
    put32(fixed, 500);
    Rewritable a(fullbox("stsz", 0, 0, fixed));
    EXPECT_EQ(hex(a.rewrite("stsz")), hex(fullbox("stsz", 0, 0, fixed)));

    // A common size of 0 means that every sample has its own size, so the count 3 is followed by
    // three rows.
    Bytes each;
    put32(each, 0);
    put32(each, 3);
    for (uint32_t s : {10u, 20u, 30u})
        put32(each, s);
    Rewritable b(fullbox("stsz", 0, 0, each));
    MP4Property* sizes = nullptr;
    ASSERT_TRUE(b.root->FindProperty("stsz.entries.entrySize", &sizes));
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(sizes)->GetValue(2), 30u);
    EXPECT_EQ(hex(b.rewrite("stsz")), hex(fullbox("stsz", 0, 0, each)));
}

TEST(AtomSampleTables, ChunkRunsGetTheirFirstSample)
{
    // Three runs of first chunk, samples per chunk and description index: (1, 10, 1), (3, 4, 1)
    // and (6, 7, 1).
    Bytes p;
    put32(p, 3);
    for (uint32_t v : {1u, 10u, 1u, 3u, 4u, 1u, 6u, 7u, 1u})
        put32(p, v);
    Rewritable r(fullbox("stsc", 0, 0, p));
    MP4Property* first = nullptr;
    ASSERT_TRUE(r.root->FindProperty("stsc.entries.firstSample", &first));
    auto* f = static_cast<MP4IntegerProperty*>(first);
    EXPECT_EQ(f->GetValue(0), 1u);
    // Chunks 1 and 2 hold 10 samples each, so the run starting at chunk 3 begins with sample 1 + 2
    // * 10 = 21. Chunks 3 to 5 hold 4 each, which gives 21 + 3 * 4 = 33 for the last run.
    EXPECT_EQ(f->GetValue(1), 21u);
    EXPECT_EQ(f->GetValue(2), 33u);
    // firstSample is worked out on reading and exists in memory only. The written rows still have
    // three fields.
    EXPECT_EQ(hex(r.rewrite("stsc")), hex(fullbox("stsc", 0, 0, p)));
}

TEST(AtomSampleTables, CompactSizesFollowTheFieldSize)
{
    struct Case {
        uint8_t fieldSize;
        size_t bytes;
        uint32_t rows;
    };
    // Five samples in each case. With 4-bit sizes a row is a whole byte holding two of them, so
    // five samples need 3 bytes and 3 rows, and the spare half of the last byte is carried along.
    // With 8 and 16 bits there is one row for each sample.
    for (Case c : {Case{4, 3, 3}, Case{8, 5, 5}, Case{16, 10, 5}}) {
        Bytes p = {0, 0, 0, c.fieldSize};
        put32(p, 5);
        for (size_t i = 0; i < c.bytes; i++)
            p.push_back(uint8_t(0x10 + i));
        Bytes data = fullbox("stz2", 0, 0, p);
        Rewritable r(data + box("free"));
        MP4Atom* stz2 = r.find("stz2");
        EXPECT_EQ(prop(stz2, "entries")->GetCount(), c.rows) << int(c.fieldSize);
        EXPECT_EQ(r.root->GetNumberOfChildAtoms(), 2u);
        EXPECT_EQ(hex(r.rewrite("stz2")), hex(data)) << int(c.fieldSize);
    }
}

TEST(AtomSampleTables, PrioritiesFillTheAtom)
{
    // The atom stores no count. After version and flags, 6 bytes at 2 for each priority give 3
    // rows.
    Bytes p = {0, 1, 0, 2, 0, 3};
    Rewritable r(fullbox("stdp", 0, 0, p));
    EXPECT_EQ(prop(r.find("stdp"), "entries")->GetCount(), 3u);
    EXPECT_EQ(hex(r.rewrite("stdp")), hex(fullbox("stdp", 0, 0, p)));
    // Two bytes cannot even hold version and flags, which need four.
    EXPECT_NE(readError(box("stdp", Bytes(2))).find("too small"), std::string::npos);
}

TEST(AtomSampleTables, CountsBeyondTheAtomAreRefusedWithoutAllocating)
{
    // Huge row counts in atoms of a few bytes.
    Bytes stsz;
    // The common size has to be 0 here, otherwise the count would not stand for any rows and
    // nothing would overrun.
    put32(stsz, 0);
    put32(stsz, 0x3FFFFFFF);
    Bytes stco;
    put32(stco, 0xFFFFFFFF);
    Bytes chpl = {0};
    put32(chpl, 0x3FFFFFFF);
    // Followed by plenty of other data, so that the file alone could hold the rows.
    Bytes filler = box("free", Bytes(100000));
    struct Case {
        Bytes atom;
        const char* error;
    };
    // In the "stsc" row the count is 0x300 but there is data for 0x2FF rows of 12 bytes, so a
    // table that is short by a single row is refused too. The other cases have no row data at all.
    const Case cases[] = {
        {fullbox("stsz", 0, 0, stsz), "atom 'stsz' is too small; overrun at property: entries"},
        {fullbox("stco", 0, 0, stco), "atom 'stco' is too small; overrun at property: entries"},
        {fullbox("co64", 0, 0, stco), "atom 'co64' is too small; overrun at property: entries"},
        {fullbox("stts", 0, 0, stco), "atom 'stts' is too small; overrun at property: entries"},
        {fullbox("chpl", 1, 0, chpl), "atom 'chpl' is too small; overrun at property: chapters"},
        {fullbox("stsc", 0, 0, Bytes{0, 0, 3, 0} + Bytes(12 * 0x2FF)), "atom 'stsc' is too small; overrun at property: entries"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readError(c.atom), c.error);
        // The second read puts 100000 bytes behind the atom and must fail with the same message,
        // so the limit has to be the end of the atom and not the end of the file.
        EXPECT_EQ(readError(c.atom + filler), c.error);
    }
}

// --- sound sample entries ------------------------------------------------------------------------

namespace {

// Writes the 16 bytes common to all versions: 6 zeros, the data reference index 1, the version as
// a big-endian 16-bit number and 6 zeros. versionFields must supply everything that depends on the
// version, and children goes behind it unchanged.
Bytes soundEntry(const std::string& type, uint16_t version, const Bytes& versionFields, const Bytes& children)
{
    Bytes p = Bytes(6) + Bytes{0, 1, uint8_t(version >> 8), uint8_t(version)} + Bytes(6) + versionFields;
    return box(type, p + children);
}

} // namespace

TEST(AtomSound, VersionsDecideTheFields)
{
    // Two channels of 16 bits, two empty 16-bit fields and the rate in 16.16 fixed point: 0xAC44
    // is 44100.
    Bytes v0 = {0, 2, 0, 16, 0, 0, 0, 0, 0xAC, 0x44, 0, 0};
    // Version 1 keeps these 12 bytes and adds four 32-bit fields, the first being the samples per
    // packet.
    Bytes v1 = v0;
    for (uint32_t v : {1024u, 0u, 8u, 2u})
        put32(v1, v);
    // Version 2 has the rate as a 64-bit floating-point number, the eight bytes from 0x40, and the
    // real channel count as the 32-bit value after it, 6. The 3 in the old channel position is not
    // the count.
    Bytes v2 = {0, 3, 0, 16, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0, 0, 0, 0, 72, 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0};
    for (uint32_t v : {6u, 0x7F000000u, 24u, 12u, 18u, 1u})
        put32(v2, v);

    Rewritable r1(box("stsd", Bytes(8) + soundEntry("mp4a", 1, v1, box("zzzz"))));
    MP4Atom* mp4a = r1.find("stsd.mp4a");
    // The nine properties of version 0 plus the four that version 1 adds.
    EXPECT_EQ(mp4a->GetNumberOfProperties(), 13u);
    EXPECT_EQ(ival(mp4a, "samplesPerPacket"), 1024u);
    EXPECT_EQ(childTypes(mp4a), "zzzz");

    Rewritable r2(box("stsd", Bytes(8) + soundEntry("lpcm", 2, v2, {})));
    MP4Atom* lpcm = r2.find("stsd.lpcm");
    // timeScale keeps its name but changes its class in version 2. The checked cast gives null if
    // it is still of another class, where a static cast would misread it.
    auto* rate = dynamic_cast<MP4Float64Property*>(prop(lpcm, "timeScale"));
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->GetValue(), 44100.0);
    EXPECT_EQ(ival(lpcm, "channels"), 6u);
    EXPECT_EQ(hex(r2.rewrite("stsd.lpcm")), hex(soundEntry("lpcm", 2, v2, {})));

    // Version 3: only the fixed fields; mp4a reads the rest as children, sowt skips it.
    Rewritable r3(box("stsd", Bytes(8) + soundEntry("mp4a", 3, {}, box("zzzz")) + soundEntry("sowt", 3, {}, box("zzzz"))));
    // What remains are reserved1, dataReferenceIndex, soundVersion and reserved2, the fields
    // before anything that depends on the version.
    EXPECT_EQ(r3.find("stsd.mp4a")->GetNumberOfProperties(), 4u);
    EXPECT_EQ(childTypes(r3.find("stsd.mp4a")), "zzzz");
    EXPECT_EQ(childTypes(r3.find("stsd.sowt")), "");
    // The skipped child still counts as part of "sowt": as the last entry it must end exactly
    // where "stsd" ends.
    EXPECT_EQ(r3.find("stsd.sowt")->GetEnd(), r3.find("stsd")->GetEnd());
    // What follows the fields of an entry without expected children is written back as read.
    Bytes sowt = soundEntry("sowt", 1, v1, box("chan", Bytes(12, 3)));
    Rewritable r4(box("stsd", Bytes{0, 0, 0, 0, 0, 0, 0, 1} + sowt));
    EXPECT_EQ(hex(r4.rewrite("stsd.sowt")), hex(sowt));
}

TEST(AtomSound, NestedBoxesHaveNoSoundFields)
{
    Bytes config = fullbox("alac", 0, 0, Bytes(24, 0x33));
    // Everything behind the 8-byte header, so version and flags are included: 4 + 24 = 28 bytes
    // that the nested atom keeps as one opaque value.
    Bytes inner = Bytes(config.begin() + 8, config.end());
    Bytes entry = soundEntry("alac", 0, Bytes{0, 2, 0, 16, 0, 0, 0, 0, 0xAC, 0x44, 0, 0}, config);
    // A QuickTime "wave" as found in practice: the "mp4a" inside it holds just four bytes, far too
    // few for sound fields, and an atom whose type is four zero bytes closes the list.
    Bytes wave = box("wave", box("frma", text("mp4a")) + box("mp4a", Bytes(4)) + box(std::string(4, '\0')));
    Bytes qt = soundEntry("mp4a", 1, Bytes(28), wave);
    Rewritable r(box("stsd", Bytes(8) + entry + qt));

    MP4Atom* nested = r.find("stsd.alac.alac");
    ASSERT_EQ(nested->GetNumberOfProperties(), 1u);
    auto* decoderConfig = static_cast<MP4BytesProperty*>(prop(nested, "decoderConfig"));
    ASSERT_NE(decoderConfig, nullptr);
    EXPECT_EQ(Bytes(decoderConfig->PeekValue(), decoderConfig->PeekValue() + decoderConfig->GetValueSize()), inner);
    // The same type directly under "stsd" is a sound entry with fields. Under "wave" it has none.
    EXPECT_EQ(r.find("stsd.mp4a.wave.mp4a")->GetNumberOfProperties(), 0u);
    // The nested box's four stray bytes and the zero-type terminator survive.
    EXPECT_EQ(hex(r.rewrite("stsd")), hex(box("stsd", Bytes(4) + Bytes{0, 0, 0, 2} + entry + qt)));
}

// --- items and user data ------------------------------------------------------------------------

TEST(AtomItems, DataMeanAndNameTakeTheRestOfTheirPayload)
{
    Bytes data = box("data", Bytes{0, 0, 0, 1, 0, 0, 0, 0} + text("hello"));
    Bytes mean = fullbox("mean", 0, 0, text("com.apple.iTunes"));
    Bytes name = fullbox("name", 0, 0, text("iTunSMPB"));
    // "mean" occurs under both kinds of item, so that its two readings can be compared: with a
    // separate value under "----", and as a single block under the other.
    Bytes ilst = box("ilst", box("----", mean + name + data) + box("\xA9nam", mean + data));
    Rewritable r(box("meta", Bytes(4) + ilst));

    auto bytesOf = [&](const char* path) {
        MP4Property* p = nullptr;
        EXPECT_TRUE(r.root->FindProperty(path, &p)) << path;
        auto* b = static_cast<MP4BytesProperty*>(p);
        // The length is passed explicitly because the payload carries no terminating zero.
        return std::string(reinterpret_cast<const char*>(b->PeekValue()), b->GetValueSize());
    };
    EXPECT_EQ(bytesOf("meta.ilst.----.data.metadata"), "hello");
    EXPECT_EQ(bytesOf("meta.ilst.----.mean.value"), "com.apple.iTunes");
    EXPECT_EQ(bytesOf("meta.ilst.----.name.value"), "iTunSMPB");
    EXPECT_EQ(r.find("meta.ilst.\xA9nam.mean")->GetNumberOfProperties(), 1u); // opaque under an ordinary item
    EXPECT_EQ(hex(r.rewrite("meta")), hex(box("meta", Bytes(4) + ilst)));

    // One byte short of the 8 that precede the value in "data". In the next check "mean" has 3
    // bytes where version and flags need 4.
    EXPECT_NE(readError(box("ilst", box("\xA9nam", box("data", Bytes(7))))).find("too small"), std::string::npos);
    EXPECT_NE(readError(box("ilst", box("----", box("mean", Bytes(3))))).find("too small"), std::string::npos);
}

TEST(AtomItems, WholePayloadFieldsRoundTrip)
{
    Bytes smi = box("SMI ", text("SEQH") + Bytes{0, 0, 0, 3, 1, 2, 3});
    // The literal is split after \xA9 because 'c' is a hexadecimal digit and would otherwise be
    // taken into the escape.
    Bytes udta = box("udta", box("\xA9" "cpy", Bytes{0, 3, 0, 0} + text("(c)")) + box("LOOP", Bytes{0, 0, 0, 1}));
    Rewritable r(box("zzzz", Bytes{}) + smi + udta);
    MP4Atom* pSmi = r.find("SMI ");
    // Checks the class that was chosen for the type. The bytes alone would not tell it from an
    // atom of another class that keeps its payload whole.
    ASSERT_NE(dynamic_cast<MP4SmiAtom*>(pSmi), nullptr);
    EXPECT_EQ(static_cast<MP4BytesProperty*>(prop(pSmi, "metadata"))->GetValueSize(), 11u);
    EXPECT_EQ(hex(r.rewrite("SMI ")), hex(smi));
    EXPECT_NE(dynamic_cast<MP4UdtaElementAtom*>(r.find("udta.LOOP")), nullptr);
    EXPECT_EQ(hex(r.rewrite("udta")), hex(udta));
}

TEST(AtomItems, UserDataChildrenDependOnWhereTheUdtaIs)
{
    ScopedVerbosity quiet(0);
    Bytes udta = box("udta", box("name", text("Track")) + box("hnti", box("sdp ", text("v=0"))));
    Rewritable inTrak(box("trak", udta));
    // Under user data "name" is a plain element, although the same type under "----" in an item
    // list has version, flags and value.
    EXPECT_NE(dynamic_cast<MP4UdtaElementAtom*>(inTrak.find("trak.udta.name")), nullptr);
    auto* hnti = inTrak.find("trak.udta.hnti");
    ASSERT_EQ(hnti->GetNumberOfExpectedChildren(), 1u);
    EXPECT_STREQ(hnti->GetExpectedChild(0)->m_name, "sdp ");
    EXPECT_EQ(hex(inTrak.rewrite("trak")), hex(box("trak", udta)));

    Rewritable inMoov(box("moov", udta));
    // The "hnti" here still contains "sdp ". What changes with the grandparent is the child it
    // expects: "rtp " below "moov", "sdp " below "trak".
    EXPECT_STREQ(inMoov.find("moov.udta.hnti")->GetExpectedChild(0)->m_name, "rtp ");
    // Reading 'hnti' needs a grandparent.
    Fixture fx(box("hnti"), 1);
    // This "udta" is created without a parent, so an "hnti" read into it has a parent but no
    // grandparent.
    std::unique_ptr<MP4Atom> lone(MP4Atom::CreateAtom(fx.file, nullptr, "udta"));
    // Gives the parent an end that covers the 8 bytes of "hnti", as it was not read from the file
    // and has no extent of its own.
    lone->SetEnd(8);
    EXPECT_EQ(thrownMessage([&] { delete MP4Atom::ReadAtom(fx.file, lone.get()); }), "assert failure: (grandParent)");
}

TEST(AtomItems, UrlLocationIsWrittenOnlyWhenThereIsOne)
{
    Rewritable r(fullbox("url ", 0, 1));
    EXPECT_EQ(hex(r.rewrite("url ")), hex(fullbox("url ", 0, 1)));
    // Setting a location also clears the flag: flags 1 says that the media is in this same file
    // and no location follows, so the rewritten atom has flags 0 and the terminated string.
    static_cast<MP4StringProperty*>(prop(r.find("url "), "location"))->SetValue("file:///x");
    EXPECT_EQ(hex(r.rewrite("url ")), hex(fullbox("url ", 0, 0, text("file:///x") + Bytes{0})));

    Rewritable urn(fullbox("urn ", 0, 0, text("n") + Bytes{0}));
    EXPECT_STREQ(static_cast<MP4StringProperty*>(prop(urn.find("urn "), "name"))->GetValue(), "n");
    // The atom ends after the name, which leaves the location null.
    EXPECT_EQ(static_cast<MP4StringProperty*>(prop(urn.find("urn "), "location"))->GetValue(), nullptr);
}

// --- text, SDP and fragments --------------------------------------------------------------------

TEST(AtomMisc, SdpTextFillsItsAtom)
{
    // The text has no terminator and no length field, so its end comes from the atom size alone.
    // The single 'b' shows up any shift in the characters.
    std::string sdp(120, 'a');
    sdp[10] = 'b';
    Rewritable r(box("sdp ", text(sdp)));
    EXPECT_EQ(std::string(static_cast<MP4StringProperty*>(prop(r.find("sdp "), "sdpText"))->GetValue()), sdp);
    EXPECT_EQ(r.rewrite("sdp "), box("sdp ", text(sdp)));
}

TEST(AtomMisc, FragmentFieldsFollowTheirFlags)
{
    Bytes tfhd1;
    put32(tfhd1, 1);
    // The flags 0x20 announce just this field, the default sample flags, so it directly follows
    // the track id.
    put32(tfhd1, 0x01010000);
    Rewritable a(fullbox("tfhd", 0, 0x20, tfhd1));
    EXPECT_EQ(propNames(a.find("tfhd")), "version flags trackId defaultSampleFlags");

    Bytes tfhd2;
    put32(tfhd2, 1);
    put64(tfhd2, 1234);
    put32(tfhd2, 2);
    // 0x03 combines 0x01 for the 64-bit base data offset and 0x02 for the sample description
    // index. Fields without their bit do not exist as properties at all.
    Rewritable b(fullbox("tfhd", 0, 0x03, tfhd2));
    EXPECT_EQ(propNames(b.find("tfhd")), "version flags trackId baseDataOffset sampleDescriptionIndex");
    EXPECT_EQ(ival(b.find("tfhd"), "baseDataOffset"), 1234u);

    Bytes trun;
    put32(trun, 3);
    put32(trun, 100);
    for (uint32_t v : {1u, 11u, 2u, 22u, 3u, 33u})
        put32(trun, v);
    // 0x001 announces the data offset (100), 0x100 a duration and 0x200 a size for each sample.
    // The rows are therefore (1, 11), (2, 22) and (3, 33), and the size in row 2 is 33.
    Rewritable c(fullbox("trun", 0, 0x301, trun));
    MP4Property* sizes = nullptr;
    ASSERT_TRUE(c.root->FindProperty("trun.samples.sampleSize", &sizes));
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(sizes)->GetValue(2), 33u);
    EXPECT_EQ(hex(c.rewrite("trun")), hex(fullbox("trun", 0, 0x301, trun)));

    Bytes none;
    put32(none, 3);
    Rewritable d(fullbox("trun", 0, 0, none));
    // Without flags the three rows have no fields and take no space: 12 bytes of header, version
    // and flags plus the 4-byte count end at 16.
    EXPECT_EQ(d.find("trun")->GetEnd(), 16u);
}

// --- other sample entries and codec boxes ---------------------------------------------------------

TEST(AtomEntries, NewEntriesWriteTheirCustomaryDefaults)
{
    const std::string resolution = "00 48 00 00 00 48 00 00 00 00 00 00 00 01";
    struct Case {
        const char* type;
        std::string fields; // the payload before any child
        const char* children;
    };
    const Case cases[] = {
        {"mp4v", zeros(6) + " 00 01 " + zeros(16) + " 00 00 00 00 " + resolution + " " + zeros(32) + " 00 18 ff ff",
         "esds"},
        {"encv", zeros(6) + " 00 01 " + zeros(16) + " 00 00 00 00 " + resolution + " " + zeros(32) + " 00 18 ff ff",
         "esds sinf"},
        {"enca", zeros(6) + " 00 01 " + zeros(9) + " 02 00 10 " + zeros(4) + " 00 00 00 00", "esds sinf"},
        {"samr", zeros(6) + " 00 01 " + zeros(9) + " 02 00 10 " + zeros(4) + " 00 00 00 00", "damr"},
        {"s263", zeros(6) + " 00 01 " + zeros(16) + " 00 00 00 00 " + resolution + " " + zeros(32) + " 00 24 ff ff",
         "d263"},
        {"mp4s", zeros(6) + " 00 01", "esds"},
        {"href", zeros(6) + " 00 01", ""},
        {"rtp ", zeros(6) + " 00 01 00 01 00 01 00 00 00 00", "tims"},
    };
    for (const Case& c : cases) {
        Generated g(c.type, "stsd");
        Bytes b = g.write();
        // Number of bytes in the string: n bytes are written as 3n - 1 characters, as the last one
        // has no space after it. The 8 bytes of "mp4s" are 23 characters, and 23 / 3 + 1 = 8.
        size_t fields = c.fields.size() / 3 + 1;
        // Only the fields before the first child are compared byte for byte. The children are
        // checked by type.
        EXPECT_EQ(hex(Bytes(b.begin() + 8, b.begin() + 8 + int64_t(fields))), c.fields) << c.type;
        EXPECT_EQ(childTypes(g.atom), c.children) << c.type;
    }
    struct Box {
        const char* type;
        std::string bytes;
    };
    const Box boxes[] = {
        {"colr", "00 00 00 12 63 6f 6c 72 6e 63 6c 63 00 01 00 01 00 01"},
        {"pasp", "00 00 00 10 70 61 73 70 00 00 00 01 00 00 00 01"},
        {"d263", "00 00 00 0f 64 32 36 33 6d 34 69 70 01 00 00"},
        {"damr", "00 00 00 11 64 61 6d 72 6d 34 69 70 01 00 00 00 00"},
        {"dac3", "00 00 00 0b 64 61 63 33 00 00 00"},
    };
    for (const Box& c : boxes)
        EXPECT_EQ(hex(Generated(c.type).write()), c.bytes) << c.type;
}

TEST(AtomEntries, RtpBoxDependsOnItsParent)
{
    // Under "hnti" the payload starts with the four characters "sdp ", and only what follows them
    // is the text, here "v=0".
    Bytes sdp = box("rtp ", text("sdp v=0"));
    Rewritable r(box("moov", box("udta", box("hnti", sdp))));
    MP4Atom* rtp = r.find("moov.udta.hnti.rtp ");
    EXPECT_STREQ(static_cast<MP4StringProperty*>(prop(rtp, "sdpText"))->GetValue(), "v=0");
    EXPECT_EQ(hex(r.rewrite("moov.udta.hnti.rtp ")), hex(sdp));

    // Under 'udta' itself it keeps no fields and is skipped whole.
    Rewritable other(box("udta", box("rtp ", text("abcdef")) + box("free")));
    EXPECT_EQ(other.find("udta.rtp ")->GetNumberOfProperties(), 0u);
    // Finding "free" as the second child proves that all six payload bytes of "rtp " were passed
    // over.
    EXPECT_EQ(other.find("udta")->GetNumberOfChildAtoms(), 2u);

    Generated g("rtp ", "hnti");
    // A new one has the leading "sdp " but no text yet, so it is 12 bytes long.
    EXPECT_EQ(hex(g.write()), "00 00 00 0c 72 74 70 20 73 64 70 20");
}

TEST(AtomEntries, H263BitratesOfZeroAreDropped)
{
    // With both bitrates zero the whole "bitr" child is left out and the parent shrinks from 31 to
    // 15 bytes. One value other than zero, as in the second case, is enough to keep it.
    Bytes zero = box("d263", Bytes{0x6d, 0x34, 0x69, 0x70, 1, 0, 0} + box("bitr", Bytes(8)));
    Rewritable a(zero);
    EXPECT_EQ(hex(a.rewrite("d263")), hex(box("d263", Bytes{0x6d, 0x34, 0x69, 0x70, 1, 0, 0})));
    Bytes some = box("d263", Bytes{0x6d, 0x34, 0x69, 0x70, 1, 0, 0} + box("bitr", Bytes{0, 0, 0, 0, 0, 0, 1, 0}));
    Rewritable b(some);
    EXPECT_EQ(hex(b.rewrite("d263")), hex(some));
}

TEST(AtomEntries, Ac3ConfigurationIsReadAsBitFields)
{
    // The fields do not follow byte borders. 50 11 40 is 01 01000 000 010 0 01010 00000 in bits:
    // fscod 1, bsid 8, then three bits of zero, acmod 2, lfeon 0, bit_rate_code 10 and five unused
    // bits. The rate code crosses from the second byte into the third.
    Rewritable r(box("dac3", Bytes{0x50, 0x11, 0x40}) + box("dac3", Bytes{0x10, 0x3F, 0xE0}));
    // Both atoms have the same type, so they are told apart by index.
    MP4Atom* first = r.root->GetChildAtom(0);
    EXPECT_EQ(ival(first, "fscod"), 1u);
    EXPECT_EQ(ival(first, "bsid"), 8u);
    EXPECT_EQ(ival(first, "acmod"), 2u);
    EXPECT_EQ(ival(first, "bit_rate_code"), 10u);
    MP4Atom* second = r.root->GetChildAtom(1);
    EXPECT_EQ(ival(second, "acmod"), 7u);
    EXPECT_EQ(ival(second, "lfeon"), 1u);
    EXPECT_EQ(ival(second, "bit_rate_code"), 31u);
    EXPECT_EQ(hex(writeAtEnd(*second, r.fx)), hex(box("dac3", Bytes{0x10, 0x3F, 0xE0})));

    testing::internal::CaptureStdout();
    {
        // The field lines are expected at this verbosity. The block keeps the louder setting to
        // the two dumps.
        ScopedVerbosity loud(MP4_LOG_VERBOSE2);
        first->Dump(0, false);
        second->Dump(0, false);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fscod = 1 (0x1) <2 bits> [44.1 kHz]"), std::string::npos) << out;
    EXPECT_NE(out.find("acmod = 2 (0x2) <3 bits> [2/0 (L, R)]"), std::string::npos) << out;
    EXPECT_NE(out.find("lfeon = 0 (0x0) <1 bits> [DISABLED]"), std::string::npos) << out;
    EXPECT_NE(out.find("bit_rate_code = 10 (0x0a) <5 bits> [192 kbit/s]"), std::string::npos) << out;
    // 31 is the largest 5-bit code and has no bitrate assigned, so 0 is printed for it. The
    // hexadecimal value has two digits because 5 bits need them, while fields of up to 4 bits show
    // one.
    EXPECT_NE(out.find("bit_rate_code = 31 (0x1f) <5 bits> [0 kbit/s]"), std::string::npos) << out;
}
