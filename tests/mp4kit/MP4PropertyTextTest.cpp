// String, bytes and table properties.

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4property_table.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// Covers properties whose size varies: strings in several layouts, raw byte blocks, and tables
// whose row number comes from a separate count property. StringForm and makeString build the same
// string layout for the writing and the reading side, because the bytes don't tell which layout
// was used. SttsLike pairs a count with a two-column table and reads them in file order. Sizes,
// counts and fixed lengths must be in place before Read, and several cases check that a length
// larger than the remaining data is refused.
struct StringForm {
    bool counted = false;
    bool expanded = false;
    // Zero means no fixed length; with counted also false, the string ends at a NUL.
    uint32_t fixedLength = 0;
};

// The caller owns the returned property.
MP4StringProperty* makeString(MP4PropertyOwner& o, const StringForm& form)
{
    auto* p = new MP4StringProperty(o, "s", form.counted);
    p->SetExpandedCountFormat(form.expanded);
    p->SetFixedLength(form.fixedLength);
    return p;
}

} // namespace

TEST(MP4StringProperty, FormsRoundTrip)
{
    auto bytes = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Gives the characters without a closing NUL, so a case that expects one must spell it out.
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    struct Case {
        const char* what;
        StringForm form;
        const char* value; // null stands for a null value
        Bytes written;
        std::string readBack;
    };
    // The cases below keep c_str() pointers into these strings, so they must outlive the array.
    const std::string x300(300, 'x'), y255(255, 'y');
    // An expanded count adds up bytes until one is below 255: 300 is ff 2d (255 + 45), and 255
    // itself needs ff 00 so that the run ends. In the counted form with fixed length 32, the count
    // byte is part of the 32: 1 + 3 characters + 28 zeros.
    const Case cases[] = {
        {"NUL-terminated", {}, "abc", unhex("61 62 63 00"), "abc"},
        {"null value", {}, nullptr, unhex("00"), ""},
        {"fixed four-character code", {false, false, 4}, "mp4a", text("mp4a"), "mp4a"},
        {"fixed, short value padded", {false, false, 4}, "ab", unhex("61 62 00 00"), "ab"},
        {"counted", {true}, "abc", unhex("03 61 62 63"), "abc"},
        {"counted, fixed 32", {true, false, 32}, "abc", bytes({unhex("03 61 62 63"), Bytes(28, 0)}), "abc"},
        {"expanded count 300", {true, true}, x300.c_str(), bytes({unhex("ff 2d"), text(x300)}), x300},
        {"expanded count 255", {true, true}, y255.c_str(), bytes({unhex("ff 00"), text(y255)}), y255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture w;
        std::unique_ptr<MP4StringProperty> p(makeString(w, c.form));
        p->SetValue(c.value);
        p->Write(w.file);
        EXPECT_EQ(hex(w.written()), hex(c.written));
        Fixture r(c.written);
        std::unique_ptr<MP4StringProperty> q(makeString(r, c.form));
        q->Read(r.file);
        // The reader has to consume the padding as well, or the next field would start too early.
        EXPECT_EQ(r.pos(), c.written.size());
        // GetValue may be null, and building a std::string from null is undefined.
        EXPECT_EQ(std::string(q->GetValue() ? q->GetValue() : ""), c.readBack);
    }
}

TEST(MP4StringProperty, CountedLimitsAndWarnings)
{
    Fixture w;
    MP4StringProperty longName(w, "compressorName", true);
    longName.SetFixedLength(32);
    // One of the 32 bytes holds the count, so 31 of the 40 characters fit.
    longName.SetValue(std::string(40, 'z').c_str());
    longName.Write(w.file);
    ASSERT_EQ(w.written().size(), 32u);
    EXPECT_EQ(w.written()[0], 31); // cut to 31 characters

    MP4StringProperty plain(w, "name", true);
    // A plain count is one byte and ends at 255. Without a fixed length there is nothing to cut
    // to, so Write throws instead.
    plain.SetValue(std::string(256, 'q').c_str());
    int err = 0;
    EXPECT_EQ(thrownMessage([&] { plain.Write(w.file); }, &err), "Length is 256: errno: 34");

    // A count byte beyond the fixed length: warning, 31 characters, no padding skipped.
    Bytes field = {40};
    field.insert(field.end(), 40, 'k');
    Fixture r(field);
    MP4StringProperty q(r, "compressorName", true);
    q.SetFixedLength(32);
    // The warning is printed to stdout, so capturing must begin before Read.
    testing::internal::CaptureStdout();
    q.Read(r.file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: charLength >= fixedLength\n");
    EXPECT_EQ(std::string(q.GetValue()), std::string(31, 'k'));
    // One count byte plus 31 characters were consumed; the other nine stay in the stream.
    EXPECT_EQ(r.pos(), 32u);

    // Thirty bytes of 0xFF are more than the 25 at which the reader gives up, so the length limit
    // is hit before the end of the file.
    Fixture bad(Bytes(30, 0xFF));
    MP4StringProperty e(bad, "text", true);
    e.SetExpandedCountFormat(true);
    EXPECT_EQ(thrownMessage([&] { e.Read(bad.file); }), "Counted string too long 25 * 255: errno: 34");

    // A count that promises more than the file holds is refused before allocating.
    Fixture shortFile(Bytes{0x10, 'a'});
    MP4StringProperty s(shortFile, "text", true);
    EXPECT_EQ(thrownMessage([&] { s.Read(shortFile.file); }), "not enough bytes, reached end-of-file");
}

TEST(MP4StringProperty, NulTerminatedGrowsAndArrayMode)
{
    Bytes seventy(70, 'a');
    seventy.push_back(0);
    // The byte after the NUL shows that reading stops right behind the terminator, at 71, and
    // takes nothing from the next field.
    seventy.push_back('b');
    Fixture r(seventy);
    MP4StringProperty s(r, "name");
    s.Read(r.file);
    EXPECT_EQ(strlen(s.GetValue()), 70u);
    EXPECT_EQ(r.pos(), 71u);

    Fixture unterminated(Bytes{'a', 'b'});
    MP4StringProperty u(unterminated, "name");
    // The end of the file does not count as a terminator.
    EXPECT_EQ(thrownMessage([&] { u.Read(unterminated.file); }), "not enough bytes, reached end-of-file");

    Fixture w;
    // The last argument turns on array mode, in which one Write emits the three brands back to
    // back.
    MP4StringProperty brands(w, "compatibleBrands", false, true);
    brands.SetFixedLength(4);
    brands.SetValue("isom");
    brands.AddValue("mp42");
    brands.AddValue("M4A ");
    brands.Write(w.file);
    EXPECT_EQ(std::string(w.written().begin(), w.written().end()), "isommp42M4A ");
    Fixture rb(w.written());
    MP4StringProperty back(rb, "compatibleBrands", false, true);
    back.SetFixedLength(4);
    // The stream holds no brand count, so the reader has to be told how many to expect.
    back.SetCount(3);
    back.Read(rb.file);
    EXPECT_EQ(std::string(back.GetValue(2)), "M4A ");

    MP4StringProperty fixed(w, "type");
    fixed.SetFixedLength(4);
    // The value is cut to the fixed length when it is set, not when it is written.
    fixed.SetValue("abcdef");
    EXPECT_EQ(std::string(fixed.GetValue()), "abcd");
    EXPECT_EQ(thrownMessage([&] { fixed.SetCount(0x40000000); }), "requested array size exceeds 4GB: errno: 34");
    EXPECT_EQ(fixed.GetCount(), 1u);
    fixed.SetReadOnly();
    EXPECT_EQ(thrownMessage([&] { fixed.SetValue("x"); }, nullptr), "property type is read-only: errno: 13");
}

TEST(MP4BytesProperty, SizedReadWriteAndCopies)
{
    Fixture r(Bytes{1, 2, 3, 4, 5, 6});
    MP4BytesProperty b(r, "info");
    // Raw bytes carry no length of their own; Read takes as many as the current value size.
    b.SetValueSize(5);
    b.Read(r.file);
    EXPECT_EQ(r.pos(), 5u);
    uint8_t* copy = nullptr;
    uint32_t size = 0;
    // Hands out a separate copy that the caller must free with MP4Free. PeekValue, used below,
    // points into the property and must not be freed.
    b.GetValue(&copy, &size);
    EXPECT_EQ(Bytes(copy, copy + size), (Bytes{1, 2, 3, 4, 5}));
    MP4Free(copy);
    b.SetValueSize(2); // keeps the leading bytes
    EXPECT_EQ(Bytes(b.PeekValue(), b.PeekValue() + 2), (Bytes{1, 2}));

    // One byte is left in the file, far fewer than the 100 asked for.
    b.SetValueSize(100);
    EXPECT_EQ(thrownMessage([&] { b.Read(r.file); }), "not enough bytes, reached end-of-file");

    Fixture w;
    // The constructor's size argument gives a zero-filled value, while a property without it has
    // size 0 and writes nothing.
    MP4BytesProperty reserved(w, "reserved", 3);
    MP4BytesProperty empty(w, "empty");
    reserved.Write(w.file);
    empty.Write(w.file);
    EXPECT_EQ(w.written(), (Bytes{0, 0, 0}));
    empty.SetCount(2);
    EXPECT_EQ(empty.GetValueSize(1), 0u);
    reserved.SetReadOnly();
    uint8_t v = 1;
    EXPECT_EQ(thrownMessage([&] { reserved.SetValue(&v, 1); }), "property reserved is read-only: errno: 13");
}

TEST(MP4BytesProperty, DumpShortAndLong)
{
    ScopedVerbosity verbose(MP4_LOG_VERBOSE1);
    Fixture f;
    MP4BytesProperty b(f, "data");
    // One control code, one printable character and one byte above ASCII: in the text column the
    // first and last become dots. Hex digits are padded with a space, so 0x0a prints as " a".
    const uint8_t shortValue[] = {0x0a, 'A', 0xff};
    b.SetValue(shortValue, 3);
    testing::internal::CaptureStdout();
    b.Dump(0, false);
    std::vector<uint8_t> big(200, 'x');
    // At this verbosity a block of 200 bytes shows its size and a note instead of its contents.
    b.SetValue(big.data(), 200);
    b.Dump(0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\"<callbacks>\": data = <3 bytes>   a 41 ff  |.A.|\n"
              "\"<callbacks>\": data = <200 bytes>\n"
              "\"<callbacks>\": <remaining bytes supressed>\n");
}

namespace {

// An 'stts'-like layout: entryCount, then rows of sampleCount and sampleDelta.
struct SttsLike {
    // Must stay declared before table: members are initialised in declaration order, and the
    // table's constructor is given this pointer.
    MP4Integer32Property* count;
    MP4TableProperty* table;
    explicit SttsLike(MP4PropertyOwner& o)
        : count(new MP4Integer32Property(o, "entryCount")), table(new MP4TableProperty(o, "entries", count))
    {
        table->AddProperty(new MP4Integer32Property(o, "sampleCount"));
        table->AddProperty(new MP4Integer32Property(o, "sampleDelta"));
    }
    ~SttsLike()
    {
        // The table refers to the count property, so it goes first.
        delete table;
        delete count;
    }
    // The count must be read first, since it tells the table how many rows follow.
    void read(MP4File& f)
    {
        count->Read(f);
        table->Read(f);
    }
};

} // namespace

TEST(MP4TableProperty, RowsReadWriteAndCountChecks)
{
    Bytes payload = unhex("00000003 00000001 00000400 00000002 00000401 00000003 00000402");
    Fixture r(payload);
    SttsLike t(r);
    t.read(r.file);
    ASSERT_EQ(t.table->GetCount(), 3u);
    // Values are stored by column: GetProperty picks the column and the index passed to GetValue
    // is the row.
    auto* delta = static_cast<MP4Integer32Property*>(t.table->GetProperty(1));
    EXPECT_EQ(delta->GetValue(2), 0x402u);
    // The table's SetCount goes through entryCount, which refuses. SttsLike doesn't mark it
    // read-only itself; that comes with being a table's count.
    EXPECT_EQ(thrownMessage([&] { t.table->SetCount(4); }), "property is read-only: entryCount: errno: 13");

    Fixture w;
    t.count->Write(w.file);
    t.table->Write(w.file);
    EXPECT_EQ(w.written(), payload);

    // Growing one column behind the table's back leaves 4 values against a count of 3. Write
    // checks this so that it can't emit rows that disagree with the count.
    static_cast<MP4Integer32Property*>(t.table->GetProperty(0))->AddValue(9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(thrownMessage([&] { t.table->Write(w.file); }),
              "assert failure: (m_pProperties[0]->GetCount() == numEntries)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Write: \"<callbacks>\": test entries \"sampleCount\"table entries 4 doesn't match count 3\n");
    // A table is read as a whole, so no index other than 0 makes sense.
    EXPECT_EQ(thrownMessage([&] { t.table->Read(r.file, 1); }), "assert failure: (index == 0)");

    // A hostile row count far beyond the file: refused before the columns grow.
    Fixture hostile(unhex("3fffffff 00000001 00000002"));
    SttsLike h(hostile);
    EXPECT_EQ(thrownMessage([&] { h.read(hostile.file); }), "not enough bytes, reached end-of-file");
    EXPECT_EQ(h.table->GetProperty(0)->GetCount(), 0u);

    MP4Integer32Property c(r, "count");
    MP4TableProperty bad(r, "t", &c);
    EXPECT_EQ(thrownMessage([&] { bad.AddProperty(nullptr); }), "assert failure: (pProperty)");
    // Tables can't be nested. A refused column is not taken over, so the test has to delete it
    // itself.
    auto* inner = new MP4TableProperty(r, "inner", &c);
    EXPECT_EQ(thrownMessage([&] { bad.AddProperty(inner); }),
              "assert failure: (pProperty->GetType() != TableProperty)");
    delete inner;
}

TEST(MP4TableProperty, PathLookup)
{
    Fixture f(unhex("00000002 00000001 00000400 00000002 00000401"));
    SttsLike t(f);
    t.read(f.file);
    MP4Property* found = nullptr;
    uint32_t index = 0;
    // With two rows the valid row numbers are 0 and 1.
    EXPECT_FALSE(t.table->FindProperty("entries[2].sampleDelta", &found, &index));
    // A match returns the column property and puts the row number in index; the caller needs both
    // to reach the value.
    EXPECT_TRUE(t.table->FindProperty("entries[1].sampleDelta", &found, &index));
    EXPECT_EQ(found, t.table->GetProperty(1));
    EXPECT_EQ(index, 1u);
    // A row alone is not a property, so a path with a subscript must go on to name a column.
    EXPECT_FALSE(t.table->FindProperty("entries[1]", &found, &index));
    found = nullptr;
    EXPECT_TRUE(t.table->FindProperty("entries", &found, &index));
    EXPECT_EQ(found, t.table);
    // A leading part of the table's name is enough here, unlike the numeric properties, which want
    // the full name.
    EXPECT_TRUE(t.table->FindProperty("ent", &found, &index));
    // The asterisk matches the table whatever its name, and without a subscript the whole column
    // is meant.
    EXPECT_TRUE(t.table->FindProperty("*.sampleCount", &found, &index));
    EXPECT_EQ(found, t.table->GetProperty(0));
    EXPECT_FALSE(t.table->FindProperty("entrees", &found, &index));
    EXPECT_FALSE(t.table->FindProperty("Entries", &found, &index)); // with case
    EXPECT_FALSE(t.table->FindProperty("", &found, &index));
}

TEST(MP4TableProperty, Variants)
{
    Fixture f;
    MP4Integer32Property five(f, "fieldCount");
    // Two entries share one row, and an odd number rounds up: 5 fields need 3 rows.
    five.SetValue(5u);
    MP4HalfSizeTableProperty half(f, "entries", &five);
    EXPECT_EQ(half.GetCount(), 3u);

    // Count 1, then length 00 03 and three data bytes. The trailing 00 01 dd looks like another
    // row and must stay unread, which the final position 6 (1 + 2 + 3) confirms.
    Fixture s(unhex("01 00 03 aa bb cc 00 01 dd"));
    MP4Integer8Property n(s, "numOfSequenceParameterSets");
    SizeTableProperty sets(s, "sequenceEntries", &n);
    // The length column has to come before the bytes column, because its value sets how many bytes
    // that row takes.
    sets.AddProperty(new MP4Integer16Property(s, "sequenceParameterSetLength"));
    sets.AddProperty(new MP4BytesProperty(s, "sequenceParameterSetNALUnit"));
    n.Read(s.file);
    sets.Read(s.file);
    auto* nal = static_cast<MP4BytesProperty*>(sets.GetProperty(1));
    EXPECT_EQ(Bytes(nal->PeekValue(), nal->PeekValue() + nal->GetValueSize()), unhex("aa bb cc"));
    EXPECT_EQ(s.pos(), 6u);
}

TEST(MP4StringProperty, HeaderStringsAndDumps)
{
    // The 'ohdr' strings take exactly the length their atom read before them, NULs included.
    Fixture r(unhex("61 00 62 63 64"));
    OhdrMP4StringProperty id(r, "ContentID", true); // the counted flag is ignored
    // The length alone decides where the value ends: four of the five bytes are taken, and the NUL
    // in second place is kept and written back.
    id.SetFixedLength(4);
    id.Read(r.file);
    EXPECT_EQ(r.pos(), 4u);
    Fixture w;
    id.Write(w.file);
    EXPECT_EQ(hex(w.written()), "61 00 62 63");

    ScopedVerbosity v(MP4_LOG_VERBOSE1);
    MP4StringProperty brands(w, "compatibleBrands", false, true);
    brands.SetValue("isom");
    brands.AddValue("mp42");
    MP4StringProperty name(w, "name");
    name.SetValue("abc");
    name.AddValue("def");
    testing::internal::CaptureStdout();
    // At this level an array-mode string prints one notice instead of its entries.
    brands.Dump(0, false);
    // Without array mode just the first value is printed, under the bare name; asking for an index
    // adds the subscript.
    name.Dump(0, false);
    name.Dump(0, false, 1);
    {
        // The higher level prints the size and then the entries. This local hides the hex() helper
        // until the block ends, when the earlier verbosity returns.
        ScopedVerbosity hex(MP4_LOG_VERBOSE2);
        brands.Dump(0, false);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"<callbacks>\": <table entries suppressed>\n"
                                                      "\"<callbacks>\": name = abc\n"
                                                      "\"<callbacks>\": name[1] = def\n"
                                                      "\"<callbacks>\": compatibleBrands (size=2)\n"
                                                      "\"<callbacks>\": compatibleBrands[0] = isom\n"
                                                      "\"<callbacks>\": compatibleBrands[1] = mp42\n");
}
