// Integer, bit-field, 64/32-bit and floating-point properties.

#include "mp4kit/mp4property.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// Checks numeric properties mostly by round trip: a value is written into one Fixture, the bytes
// are compared as hex, and a second Fixture filled with those bytes is read back. IntegerCase
// carries a factory, so one loop can run different widths through the common MP4IntegerProperty
// interface. The other tests cover what such a loop can't show: implicit and read-only flags,
// array limits and insertion, fixed-point ranges, dump text and name lookup. Format switches must
// be set before Read or Write and match on both sides, because the bytes don't say which form they
// use.
struct IntegerCase {
    const char* what;
    // Called twice per case, once with the writing and once with the reading Fixture as owner. The
    // caller owns the result.
    std::function<MP4IntegerProperty*(MP4PropertyOwner&)> make;
    uint64_t value;      // stored through MP4IntegerProperty::SetValue
    const char* written; // bytes the property writes
    uint64_t readBack;   // value after reading those bytes
};

// Ten bits end in the middle of a byte, so a writer must add six more before the second byte
// reaches the stream.
MP4IntegerProperty* bitfield10(MP4PropertyOwner& o) { return new MP4BitfieldProperty(o, "bits", 10); }

} // namespace

TEST(MP4NumericProperty, IntegerWidthsWriteAndReadBigEndian)
{
    // Turns a typed null pointer into a factory for that type. The pointer is not dereferenced;
    // its type alone selects P.
    auto sized = [](auto* tag) {
        using P = std::remove_pointer_t<decltype(tag)>;
        return [](MP4PropertyOwner& o) -> MP4IntegerProperty* { return new P(o, "v"); };
    };
    const IntegerCase cases[] = {
        {"u8", sized((MP4Integer8Property*)nullptr), 0x1FF, "ff", 0xFF},
        {"u16 keeps the low 16 bits", sized((MP4Integer16Property*)nullptr), 0x012345, "23 45", 0x2345},
        {"u24 drops bits 31..24 on write", sized((MP4Integer24Property*)nullptr), 0x01020304, "02 03 04",
         0x020304},
        {"u32", sized((MP4Integer32Property*)nullptr), 0xDEADBEEF, "de ad be ef", 0xDEADBEEF},
        {"u64", sized((MP4Integer64Property*)nullptr), 0x0102030405060708, "01 02 03 04 05 06 07 08",
         0x0102030405060708},
        {"6432 short form", [](MP4PropertyOwner& o) -> MP4IntegerProperty* {
             // Without the 64-bit flag just the low 32 bits are written, so 0x100000002 comes back
             // as 2.
             return new MP4Integer6432Property(o, "v"); },
         0x100000002, "00 00 00 02", 2},
        {"6432 long form", [](MP4PropertyOwner& o) -> MP4IntegerProperty* {
             auto* p = new MP4Integer6432Property(o, "v");
             // The flag is set inside the factory so that the reading property expects eight bytes
             // as well.
             p->SetUse64Bit(true);
             return p; },
         0x100000002, "00 00 00 01 00 00 00 02", 0x100000002},
        {"6432 short form of all ones reads unsigned", [](MP4PropertyOwner& o) -> MP4IntegerProperty* {
             // Sign extension would turn this into 0xFFFFFFFFFFFFFFFF, so the case pins the
             // unsigned reading.
             return new MP4Integer6432Property(o, "mediaTime"); },
         0xFFFFFFFF, "ff ff ff ff", 0xFFFFFFFF},
        {"10-bit field padded by a 6-bit one", bitfield10, 0x3FF, "ff c0", 0x3FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture w;
        std::unique_ptr<MP4IntegerProperty> p(c.make(w));
        // A new property already holds one value, and it is zero.
        EXPECT_EQ(p->GetCount(), 1u);
        EXPECT_EQ(p->GetValue(), 0u);
        p->SetValue(c.value);
        p->Write(w.file);
        // The bit field reports the same type as a plain 64-bit integer, so the cast is needed to
        // tell them apart. Ten ones and six zeros give ff c0; without the padding the stream would
        // hold just ff.
        if (p->GetType() == Integer64Property && dynamic_cast<MP4BitfieldProperty*>(p.get()))
            w.file.WriteBits(0, 6);
        EXPECT_EQ(hex(w.written()), c.written);

        Fixture r(unhex(c.written));
        std::unique_ptr<MP4IntegerProperty> q(c.make(r));
        q->Read(r.file);
        EXPECT_EQ(q->GetValue(), c.readBack);
    }
}

TEST(MP4NumericProperty, TypedSetterKeepsAllBitsUntilWritten)
{
    Fixture f;
    MP4Integer24Property p(f, "v");
    // The 24-bit limit applies when bytes are written, not when the value is stored, so GetValue
    // can return more than a file would keep.
    p.SetValue(0x01020304u);
    EXPECT_EQ(p.GetValue(), 0x01020304u);
    MP4Integer6432Property q(f, "t");
    EXPECT_EQ(q.GetType(), Integer6432Property);
    q.SetValue(uint64_t(1) << 40);
    // Reading through the base class shows that bit 40 survives there too, although the short form
    // could not write it.
    EXPECT_EQ(static_cast<MP4IntegerProperty&>(q).GetValue(), uint64_t(1) << 40);
}

TEST(MP4NumericProperty, ImplicitReadsAndWritesNothing)
{
    Fixture f(Bytes{1, 2, 3, 4});
    MP4Integer32Property p(f, "v");
    p.SetImplicit();
    p.SetValue(7u);
    // An implicit property takes no bytes from the file, so both the position and the stored 7
    // stay as they were.
    p.Read(f.file);
    EXPECT_EQ(f.pos(), 0u);
    EXPECT_EQ(p.GetValue(), 7u);
    // At the end of the data a stray write would lengthen the stream. Anywhere earlier it could
    // overwrite bytes and leave the size at 4.
    f.file.SetPosition(4);
    p.Write(f.file);
    EXPECT_EQ(f.written().size(), 4u);
}

TEST(MP4NumericProperty, ReadOnlyCountLimitsAndInsert)
{
    Fixture f(Bytes{9});
    MP4Integer8Property u8(f, "version");
    u8.SetReadOnly();
    int err = 0;
    EXPECT_EQ(thrownMessage([&] { u8.SetValue(uint8_t(1)); }, &err),
              "property is read-only: version: errno: 13");
    EXPECT_EQ(err, 13);
    // The typed setter and the base-class setter both have to honour the flag.
    EXPECT_EQ(thrownMessage([&] { static_cast<MP4IntegerProperty&>(u8).SetValue(1); }),
              "property is read-only: version: errno: 13");
    u8.Read(f.file); // reading ignores the flag
    EXPECT_EQ(u8.GetValue(), 9);

    MP4Integer32Property u32(f, "v32");
    MP4Integer16Property u16(f, "v16");
    MP4Float32Property fl(f, "fl");
    MP4Float64Property db(f, "db");
    // The limit is on bytes, not elements: 0x40000000 values of 4 bytes make exactly 2^32. For the
    // 8-byte doubles below, half that count is enough.
    EXPECT_EQ(thrownMessage([&] { u32.SetCount(0x40000000); }),
              "requested array size exceeds 4GB: errno: 34");
    EXPECT_EQ(thrownMessage([&] { fl.SetCount(0x40000000); }),
              "requested array size exceeds 4GB: errno: 34");
    EXPECT_EQ(thrownMessage([&] { db.SetCount(0x20000000); }),
              "requested array size exceeds 4GB: errno: 34");
    // A refused SetCount leaves the array as it was.
    EXPECT_EQ(u32.GetCount(), 1u);
    u32.SetCount(3);
    EXPECT_EQ(u32.GetValue(2), 0u); // added values are zeroed
    EXPECT_EQ(thrownMessage([&] { u32.GetValue(3); }), "illegal array index: 3 of 3: errno: 34");

    // 7, 8 -> insert 0 at 2, at 1, at 4
    u16.SetValue(uint16_t(7));
    u16.AddValue(8);
    auto& generic = static_cast<MP4IntegerProperty&>(u16);
    // The index may equal the count, which appends: 7, 8 becomes 7, 8, 0. Inserting at 1 then
    // shifts the tail to give 7, 0, 8, 0.
    generic.InsertValue(0, 2);
    generic.InsertValue(0, 1);
    EXPECT_EQ(u16.GetCount(), 4u);
    EXPECT_EQ(u16.GetValue(0), 7);
    EXPECT_EQ(u16.GetValue(1), 0);
    EXPECT_EQ(u16.GetValue(2), 8);
    EXPECT_EQ(u16.GetValue(3), 0);
    // Index 5 is beyond the end of the four values, so nothing is inserted.
    EXPECT_EQ(thrownMessage([&] { generic.InsertValue(0, 5); }), "illegal array index: errno: 34");
}

TEST(MP4NumericProperty, FloatForms)
{
    struct Case {
        const char* what;
        int form; // 0 IEEE, 88, 1616
        float value;
        const char* written;
    };
    // Fixed-point bytes are the value times 256 or 65536: 255.5 * 256 is 0xFF80 and 1.5 * 65536 is
    // 0x18000. These values have exact binary forms, which is why the read-back can be compared
    // with plain equality.
    const Case cases[] = {
        {"8.8 one", 88, 1.0f, "01 00"},
        {"8.8 half", 88, 0.5f, "00 80"},
        {"8.8 largest", 88, 255.5f, "ff 80"},
        {"16.16 one", 1616, 1.0f, "00 01 00 00"},
        {"16.16 one and a half", 1616, 1.5f, "00 01 80 00"},
        {"IEEE one", 0, 1.0f, "3f 80 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture w;
        MP4Float32Property p(w, "f");
        p.SetFixed88Format(c.form == 88);
        p.SetFixed1616Format(c.form == 1616);
        p.SetValue(c.value);
        p.Write(w.file);
        EXPECT_EQ(hex(w.written()), c.written);
        Fixture r(unhex(c.written));
        MP4Float32Property q(r, "f");
        q.SetFixed88Format(c.form == 88);
        q.SetFixed1616Format(c.form == 1616);
        q.Read(r.file);
        EXPECT_EQ(q.GetValue(), c.value);
    }

    Fixture w;
    MP4Float32Property both(w, "volume");
    both.SetFixed88Format(true);
    both.SetFixed1616Format(true); // 8.8 wins
    // 256 needs nine integer bits and 8.8 has eight. Setting it is accepted; the range check comes
    // with Write.
    both.SetValue(256.0f);
    int err = 0;
    EXPECT_EQ(thrownMessage([&] { both.Write(w.file); }, &err), "256 out of range: errno: 34");
    EXPECT_EQ(err, 34);
    both.SetValue(2.0f);
    both.Write(w.file);
    // Two bytes show that 8.8 was used, as 16.16 would give 00 02 00 00. They also show that the
    // refused write put nothing in the stream.
    EXPECT_EQ(hex(w.written()), "02 00");

    MP4Float32Property wide(w, "width");
    wide.SetFixed1616Format(true);
    wide.SetValue(65536.0f);
    EXPECT_EQ(thrownMessage([&] { wide.Write(w.file); }), "65536 out of range: errno: 34");
    // -1 * 65536 is 0xFFFF0000 as a 32-bit pattern, hence ff ff 00 00 after the 02 00 already in
    // the stream.
    wide.SetValue(-1.0f); // negative values are stored in two's complement
    wide.Write(w.file);
    EXPECT_EQ(hex(w.written()), "02 00 ff ff 00 00");

    Fixture d(unhex("40 09 21 fb 54 44 2d 18"));
    MP4Float64Property pi(d, "timeScale");
    pi.Read(d.file);
    EXPECT_DOUBLE_EQ(pi.GetValue(), 3.141592653589793);
    Fixture dw;
    // The bytes go to the file passed in, even though the property's owner is the other Fixture.
    pi.Write(dw.file);
    EXPECT_EQ(hex(dw.written()), "40 09 21 fb 54 44 2d 18");
}

TEST(MP4NumericProperty, DumpLines)
{
    ScopedVerbosity v(MP4_LOG_VERBOSE1);
    Fixture f;
    MP4Integer16Property u16(f, "flags");
    u16.SetValue(uint16_t(0x1a));
    u16.AddValue(3);
    u16.AddValue(2);
    u16.AddValue(1);
    MP4BitfieldProperty bits(f, "streamType", 10);
    bits.SetValue(uint64_t(5));
    MP4Integer6432Property t(f, "duration");
    t.SetValue(uint64_t(1) << 32);
    MP4Float32Property vol(f, "volume");
    vol.SetValue(1.5f);
    MP4Integer32Property hidden(f, "hidden");
    hidden.SetImplicit();

    testing::internal::CaptureStdout();
    // With no index given, the first of the four values is printed under the bare name; the
    // leading argument is the indent.
    u16.Dump(1, false);
    u16.Dump(0, false, 3);
    // The hex width follows the field width, so ten bits print as three digits.
    bits.Dump(0, false);
    t.Dump(0, false);
    vol.Dump(0, false);
    // Prints nothing, because implicit properties are skipped unless the second argument is true.
    // Seven calls therefore give six lines.
    hidden.Dump(0, false);
    hidden.Dump(0, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " \"<callbacks>\": flags = 26 (0x001a)\n"
              "\"<callbacks>\": flags[3] = 1 (0x0001)\n"
              "\"<callbacks>\": streamType = 5 (0x005) <10 bits>\n"
              "\"<callbacks>\": duration = 4294967296 (0x0000000100000000)\n"
              "\"<callbacks>\": volume = 1.500000\n"
              "\"<callbacks>\": hidden = 0 (0x00000000)\n");
}

TEST(MP4NumericProperty, FindPropertyIgnoresCase)
{
    Fixture f;
    MP4Integer32Property p(f, "timeScale");
    MP4Property* found = nullptr;
    // An arbitrary start value that shows a match on a plain property leaves the index untouched.
    uint32_t index = 77;
    EXPECT_TRUE(p.FindProperty("TIMESCALE", &found, &index));
    EXPECT_EQ(found, &p);
    EXPECT_EQ(index, 77u);
    EXPECT_FALSE(p.FindProperty(nullptr, &found, &index));
    // The whole name has to match; neither a prefix nor an array subscript is accepted.
    EXPECT_FALSE(p.FindProperty("timeScal", &found, &index));
    EXPECT_FALSE(p.FindProperty("timeScale[0]", &found, &index));
}
