// The descriptor base, the descriptor property and the descriptor classes.

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4descriptors.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "mp4kit/mp4property_string.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// An unnamed descriptor property over the given tags, read from bytes.
struct DescriptorList {
    Fixture f;
    MP4DescriptorProperty list;
    DescriptorList(const Bytes& bytes, uint8_t first, uint8_t last, bool mandatory = false, bool onlyOne = false)
        : f(bytes), list(f, nullptr, first, last, mandatory, onlyOne)
    {
    }
    void read() { list.Read(f.file); }
    MP4Descriptor& at(uint32_t i) { return *list.GetDescriptor(i); }
    uint64_t value(const char* path)
    {
        MP4Property* p = nullptr;
        uint32_t index = 0;
        EXPECT_TRUE(list.FindProperty(path, &p, &index)) << path;
        return p ? static_cast<MP4IntegerProperty*>(p)->GetValue(index) : ~0ull;
    }
    Bytes rewrite()
    {
        Fixture w;
        list.Write(w.file);
        return w.written();
    }
};

Bytes bytesOf(MP4Descriptor& d, uint32_t field)
{
    auto* b = static_cast<MP4BytesProperty*>(d.GetProperty(field));
    return b->PeekValue() ? Bytes(b->PeekValue(), b->PeekValue() + b->GetValueSize()) : Bytes();
}

} // namespace

TEST(MP4Descriptor, LengthFieldForms)
{
    struct Case {
        const char* bytes;
        uint32_t size;
        uint64_t start;
    };
    const Case cases[] = {
        {"05 02 11 90", 2, 2},
        {"05 80 80 80 02 11 90", 2, 5},
        {"05 80 80 80 81 aa", 1, 5}, // the fourth byte ends the length whatever its top bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        DescriptorList d(unhex(c.bytes), 0x05, 0x05);
        d.read();
        ASSERT_EQ(d.list.GetCount(), 1u);
        EXPECT_EQ(d.at(0).GetSize(), c.size);
        EXPECT_EQ(d.at(0).GetStart(), c.start);
        EXPECT_EQ(bytesOf(d.at(0), 0).size(), c.size);
    }

    // Writing always uses four length bytes.
    Fixture w;
    MP4BytesDescriptor two(w, 0x05);
    const uint8_t payload[200] = {0x11, 0x90};
    static_cast<MP4BytesProperty*>(two.GetProperty(0))->SetValue(payload, 2);
    two.Write(w.file);
    EXPECT_EQ(hex(w.written()), "05 80 80 80 02 11 90");
    Fixture w200;
    static_cast<MP4BytesProperty*>(two.GetProperty(0))->SetValue(payload, 200);
    two.Write(w200.file);
    EXPECT_EQ(hex(Bytes(w200.written().begin(), w200.written().begin() + 5)), "05 80 80 81 48");
}

TEST(MP4Descriptor, TagAdoptionOverrunAndPadding)
{
    Fixture f(unhex("41 00"));
    MP4KeywordDescriptor adopting(f, 0);
    EXPECT_EQ(thrownMessage([&] { adopting.ReadDescriptor(f.file); }), "");
    EXPECT_EQ(adopting.GetTag(), 0x41);

    Fixture g(unhex("04 00"));
    MP4ESDescriptor es(g);
    EXPECT_EQ(thrownMessage([&] { es.Read(g.file); }), "assert failure: (tag == m_tag)");

    // A decoder configuration that claims 2 bytes but needs 13: the field that starts exactly at
    // the end is still read, the next one is refused; the log names tag, size and field.
    Fixture h(unhex("04 02 40 15 00 00 00 00 00 00 00 00 00 00 00 00"));
    MP4DecConfigDescriptor dc(h);
    testing::internal::CaptureStdout();
    EXPECT_EQ(thrownMessage([&] { dc.Read(h.file); }), "overran descriptor");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ReadProperties: \"<callbacks>\": Overran descriptor, tag 4 data size 2 property 5\n");

    // No payload left for the nested descriptor fields: they stay empty.
    Fixture k(unhex("04 0d 40 15 00 00 10 00 00 01 f4 00 00 01 f4 05 01 12"));
    MP4DecConfigDescriptor full(k);
    full.Read(k.file);
    EXPECT_EQ(full.GetProperty(7)->GetCount(), 0u);
    EXPECT_EQ(k.pos(), 15u); // the following bytes are left for whoever reads next

    // Bit fields that end inside a byte are padded before the length is patched.
    Fixture w;
    MP4CreationDescriptor c(w, 0x47);
    static_cast<MP4IntegerProperty*>(c.GetProperty(0))->SetValue(0x123456789A);
    c.Write(w.file);
    EXPECT_EQ(hex(w.written()), "47 80 80 80 05 12 34 56 78 9a");
    MP4SmpteCameraDescriptor camera(w, 0x4A);
    MP4Descriptor bare(w, 0x50);
    testing::internal::CaptureStdout();
    bare.Write(w.file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: numProperties == 0\n");
    EXPECT_EQ(w.written().size(), 10u);
    EXPECT_EQ(thrownMessage([&] { bare.AddProperty(nullptr); }), "assert failure: (pProperty)");
}

TEST(MP4DescriptorProperty, ListEnds)
{
    // One ES descriptor followed by a byte of another tag: the list stops at that byte.
    Bytes es = unhex("03 80 80 80 18 00 01 00 04 80 80 80 0d 40 15 00 00 00 00 00 00 00 00 00 00 00 06 01 02");
    Bytes withTail = es;
    withTail.push_back(0x06);
    DescriptorList one(withTail, 0x03, 0x03, true, true);
    one.read();
    EXPECT_EQ(one.list.GetCount(), 1u);
    EXPECT_EQ(one.f.pos(), es.size());

    // At the very end of the file the list ends without error.
    DescriptorList atEnd(es, 0x03, 0x03);
    EXPECT_EQ(thrownMessage([&] { atEnd.read(); }), "");
    EXPECT_EQ(atEnd.list.GetCount(), 1u);

    // A size limit stops after the descriptor that reaches it, even with more tags in range.
    DescriptorList limited(unhex("05 08 01 02 03 04 05 06 07 08 05 01 09"), 0x05, 0x05);
    limited.list.SetSizeLimit(10);
    limited.read();
    EXPECT_EQ(limited.list.GetCount(), 1u);

    // A missing mandatory descriptor is a warning only.
    DescriptorList missing(unhex("07"), 0x04, 0x04, true, true);
    ScopedVerbosity v(MP4_LOG_WARNING);
    testing::internal::CaptureStdout();
    missing.read();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Read: \"<callbacks>\": Mandatory descriptor 0x04 missing\n");
    DescriptorList twice(unhex("05 01 aa 05 01 bb"), 0x05, 0x05, false, true);
    testing::internal::CaptureStdout();
    twice.read();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Read: \"<callbacks>\": Descriptor 0x05 has more than one instance\n");
    EXPECT_EQ(twice.list.GetCount(), 2u);

    EXPECT_EQ(thrownMessage([&] { twice.list.AddDescriptor(0x06); }),
              "assert failure: (tag >= m_tagsStart && tag <= m_tagsEnd)");
    MP4DescriptorProperty wide(twice.f, "x", 0x00, 0xFF, false, false);
    EXPECT_EQ(thrownMessage([&] { wide.AddDescriptor(0x14); }), "assert failure: (pDescriptor)");
    EXPECT_EQ(thrownMessage([&] { wide.Read(twice.f.file, 1); }), "assert failure: (index == 0)");
}

TEST(MP4DescriptorProperty, GeneratedElementaryStreamDescriptor)
{
    Fixture f;
    MP4DescriptorProperty esds(f, nullptr, 0x03, 0x03, true, true);
    esds.Generate();
    ASSERT_EQ(esds.GetCount(), 1u);
    MP4Property* p = nullptr;
    uint32_t index = 0;
    ASSERT_TRUE(esds.FindProperty("decConfigDescr.reserved", &p, &index));
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(p)->GetValue(), 1u);
    ASSERT_TRUE(esds.FindProperty("slConfigDescr.predefined", &p, &index));
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(p)->GetValue(), 2u);
    EXPECT_FALSE(esds.FindProperty("decConfigDescr[1].reserved", &p, &index));
    EXPECT_TRUE(esds.FindProperty("dec.objectTypeId", &p, &index)); // a beginning of the name
    EXPECT_FALSE(esds.FindProperty("decConfigDescr.decSpecificInfo.info", &p, &index));

    // The AAC layout: values set as the writer sets them, then a 2-byte AudioSpecificConfig.
    auto set = [&](const char* path, uint64_t v) {
        ASSERT_TRUE(esds.FindProperty(path, &p, &index)) << path;
        static_cast<MP4IntegerProperty*>(p)->SetValue(v, index);
    };
    set("decConfigDescr.objectTypeId", 0x40);
    set("decConfigDescr.streamType", 5);
    set("decConfigDescr.bufferSizeDB", 0x000300);
    set("decConfigDescr.maxBitrate", 128000);
    set("decConfigDescr.avgBitrate", 125000);
    ASSERT_TRUE(esds.FindProperty("decConfigDescr", &p, &index));
    auto* dec = static_cast<MP4DescriptorProperty*>(p)->GetDescriptor(0);
    auto* dsiList = static_cast<MP4DescriptorProperty*>(dec->GetProperty(7));
    MP4Descriptor* dsi = dsiList->AddDescriptor(0x05);
    const uint8_t asc[] = {0x12, 0x10};
    static_cast<MP4BytesProperty*>(dsi->GetProperty(0))->SetValue(asc, 2);

    Fixture w;
    esds.Write(w.file);
    EXPECT_EQ(hex(w.written()), "03 80 80 80 22 00 00 00 "
                                "04 80 80 80 14 40 15 00 03 00 00 01 f4 00 00 01 e8 48 "
                                "05 80 80 80 02 12 10 "
                                "06 80 80 80 01 02");
}

TEST(MP4DescriptorClasses, OptionalFieldsFollowTheirFlags)
{
    // ES with URLFlag 1 and streamDependenceFlag 0: URL read, dependsOnESID not.
    DescriptorList url(unhex("03 1c 00 07 40 03 61 62 63 04 80 80 80 0d 40 15 00 00 00 00 00 00 00 00 00 00 00 "
                              "06 01 02"),
                        0x03, 0x03);
    url.read();
    auto* urlField = static_cast<MP4StringProperty*>(url.at(0).GetProperty(6));
    EXPECT_STREQ(urlField->GetValue(), "abc");
    EXPECT_TRUE(url.at(0).GetProperty(5)->IsImplicit());
    EXPECT_EQ(url.value("ESID"), 7u);
    EXPECT_EQ(url.f.pos(), 30u);

    struct SlCase {
        const char* what;
        std::function<void(MP4Descriptor&)> setup;
        const char* written;
    };
    auto field = [](MP4Descriptor& d, uint32_t i) -> MP4IntegerProperty& {
        return *static_cast<MP4IntegerProperty*>(d.GetProperty(i));
    };
    const SlCase sl[] = {
        {"predefined 2", [](MP4Descriptor&) {}, "06 80 80 80 01 02"},
        {"predefined 0, no time stamps",
         [&](MP4Descriptor& d) {
             field(d, 0).SetValue(0);
             field(d, 6).SetValue(0);
         },
         "06 80 80 80 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"},
        {"predefined 0, time stamps of length 0",
         [&](MP4Descriptor& d) {
             field(d, 0).SetValue(0);
             field(d, 9).SetValue(1000);
         },
         "06 80 80 80 10 00 04 00 00 03 e8 00 00 00 00 00 00 00 00 00 03"},
        {"predefined 0, 12-bit time stamps and durations",
         [&](MP4Descriptor& d) {
             field(d, 0).SetValue(0);
             field(d, 8).SetValue(1);
             field(d, 11).SetValue(12);
             field(d, 19).SetValue(44100);
             field(d, 22).SetValue(0xABC);
             field(d, 23).SetValue(0x123);
         },
         "06 80 80 80 1b 00 05 00 00 00 00 00 00 00 00 0c 00 00 00 00 03 00 00 ac 44 00 00 00 00 ab "
         "c1 23"},
    };
    for (const auto& c : sl) {
        SCOPED_TRACE(c.what);
        Fixture w;
        MP4SLConfigDescriptor d(w);
        d.Generate();
        c.setup(d);
        d.Write(w.file);
        EXPECT_EQ(hex(w.written()), c.written);
        DescriptorList back(w.written(), 0x06, 0x06);
        back.read();
        EXPECT_EQ(back.f.pos(), w.written().size());
        EXPECT_EQ(hex(back.rewrite()), c.written);
    }
}

TEST(MP4DescriptorClasses, OpaqueDescriptorsKeepTheirBytes)
{
    const char* cases[] = {
        "c0 80 80 80 04 de ad be ef",          // user private
        "50 80 80 80 03 01 02 03",             // unknown object content information
        "0d 80 80 80 06 61 62 63 64 05 06",    // registration: format id and extra bytes
        "0b 80 80 80 05 01 00 02 aa bb",       // IPMP
        "42 80 80 80 08 00 00 00 01 00 02 ee ff", // rating
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        Bytes in = unhex(c);
        DescriptorList d(in, 0x01, 0xFE);
        d.read();
        ASSERT_EQ(d.list.GetCount(), 1u);
        EXPECT_EQ(d.f.pos(), in.size());
        EXPECT_EQ(d.rewrite(), in);
    }
    // A registration descriptor shorter than its fixed field is an overrun, not a wrapped size.
    DescriptorList shortReg(unhex("0d 02 61 62"), 0x0D, 0x0D);
    EXPECT_EQ(thrownMessage([&] { shortReg.read(); }), "not enough bytes, reached end-of-file");
    DescriptorList shortRating(unhex("42 03 00 00 00 00 00 00 00"), 0x42, 0x42);
    ScopedVerbosity quiet(MP4_LOG_NONE);
    EXPECT_EQ(thrownMessage([&] { shortRating.read(); }), "overran descriptor");
}

TEST(MP4Descriptor, WriteEndingExactlyAtTheMemoryBufferSize)
{
    // 1 tag byte + 4 length bytes + 4091 payload bytes fill the initial 4096-byte buffer; the
    // writer must still be able to return to its end after patching the length.
    Fixture f;
    f.file.EnableMemoryBuffer();
    MP4BytesDescriptor d(f, 0x05);
    std::vector<uint8_t> payload(4091, 0x33);
    static_cast<MP4BytesProperty*>(d.GetProperty(0))->SetValue(payload.data(), uint32_t(payload.size()));
    EXPECT_EQ(thrownMessage([&] { d.Write(f.file); }), "");
    uint8_t* bytes = nullptr;
    uint64_t count = 0;
    f.file.DisableMemoryBuffer(&bytes, &count);
    ASSERT_EQ(count, 4096u);
    EXPECT_EQ(hex(Bytes(bytes, bytes + 5)), "05 80 80 9f 7b");
    MP4Free(bytes);
}

TEST(MP4DescriptorProperty, DumpNamesTheListAndIndentsItsDescriptors)
{
    Fixture f(unhex("05 02 11 90"));
    MP4DescriptorProperty named(f, "decSpecificInfo", 0x05, 0x05, false, true);
    named.Read(f.file);
    ScopedVerbosity v(MP4_LOG_VERBOSE1);
    testing::internal::CaptureStdout();
    named.Dump(1, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " \"<callbacks>\": decSpecificInfo\n"
                                                      "  \"<callbacks>\": info = <2 bytes>  11 90  |..|\n");
}

TEST(MP4DescriptorClasses, TwoByteCharacterNamesRoundTrip)
{
    // A creator whose isUTF8String is 0 has a UTF-16 name: 2 characters are 4 bytes, and the
    // count written back is the character count, not the length up to the first zero byte.
    Bytes in = unhex("46 0a 01 65 6e 67 00 02 00 61 00 62");
    DescriptorList d(in, 0x46, 0x46);
    d.read();
    EXPECT_EQ(d.f.pos(), in.size());
    EXPECT_EQ(hex(d.rewrite()), "46 80 80 80 0a 01 65 6e 67 00 02 00 61 00 62");

    ScopedVerbosity v(MP4_LOG_VERBOSE1);
    testing::internal::CaptureStdout();
    d.list.Dump(0, false);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\"<callbacks>\": name = ab\n"), std::string::npos);
}

TEST(MP4DescriptorClasses, IncompatibleContentIdKeepsOnlyItsFirstField)
{
    DescriptorList d(unhex("07 03 40 01 02"), 0x07, 0x07);
    d.read();
    ASSERT_EQ(d.list.GetCount(), 1u);
    EXPECT_EQ(d.value("compatibility"), 1u);
    EXPECT_EQ(d.f.pos(), 3u); // the rest of its payload is left unread

    DescriptorList full(unhex("07 05 30 02 03 aa bb"), 0x07, 0x07);
    full.read();
    EXPECT_EQ(full.value("contentType"), 2u);
    EXPECT_EQ(full.value("contentIdType"), 3u);
    EXPECT_EQ(bytesOf(full.at(0), 7), unhex("aa bb"));
    EXPECT_EQ(hex(full.rewrite()), "07 80 80 80 05 30 02 03 aa bb");
}
