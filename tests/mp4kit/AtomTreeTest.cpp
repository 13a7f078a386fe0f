// The atom base: headers, reading children, writing with patched sizes, the root's layout,
// lookups by path and the factory's choice of class.

#include "AtomTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace mp4kit::impl;
using namespace mp4test;

TEST(AtomHeader, SizesThatCannotHoldTheirHeaderAreRefused)
{
    // A plain header takes 8 bytes (size and type), so a size of 4 cannot even cover the header.
    Bytes size4;
    put32(size4, 4);
    size4 = size4 + text("abcd");

    // A 32-bit size of 1 means that a 64-bit size follows the type, making the header 16 bytes
    // long. The 12 given here would do for a plain header but not for this one.
    Bytes large12;
    put32(large12, 1);
    large12 = large12 + text("abcd");
    put64(large12, 12);

    EXPECT_EQ(readError(size4), "Invalid atom size in 'abcd' atom, dataSize = 4 cannot be less than hdrSize = 8");
    EXPECT_EQ(readError(large12), "Invalid atom size in 'abcd' atom, dataSize = 12 cannot be less than hdrSize = 16");
}

TEST(AtomHeader, SizeZeroRunsToTheEndOfTheFile)
{
    // The explicit length is needed because the literal starts with NULs and would otherwise give
    // an empty string. 'free' takes bytes 0 to 11, the zero-size header 12 to 19 and the payload
    // 20 to 29.
    Bytes data = box("free", Bytes(4)) + text(std::string("\0\0\0\0zzzz", 8)) + Bytes(10, 0x55);
    ReadTree t(data);
    MP4Atom* last = t.root->GetChildAtom(1);
    EXPECT_STREQ(last->GetType(), "zzzz");
    EXPECT_EQ(last->GetStart(), 12u);
    // GetSize() counts the payload without the header, while GetStart() and GetEnd() enclose both:
    // 30 - 12 = 18 = 8 + 10.
    EXPECT_EQ(last->GetSize(), 10u);
    EXPECT_EQ(last->GetEnd(), data.size());
}

TEST(AtomHeader, LargeSizeIsReadAndCutAtTheParentsEnd)
{
    // A 64-bit size far beyond the file: the atom ends with the file.
    Bytes data;
    put32(data, 1);
    data = data + text("zzzz");
    // Claims 1 TiB in a file of 21 bytes. After the 16-byte header 5 bytes remain, and that
    // becomes the size.
    put64(data, uint64_t(1) << 40);
    data = data + Bytes(5, 1);
    ReadTree t(data);
    MP4Atom* a = t.root->GetChildAtom(0);
    EXPECT_EQ(a->GetSize(), 5u);
    EXPECT_EQ(a->GetEnd(), data.size());
}

TEST(AtomHeader, ChildOverrunningItsParentIsCut)
{
    // 'moov' holds a child that claims 100 bytes while 40 remain, then nothing else; the next
    // top-level atom is still read.
    Bytes child;
    put32(child, 100);
    child = child + text("zzzz") + Bytes(32, 7);
    Bytes data = box("moov", child) + box("free", Bytes(3));
    ReadTree t(data);
    MP4Atom* z = t.find("moov.zzzz");
    ASSERT_NE(z, nullptr);
    // The 40 bytes are the 8-byte header and 32 bytes of payload; GetSize() below leaves the
    // header out.
    EXPECT_EQ(z->GetEnd() - z->GetStart(), 40u);
    EXPECT_EQ(z->GetSize(), 32u);
    // Finding 'free' shows that reading resumed at the real end of 'moov' and not 100 bytes after
    // the start of the child.
    EXPECT_EQ(t.root->GetNumberOfChildAtoms(), 2u);
}

TEST(AtomHeader, HeaderThatDoesNotFitInItsParentIsRefused)
{
    // 10 bytes left in 'moov' hold an 8-byte header whose 64-bit size needs 8 more.
    Bytes inner;
    put32(inner, 1);
    inner = inner + text("zzzz") + Bytes(2, 0);
    // The 8 bytes behind 'moov' make sure the file itself is long enough for the whole 16-byte
    // header. The refusal therefore comes from the parent's end and not from the end of the file.
    Bytes data = box("moov", inner) + Bytes(8, 0);
    EXPECT_NE(readError(data).find("extends outside parent atom"), std::string::npos);
}

TEST(AtomRead, NestingIsBounded)
{
    // Each pass wraps the atom built so far, so 'zzzz' ends up inside 200 levels of 'trak'. The
    // test shows that 200 is too deep without fixing the exact limit, and the message names 'trak'
    // because the innermost atom is not reached.
    Bytes data = box("zzzz");
    for (int i = 0; i < 200; i++)
        data = box("trak", data);
    EXPECT_EQ(readError(data), "atom 'trak' is nested too deeply");
}

TEST(AtomRead, UnknownAtomKeepsItsPayloadAndIsWrittenBackUnchanged)
{
    Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes data = box("zzzz", payload) + box("zzzy");
    ReadTree t(data);
    MP4Atom* a = t.root->GetChildAtom(0);
    EXPECT_TRUE(a->IsUnknownType());
    // An unknown atom keeps its payload as a single property named "data"; with an empty payload,
    // as in 'zzzy', there is no property at all.
    ASSERT_EQ(a->GetNumberOfProperties(), 1u);
    EXPECT_STREQ(a->GetProperty(0)->GetName(), "data");
    EXPECT_EQ(t.root->GetChildAtom(1)->GetNumberOfProperties(), 0u);


    Fixture fx(data, 2);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    // C++ does not fix which operand of + is evaluated first. That does no harm here, because each
    // call returns just the bytes it appended itself.
    EXPECT_EQ(writeAtEnd(*root->GetChildAtom(0), fx) + writeAtEnd(*root->GetChildAtom(1), fx), data);
}

TEST(AtomRead, TailShorterThanAHeaderIsKept)
{
    // A 'udta' ending in a zero terminator, another ending in a non-zero word, and a 'moov'
    // with three stray bytes: each is written back as read.
    ScopedVerbosity quiet(0);
    // The tails of 4, 4 and 3 bytes are too short for an 8-byte header, so they cannot be read as
    // a child and have to be kept in some other way to survive the rewrite.
    Bytes udta1 = box("udta", box("zzzz", {1}) + Bytes(4, 0));
    Bytes udta2 = box("udta", Bytes{0, 0, 0, 5});
    Bytes moov = box("moov", box("zzzz") + Bytes{9, 9, 9});
    for (const Bytes& data : {udta1, udta2, moov}) {
        Fixture fx(data, 2);
        std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
        EXPECT_EQ(root->GetNumberOfChildAtoms(), 1u);
        EXPECT_EQ(writeAtEnd(*root->GetChildAtom(0), fx), data);
    }
}

TEST(AtomWrite, MdatTakesTheFreeReserveForA64BitHeader)
{
    Generated g("mdat");
    g.atom->BeginWrite();
    Bytes payload(10, 0xAB);
    g.fx.file.WriteBytes(payload.data(), uint32_t(payload.size()));
    g.atom->FinishWrite();
    // An 8-byte 'free' comes first, then 'mdat' with size 0x12 = 18, which is 8 for the header and
    // 10 of payload. Together the two headers occupy 16 bytes, just what a 64-bit header needs, so
    // a large 'mdat' can take over the reserve without moving its payload.
    EXPECT_EQ(hex(g.fx.written()), "00 00 00 08 66 72 65 65 00 00 00 12 6d 64 61 74 " + hex(payload));
    EXPECT_EQ(g.atom->GetSize(), 10u);
    EXPECT_EQ(g.atom->GetStart(), 8u);
}

namespace {

// A stream that keeps only the bytes written, by offset, so that a file can pass 4 GiB.
struct SparseStream {
    // Written bytes by absolute offset. Writing to an offset again replaces the old byte, so a
    // header patched later is seen in its final form.
    std::map<int64_t, uint8_t> bytes;
    int64_t pos = 0;
    // One past the highest offset written, reported as the file size. Seeking alone does not
    // change it.
    int64_t end = 0;
    static int64_t size(void* h) { return static_cast<SparseStream*>(h)->end; }
    static int seek(void* h, int64_t p)
    {
        static_cast<SparseStream*>(h)->pos = p;
        return 0;
    }
    // Reports success with zero bytes read; the tests that use this stream just write.
    static int read(void*, void*, int64_t, int64_t* nin)
    {
        *nin = 0;
        return 0;
    }
    static int write(void* h, const void* buf, int64_t n, int64_t* nout)
    {
        auto* s = static_cast<SparseStream*>(h);
        for (int64_t i = 0; i < n; i++)
            s->bytes[s->pos + i] = static_cast<const uint8_t*>(buf)[i];
        s->pos += n;
        s->end = std::max(s->end, s->pos);
        *nout = n;
        return 0;
    }
};

} // namespace

TEST(AtomWrite, MdatAbove4GiBGetsThe64BitHeader)
{
    SparseStream s;
    MP4IOCallbacks cb = {SparseStream::size, SparseStream::seek, SparseStream::read, SparseStream::write, nullptr};
    MP4File file;
    // The stream is declared before the file and the file before the atom, so they are destroyed
    // in reverse and neither user outlives what it works on.
    file.Open(nullptr, 3, &cb, &s);
    std::unique_ptr<MP4Atom> mdat(MP4Atom::CreateAtom(file, nullptr, "mdat"));
    mdat->BeginWrite();
    uint64_t payload = 0x100000000ull; // with the header, more than fits in 32 bits
    // Jumps to the last payload byte and writes that one alone, so the payload spans 4 GiB while
    // the map stays tiny.
    file.SetPosition(16 + payload - 1);
    uint8_t last = 0xEE;
    file.WriteBytes(&last, 1);
    mdat->FinishWrite();

    Bytes header;
    for (int64_t i = 0; i < 16; i++)
        header.push_back(s.bytes[i]);
    // The size field is 1 and the real size follows the type: 0x100000010, the payload of
    // 0x100000000 plus a 16-byte header.
    EXPECT_EQ(hex(header), "00 00 00 01 6d 64 61 74 00 00 00 01 00 00 00 10");
    // The atom now begins where the 'free' reserve was, at 0 and not at 8 as in the small case.
    EXPECT_EQ(mdat->GetStart(), 0u);
    EXPECT_EQ(mdat->GetSize(), payload);
    // Finishing goes back to patch the header and must then return to the end, or the next atom
    // would be written over the payload.
    EXPECT_EQ(file.GetPosition(), 16 + payload);
}

TEST(AtomWrite, UuidWritesItsExtendedType)
{
    Bytes ext(16);
    for (int i = 0; i < 16; i++)
        ext[size_t(i)] = uint8_t(0xA0 + i);
    Bytes data;
    // The total of 27 is made up of 8 for size and type, 16 for the extended type and 3 of
    // payload. GetSize() below reports just the 3, both after reading and after writing.
    put32(data, 8 + 16 + 3);
    data = data + text("uuid") + ext + Bytes{1, 2, 3};
    Fixture fx(data, 2);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    MP4Atom* u = root->GetChildAtom(0);
    EXPECT_EQ(u->GetSize(), 3u);
    EXPECT_EQ(writeAtEnd(*u, fx), data);
    EXPECT_EQ(u->GetSize(), 3u);
}

TEST(AtomWrite, AtomsAbove4GiBOtherThanMdatAreRefused)
{
    SparseStream s;
    MP4IOCallbacks cb = {SparseStream::size, SparseStream::seek, SparseStream::read, SparseStream::write, nullptr};
    MP4File file;
    file.Open(nullptr, 3, &cb, &s);
    std::unique_ptr<MP4Atom> free(MP4Atom::CreateAtom(file, nullptr, "zzzz"));
    free->BeginWrite();
    // Moving the position is enough, because the size is worked out from where the atom began and
    // where the file stands now. The result is 0x100000000, one more than a 32-bit size can hold.
    file.SetPosition(0x100000000ull);
    EXPECT_EQ(thrownMessage([&] { free->FinishWrite(); }), "assert failure: (m_size <= (uint64_t)0xFFFFFFFF)");
}

TEST(RootAtom, GeneratesOnlyTheMovie)
{
    Fixture fx;
    // A null type asks the factory for the root atom.
    std::unique_ptr<MP4Atom> root(MP4Atom::CreateAtom(fx.file, nullptr, nullptr));
    root->Generate();
    ASSERT_EQ(root->GetNumberOfChildAtoms(), 1u);
    EXPECT_STREQ(root->GetChildAtom(0)->GetType(), "moov");
    // A new movie holds its header and nothing else.
    ASSERT_EQ(root->GetChildAtom(0)->GetNumberOfChildAtoms(), 1u);
    EXPECT_STREQ(root->GetChildAtom(0)->GetChildAtom(0)->GetType(), "mvhd");
}

namespace {

// A root with ftyp, mdat and moov, as a writer sets it up.
struct WrittenRoot {
    // Declared before the root so that it is destroyed after it; the atoms refer to the file
    // inside.
    Fixture fx;
    std::unique_ptr<MP4RootAtom> root;
    // Points into the tree and is not owned here. Tests use it to change the brands between
    // BeginWrite() and FinishWrite().
    MP4FtypAtom* ftyp;

    WrittenRoot()
    {
        root.reset(static_cast<MP4RootAtom*>(MP4Atom::CreateAtom(fx.file, nullptr, nullptr)));
        // Generate() creates 'moov' alone. Inserting 'ftyp' at 0 and 'mdat' at 1 then gives the
        // order ftyp, mdat, moov.
        root->Generate();
        ftyp = static_cast<MP4FtypAtom*>(add("ftyp", 0));
        add("mdat", 1);
    }

    MP4Atom* add(const char* type, uint32_t index)
    {
        MP4Atom* a = MP4Atom::CreateAtom(fx.file, root.get(), type);
        a->SetParentAtom(root.get());
        root->InsertChildAtom(a, index);
        a->Generate();
        return a;
    }

    // Top-level (offset, type) pairs of the written bytes.
    std::vector<std::pair<uint64_t, std::string>> layout()
    {
        std::vector<std::pair<uint64_t, std::string>> out;
        const Bytes& d = fx.stream.data;
        // Walks from header to header by the 32-bit size. A size below 8 ends the walk after its
        // entry is recorded, since a zero would otherwise keep it on the same spot forever.
        for (size_t pos = 0; pos + 8 <= d.size();) {
            uint32_t size = uint32_t(d[pos]) << 24 | uint32_t(d[pos + 1]) << 16 | uint32_t(d[pos + 2]) << 8 | d[pos + 3];
            out.emplace_back(pos, std::string(d.begin() + int64_t(pos) + 4, d.begin() + int64_t(pos) + 8));
            if (size < 8)
                break;
            pos += size;
        }
        return out;
    }
};

} // namespace

TEST(RootAtom, LayoutOfAWrittenFileKeepsOffsetsWhenFtypGrows)
{
    WrittenRoot w;
    // Places 'ftyp' at 0 (24 bytes), free space at 24 (136 bytes), the 8-byte reserve at 160 and
    // the 'mdat' header at 168. The media bytes therefore start at 176 and must stay there.
    w.root->BeginWrite();
    Bytes media(100, 0x11);
    w.fx.file.WriteBytes(media.data(), uint32_t(media.size()));
    // Two more brands: 'ftyp' grows by 8 bytes after the media data was placed.
    w.ftyp->m_compatibleBrands->SetCount(4);
    // Entries 0 and 1 are the brands already present. The count is raised first so that entries 2
    // and 3 exist when they are set.
    w.ftyp->m_compatibleBrands->SetValue("M4A ", 2);
    w.ftyp->m_compatibleBrands->SetValue("M4B ", 3);
    w.root->FinishWrite();

    using L = std::vector<std::pair<uint64_t, std::string>>;
    // ftyp 24 -> 32 bytes, free 136 -> 128 bytes; the reserve, mdat and moov stay put.
    EXPECT_EQ(w.layout(), (L{{0, "ftyp"}, {32, "free"}, {160, "free"}, {168, "mdat"}, {276, "moov"}, {392, "free"}}));
    const Bytes& d = w.fx.stream.data;
    EXPECT_EQ(hex(Bytes(d.begin() + 32, d.begin() + 40)), "00 00 00 80 66 72 65 65");
    // 0x6c is 108: the 8-byte header and the 100 media bytes. 'moov' follows at 168 + 108 = 276.
    EXPECT_EQ(hex(Bytes(d.begin() + 168, d.begin() + 172)), "00 00 00 6c");
}

TEST(RootAtom, FtypOutgrowingItsFreeSpaceIsRefusedBeforeAnythingIsOverwritten)
{
    WrittenRoot w;
    w.root->BeginWrite();
    Bytes media(100, 0x11);
    w.fx.file.WriteBytes(media.data(), uint32_t(media.size()));
    // A copy of the stream taken before finishing. Comparing it afterwards shows that the size
    // check runs before the first byte is written.
    Bytes before = w.fx.stream.data;
    // 35 more brands: 140 bytes more than the 128 bytes of free space.
    w.ftyp->m_compatibleBrands->SetCount(37);
    for (uint32_t i = 2; i < 37; i++)
        w.ftyp->m_compatibleBrands->SetValue("abcd", i);
    EXPECT_EQ(thrownMessage([&] { w.root->FinishWrite(); }),
              "assert failure: (m_ftypPosition + newSize <= m_freePosition + freeSize)");
    EXPECT_EQ(w.fx.stream.data, before);
}

TEST(RootAtom, EmptyMdatDisappears)
{
    WrittenRoot w;
    w.root->BeginWrite();
    w.root->FinishWrite();
    using L = std::vector<std::pair<uint64_t, std::string>>;
    // moov overwrites the empty mdat's header, right behind the 8-byte reserve.
    EXPECT_EQ(w.layout(), (L{{0, "ftyp"}, {24, "free"}, {160, "free"}, {168, "moov"}, {284, "free"}}));
    // The empty atom must be gone from the tree as well as from the written bytes.
    for (uint32_t i = 0; i < w.root->GetNumberOfChildAtoms(); i++)
        EXPECT_STRNE(w.root->GetChildAtom(i)->GetType(), "mdat");
}

TEST(RootAtom, WritingNeedsAnMdat)
{
    Fixture fx;
    // Generate() is not called and nothing is added, so the root has no children and BeginWrite()
    // finds no 'mdat'.
    std::unique_ptr<MP4RootAtom> root(static_cast<MP4RootAtom*>(MP4Atom::CreateAtom(fx.file, nullptr, nullptr)));
    EXPECT_EQ(thrownMessage([&] { root->BeginWrite(); }), "assert failure: (false)");
}

TEST(AtomPaths, ComponentsMatchTypePrefixesWithIndexesAndWildcards)
{
    Bytes trak1 = box("trak", box("tkhd", Bytes(84)));
    Bytes trak2 = box("trak", box("tkhd", Bytes(84)) + box("zzzz"));
    ScopedVerbosity quiet(0);
    // 'zzzy' comes first so that the two ways of counting differ: trak[0] is child 1 and trak[1]
    // is child 2.
    ReadTree t(box("moov", box("zzzy") + trak1 + trak2));
    MP4Atom* moov = t.root->GetChildAtom(0);
    MP4Atom* firstTrak = moov->GetChildAtom(1);
    MP4Atom* secondTrak = moov->GetChildAtom(2);

    EXPECT_EQ(t.find("moov."), moov);
    // A component matches any type that begins with it, so "moo" finds 'moov'. The reverse does
    // not hold: "moovx" below is longer than the type and finds nothing.
    EXPECT_EQ(t.find("moo"), moov);
    EXPECT_EQ(t.find("moov.tra"), firstTrak);
    EXPECT_EQ(t.find("moov.trak[1]"), secondTrak);
    EXPECT_EQ(t.find("moov.trak[2]"), nullptr);
    // With a wildcard the index counts children of every type, so *[1] is the first 'trak', behind
    // 'zzzy'.
    EXPECT_EQ(t.find("moov.*[1]"), firstTrak);
    EXPECT_EQ(t.find("moov.trak[1].zzzz"), secondTrak->GetChildAtom(1));
    EXPECT_EQ(t.find("MOOV"), nullptr);
    EXPECT_EQ(t.find("moovx"), nullptr);
    EXPECT_EQ(t.find(""), nullptr);

    // A path that stops at an atom names no property, even though the atom exists.
    EXPECT_EQ(t.property("moov"), nullptr);
    EXPECT_EQ(t.property("moov.trak"), nullptr);
    EXPECT_NE(t.property("moov.trak[1].tkhd.trackId"), nullptr);
    // Property names must match in full, unlike atom types, where a prefix is enough.
    EXPECT_EQ(t.property("moov.trak[1].tkhd.trackI"), nullptr);
    // The path starts with the type of the atom it is called on, not with that of a child.
    EXPECT_EQ(moov->FindAtom("moov.trak[1].tkhd"), secondTrak->GetChildAtom(0));
}

TEST(AtomFactory, ClassDependsOnContext)
{
    Fixture fx;
    // With a parent, the new atom is added to the tree and the returned pointer is just a view of
    // it. Without one the caller owns it, as the unique_ptr for 'moov' does.
    auto make = [&](MP4Atom* parent, const char* type) {
        MP4Atom* a = MP4Atom::CreateAtom(fx.file, parent, type);
        a->SetParentAtom(parent);
        if (parent)
            parent->AddChildAtom(a);
        return a;
    };
    std::unique_ptr<MP4Atom> moov(make(nullptr, "moov"));
    MP4Atom* udta = make(moov.get(), "udta");
    MP4Atom* meta = make(udta, "meta");
    MP4Atom* ilst = make(meta, "ilst");
    MP4Atom* freeform = make(ilst, "----");
    MP4Atom* title = make(ilst, "\xA9nam");
    // Puts 'data' one level deeper than usual, under an unknown atom inside an item. It still gets
    // the data class, while 'data' directly under 'moov' is a plain standard atom.
    MP4Atom* deep = make(make(title, "zzzz"), "data");

    EXPECT_NE(dynamic_cast<MP4ItmfHdlrAtom*>(make(meta, "hdlr")), nullptr);
    EXPECT_NE(dynamic_cast<MP4HdlrAtom*>(make(moov.get(), "hdlr")), nullptr);
    EXPECT_NE(dynamic_cast<MP4ItemAtom*>(freeform), nullptr);
    // Under 'ilst' the position decides: even the known type 'stsd' becomes an item.
    EXPECT_NE(dynamic_cast<MP4ItemAtom*>(make(ilst, "stsd")), nullptr);
    EXPECT_NE(dynamic_cast<MP4MeanAtom*>(make(freeform, "mean")), nullptr);
    EXPECT_NE(dynamic_cast<MP4NameAtom*>(make(freeform, "name")), nullptr);
    // 'mean' has its own class inside the freeform item '----' but not inside an ordinary item
    // such as the title.
    EXPECT_NE(dynamic_cast<MP4StandardAtom*>(make(title, "mean")), nullptr);
    EXPECT_NE(dynamic_cast<MP4DataAtom*>(make(title, "data")), nullptr);
    EXPECT_NE(dynamic_cast<MP4DataAtom*>(deep), nullptr);
    EXPECT_NE(dynamic_cast<MP4StandardAtom*>(make(moov.get(), "data")), nullptr);
    // The same type as the title above, but directly under 'udta', where it gets a different class
    // from the one under 'ilst'.
    EXPECT_NE(dynamic_cast<MP4UdtaElementAtom*>(make(udta, "\xA9nam")), nullptr);
    EXPECT_NE(dynamic_cast<MP4UdtaElementAtom*>(make(udta, "name")), nullptr);
    EXPECT_NE(dynamic_cast<MP4HinfAtom*>(make(udta, "hinf")), nullptr);
    EXPECT_NE(dynamic_cast<MP4ChplAtom*>(make(udta, "chpl")), nullptr);
    EXPECT_NE(dynamic_cast<MP4SoundAtom*>(make(moov.get(), "sowt")), nullptr);
    EXPECT_NE(dynamic_cast<MP4TrefTypeAtom*>(make(moov.get(), "chap")), nullptr);
    EXPECT_NE(dynamic_cast<MP4FreeAtom*>(make(moov.get(), "skip")), nullptr);
    EXPECT_NE(dynamic_cast<MP4UrlAtom*>(make(moov.get(), "alis")), nullptr);

    MP4Atom* unknown = make(moov.get(), "zzzz");
    EXPECT_TRUE(unknown->IsUnknownType());
    EXPECT_FALSE(make(moov.get(), "stts")->IsUnknownType());
    // An 'ilst' directly inside an 'ilst' is refused, because children of 'ilst' are taken as
    // items. The delete frees the atom should the call return one after all.
    EXPECT_EQ(thrownMessage([&] { delete MP4Atom::CreateAtom(fx.file, ilst, "ilst"); }),
              "assert failure: (ATOMID( type ) != ATOMID( \"ilst\" ))");
}

TEST(AtomTrackTypes, NamesNormalise)
{
    // Letter case does not matter, and several spellings map to the four-character type.
    EXPECT_STREQ(MP4NormalizeTrackType("Audio"), "soun");
    EXPECT_STREQ(MP4NormalizeTrackType("RTP "), "hint");
    EXPECT_STREQ(MP4NormalizeTrackType("OD"), "odsm");
    EXPECT_STREQ(MP4NormalizeTrackType("tx3g"), "sbtl");
    const char* text = "text";
    // Compares addresses, not text: a name that is already normal comes back as the very pointer
    // passed in, so the result lives no longer than the argument.
    EXPECT_EQ(MP4NormalizeTrackType(text), text);
}
