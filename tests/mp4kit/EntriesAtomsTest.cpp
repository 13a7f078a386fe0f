// Sample entries and configuration boxes built from bytes: what they keep beyond their own
// fields, the visual entry's name field and the hint entry's need for a parent.

#include "AtomTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// Reads data as a tree over a file open for update and writes the atom at path back.
Bytes rewritten(const Bytes& data, const char* path)
{
    Fixture fx(data, 2);
    ScopedVerbosity quiet(0);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    MP4Atom* atom = root->FindAtom(path);
    if (!atom)
        return {};
    return writeAtEnd(*atom, fx);
}

} // namespace

TEST(EntryAtoms, BytesBehindTheKnownFieldsSurviveARewrite)
{
    struct Case {
        const char* what;
        Bytes data;
        const char* path;
    };
    const Bytes mp4vHead = Bytes(6) + Bytes{0, 1} + Bytes(16) + Bytes{0, 64, 0, 48} + Bytes(14) + Bytes(32) +
                           Bytes{0, 0x18, 0xFF, 0xFF};
    const Case cases[] = {
        // The extended colour form carries a full-range byte behind the three indices.
        {"colr nclx", box("colr", text("nclx") + Bytes{0, 1, 0, 1, 0, 1, 0x80}), "colr"},
        {"colr with an ICC profile", box("colr", text("prof") + Bytes(40, 0x5A)), "colr"},
        {"pasp", box("pasp", Bytes{0, 0, 0, 4, 0, 0, 0, 3, 9, 9}), "pasp"},
        {"damr", box("damr", text("m4ip") + Bytes{1, 0x81, 0xFF, 0, 1, 0xEE}), "damr"},
        {"dac3", box("dac3", Bytes{0x50, 0x11, 0x40, 0x00}), "dac3"},
        // Outside 'stsd' and 'hnti' the hint entry has no fields but keeps its payload.
        {"rtp under udta", box("udta", box("rtp ", text("abcdef"))), "udta"},
        // Fewer than 8 bytes behind an entry's last child cannot be an atom; they stay too.
        {"mp4v with a short tail",
         box("mp4v", mp4vHead + box("pasp", Bytes{0, 0, 0, 1, 0, 0, 0, 1}) + Bytes{0, 0, 0, 0}), "mp4v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(rewritten(c.data, c.path)), hex(c.data)) << c.what;
}

TEST(EntryAtoms, CompressorNameIsACountedFieldOf32Bytes)
{
    struct Case {
        std::string name;
        std::string field; // the 32 bytes written
    };
    const std::string longName(40, 'x');
    const Case cases[] = {
        {"", hex(Bytes(32))},
        {"Lavc", hex(Bytes{4} + text("Lavc") + Bytes(27))},
        {longName, hex(Bytes{31} + text(std::string(31, 'x')))},
    };
    for (const Case& c : cases) {
        Generated g("mp4v", "stsd");
        MP4Property* p = nullptr;
        ASSERT_TRUE(g.atom->FindProperty("mp4v.compressorName", &p));
        static_cast<MP4StringProperty*>(p)->SetValue(c.name.c_str());
        Bytes b = g.write();
        // Header 8, then 42 bytes of fields before the name and 4 behind it.
        ASSERT_GE(b.size(), 8u + 78u);
        EXPECT_EQ(hex(Bytes(b.begin() + 50, b.begin() + 82)), c.field) << c.name;
        EXPECT_EQ(hex(Bytes(b.begin() + 82, b.begin() + 86)), "00 18 ff ff") << c.name;

        // Read back, the name is what was stored, cut to 31 characters.
        Bytes again = rewritten(b, "mp4v");
        EXPECT_EQ(hex(again), hex(b)) << c.name;
    }
}

TEST(EntryAtoms, HintEntryNeedsAParent)
{
    Fixture fx;
    std::unique_ptr<MP4Atom> orphan(MP4Atom::CreateAtom(fx.file, nullptr, "rtp "));
    EXPECT_EQ(thrownMessage([&] { orphan->Generate(); }), "assert failure: (m_pParentAtom)");

    // Generated elsewhere it stays empty, with a warning.
    testing::internal::CaptureStdout();
    std::unique_ptr<Generated> made;
    {
        ScopedVerbosity warnings(MP4_LOG_WARNING);
        made = std::make_unique<Generated>("rtp ", "udta");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Generate: \"<callbacks>\": rtp atom in unexpected context, can not generate\n");
    Generated& g = *made;
    EXPECT_EQ(g.atom->GetNumberOfProperties(), 0u);
    EXPECT_EQ(hex(g.write()), "00 00 00 08 72 74 70 20");
}
