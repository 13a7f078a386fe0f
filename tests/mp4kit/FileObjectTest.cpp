// The file object: opening, track ids, paths, the read-mode guard, closing with its metadata
// tidied and its stale tail covered, and reading files with tracks it cannot use.

#include "FileTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

const Bytes kAsc = {0x12, 0x10};

// The lookup fills index and the value is read at that index. A path that does not resolve throws
// straight out of this helper, so a test calling it outside thrownMessage fails on the exception.
uint64_t integer(MP4File& file, const std::string& name)
{
    uint32_t index = 0;
    return file.FindIntegerProperty(name.c_str(), &index)->GetValue(index);
}

// A closed file in memory with an AAC track of three samples; prepare runs before the samples.
Bytes writeFile(const std::function<void(Writer&, uint32_t)>& prepare = {}, MemoryStream* stream = nullptr,
                bool truncate = true)
{
    // The local stream serves callers that only want the bytes. A caller passing its own stream
    // can fill it beforehand, so that the new file is written over older, longer content.
    MemoryStream local;
    MemoryStream& out = stream ? *stream : local;
    // The constructor already opens the file and runs outside the checked lambda below, so a
    // failure there leaves this helper as an exception instead of a failed expectation.
    Writer w(MemoryStream::callbacks(truncate), &out);
    EXPECT_EQ(thrownMessage([&] {
                  uint32_t id = w.addAacTrack(44100, kAsc);
                  if (prepare)
                      prepare(w, id);
                  // Sample ids start at 1 while the fill byte starts at 0, so sample n holds
                  // twenty bytes of value n - 1: sample 3 is twenty 2s. Together they make the 60
                  // bytes of media data that later tests count on.
                  for (int i = 0; i < 3; i++)
                      w.write(id, Bytes(20, uint8_t(i)));
                  // The movie atom is written on close, so the bytes may only be copied out after
                  // this call.
                  w.file.Close(1);
              }),
              "");
    return out.data;
}

} // namespace

TEST(FileObject, OpeningOverCallbacks)
{
    MemoryStream s;
    MP4File file;
    // With callbacks there is no path, so the given name is dropped for a fixed label. The same
    // label appears in the error message further down.
    file.Open("name is ignored", 3, &MemoryStream::callbacks(), &s);
    EXPECT_STREQ(file.GetFilename(), "<callbacks>");
    // An object that already holds a file refuses a second Open. Reusing the object takes a Close
    // first, as the test with the broken tracks does.
    EXPECT_EQ(thrownMessage([&] { file.Open(nullptr, 3, &MemoryStream::callbacks(), &s); }), "assert failure: (!m_file)");

    MemoryStream failing;
    failing.failSize = true;
    // A fresh object, so that the message comes from the failing stream and not from the assertion
    // about an already open file.
    MP4File other;
    EXPECT_EQ(thrownMessage([&] { other.ReadWithCallbacks(&MemoryStream::callbacks(), &failing); }),
              "open(<callbacks>) failed");
}

TEST(FileObject, TrackIdsComeFromTheMovieHeaderWhileFree)
{
    MemoryStream s;
    Writer w(MemoryStream::callbacks(), &s);
    // The header holds the next id to hand out: it starts at 1, the two tracks take 1 and 2, and
    // it then stands at 3.
    EXPECT_EQ(integer(w.file, "moov.mvhd.nextTrackId"), 1u);
    EXPECT_EQ(w.file.AddTrack("soun", 0), 1u);
    EXPECT_EQ(w.file.AddTrack("audio", 48000), 2u);
    EXPECT_EQ(integer(w.file, "moov.mvhd.nextTrackId"), 3u);

    // An id already taken: the lowest free one, the header untouched.
    w.file.SetIntegerProperty("moov.mvhd.nextTrackId", 2);
    // Ids 1 and 2 are in use and the header proposes 2, so the search settles on 3. Writing 4 to
    // the header here would change what the next check expects.
    EXPECT_EQ(w.file.AddTrack("text"), 3u);
    EXPECT_EQ(integer(w.file, "moov.mvhd.nextTrackId"), 2u);

    // The first track was added with time scale 0 and gets 1000 in its place; a scale that is
    // given, such as 48000, is kept as it is. Likewise the type "audio" is stored as "soun".
    EXPECT_EQ(w.file.GetTrackIntegerProperty(1, "mdia.mdhd.timeScale"), 1000u);
    EXPECT_EQ(w.file.GetTrackIntegerProperty(2, "mdia.mdhd.timeScale"), 48000u);
    EXPECT_STREQ(w.file.GetTrack(2)->GetType(), "soun");
    EXPECT_EQ(w.file.GetTrackIntegerProperty(1, "tkhd.flags"), 1u);
    EXPECT_EQ(w.file.GetTrackIntegerProperty(1, "mdia.minf.dinf.dref.entryCount"), 1u);
    // Atom types have four characters, so 'url ' carries a trailing space that belongs to the
    // path. Flag 1 on this entry says that the media lies in the same file.
    EXPECT_EQ(w.file.GetTrackIntegerProperty(1, "mdia.minf.dinf.dref.url .flags"), 1u);
    EXPECT_EQ(w.file.FindTrackId(0, "soun"), 1u);
    // The index counts among tracks of the given type, not among all tracks: the text track is the
    // third one added, yet it has index 0 for "text".
    EXPECT_EQ(w.file.FindTrackId(0, "text"), 3u);

    EXPECT_EQ(thrownMessage([&] { w.file.GetTrack(9); }), "Track id 9 doesn't exist");
    EXPECT_EQ(thrownMessage([&] { w.file.SetTimeScale(0); }), "invalid value");
}

TEST(FileObject, LookupErrorsNameThePath)
{
    MemoryStream s;
    Writer w(MemoryStream::callbacks(), &s);
    uint32_t index = 0;
    struct Case {
        std::function<void()> fn;
        const char* message;
    };
    // The texts are compared in full, and the lookups word them differently: a missing integer
    // property has a dash before the path and a missing bytes property has none. A null path is
    // reported as an empty one.
    const Case cases[] = {
        {[&] { w.file.FindIntegerProperty("moov.mvhd.nothing", &index); }, "no such property - moov.mvhd.nothing"},
        {[&] { w.file.FindIntegerProperty("moov.mvhd.rate", &index); }, "type mismatch - property moov.mvhd.rate type 6"},
        {[&] { w.file.FindBytesProperty("moov.nothing", &index); }, "no such property moov.nothing"},
        {[&] { w.file.FindBytesProperty("moov.mvhd.timeScale", &index); },
         "type mismatch - property moov.mvhd.timeScale - type 3"},
        {[&] { w.file.FindStringProperty("ftyp.minorVersion"); }, "type mismatch - property ftyp.minorVersion type 3"},
        {[&] { w.file.SetFloatProperty("moov.mvhd.timeScale", 1); }, "type mismatch - property moov.mvhd.timeScale type 3"},
        {[&] { w.file.FindTrackId(0, "soun"); }, "Track index doesn't exist - track 0 type soun"},
        {[&] { w.file.FindIntegerProperty(nullptr, &index); }, "no such property - "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownMessage(c.fn), c.message);

    // A track path too long for its buffer matches nothing rather than a truncated path.
    uint32_t id = w.file.AddTrack("soun", 44100);
    std::string longName(1100, 'x');
    // MakeTrackName answers null for the 1100-character name, and the lookup built on it then
    // reports an empty path, just like the null path in the table above.
    EXPECT_EQ(w.file.MakeTrackName(id, longName.c_str()), nullptr);
    EXPECT_EQ(thrownMessage([&] { w.file.GetTrackIntegerProperty(id, longName.c_str()); }), "no such property - ");
}

TEST(FileObject, ReadModeRefusesChanges)
{
    Reader r(writeFile());
    ASSERT_EQ(r.read(), "");
    const char* refused = "operation not permitted in read mode";
    EXPECT_EQ(thrownMessage([&] { r.file.AddTrack("soun", 44100); }), refused);
    EXPECT_EQ(thrownMessage([&] { r.file.SetIntegerProperty("moov.mvhd.timeScale", 5); }), refused);
    // The null buffer and zero size play no part, as the mode is checked before the arguments
    // could cause a different error.
    EXPECT_EQ(thrownMessage([&] { r.file.WriteSample(1, nullptr, 0); }), refused);
    EXPECT_EQ(thrownMessage([&] { r.file.Close(1); }), "");
    // Closing does not lift the guard. The object stays in read mode, so a change after Close
    // gives the same message as one before it.
    EXPECT_EQ(thrownMessage([&] { r.file.SetFloatProperty("moov.trak.tkhd.volume", 1); }), refused);
}

TEST(FileObject, AddDescendantAtomsCreatesOnlyWhatIsMissing)
{
    MemoryStream s;
    Writer w(MemoryStream::callbacks(), &s);
    uint32_t id = w.file.AddTrack("soun", 44100);
    MP4Atom* trak = w.atom(id, "");
    ASSERT_EQ(w.atom(id, "edts"), nullptr);
    // The missing 'edts' and 'elst' are both created, and the atom at the end of the path is
    // returned.
    MP4Atom* elst = w.file.AddDescendantAtoms(trak, "edts.elst");
    ASSERT_NE(elst, nullptr);
    EXPECT_STREQ(elst->GetType(), "elst");
    // Now that the path exists, the same pointer comes back. The count of one child on the next
    // line rules out a second 'elst' added beside the first.
    EXPECT_EQ(w.file.AddDescendantAtoms(trak, "edts.elst"), elst);
    EXPECT_EQ(w.atom(id, "edts")->GetNumberOfChildAtoms(), 1u);
    // An empty path names no descendant, so the result is null and not the starting atom.
    EXPECT_EQ(w.file.AddDescendantAtoms(trak, ""), nullptr);
}

TEST(FileObject, CloseDropsEmptyMetadataContainers)
{
    Bytes data = writeFile([](Writer& w, uint32_t) {
        // 'meta' under 'udta' comes with its handler; an empty item list beside it.
        MP4Atom* ilst = w.file.AddDescendantAtoms(w.root->FindAtom("moov"), "udta.meta.ilst");
        // A failed ASSERT returns from this lambda only. writeFile goes on to write the samples
        // and close the file.
        ASSERT_NE(ilst, nullptr);
        ASSERT_NE(w.root->FindAtom("moov.udta.meta.hdlr"), nullptr);
    });
    Reader r(data);
    ASSERT_EQ(r.read(), "");
    // The handler does not count as content: 'meta' goes although it holds 'hdlr', and 'udta' goes
    // with it because nothing else is inside.
    EXPECT_EQ(r.file.GetRootAtom()->FindAtom("moov.udta"), nullptr);

    // An item keeps the whole chain.
    Bytes kept = writeFile([](Writer& w, uint32_t) {
        MP4Atom* ilst = w.file.AddDescendantAtoms(w.root->FindAtom("moov"), "udta.meta.ilst");
        w.file.AddDescendantAtoms(ilst, "\xA9nam.data");
    });
    Reader k(kept);
    ASSERT_EQ(k.read(), "");
    EXPECT_NE(k.file.GetRootAtom()->FindAtom("moov.udta.meta.ilst.\xA9nam"), nullptr);
}

TEST(FileObject, CloseCutsOrCoversAStaleTail)
{
    // The same movie written to an empty stream gives the length that the new file must have
    // without any tail.
    Bytes clean = writeFile();
    for (bool truncate : {true, false}) {
        SCOPED_TRACE(truncate);
        MemoryStream stream;
        // The stream starts 100 bytes longer than the new file will be. The 0xEE filler stands for
        // the remains of an older file and is easy to tell from the zeros expected later.
        stream.data.assign(clean.size() + 100, 0xEE);
        Bytes data = writeFile({}, &stream, truncate);
        if (truncate) {
            EXPECT_EQ(data.size(), clean.size());
        } else {
            ASSERT_EQ(data.size(), clean.size() + 100);
            // When the stream cannot be cut, the 100 spare bytes become one 'free' atom: 00 00 00
            // 64 is its size of 100, the next four bytes spell "free", and the other 92 must be
            // zero.
            EXPECT_EQ(hex(Bytes(data.end() - 100, data.end() - 92)), "00 00 00 64 66 72 65 65");
            EXPECT_TRUE(std::all_of(data.end() - 92, data.end(), [](uint8_t b) { return b == 0; }));
        }
        // Both outcomes have to parse. Filler left uncovered would be taken for the header of
        // another atom after the movie.
        Reader r(data);
        EXPECT_EQ(r.read(), "");
        EXPECT_EQ(r.file.GetNumberOfTracks(), 1u);
    }
}

TEST(FileObject, BrokenTracksAreSkippedAndTheOthersKeepTheirTrakIndex)
{
    // Three tracks: the first loses its handler (no track object, id 0 in the trak list), the
    // second its time table (constructing its track fails); the third stays readable.
    Bytes data;
    {
        MemoryStream out;
        Writer w(MemoryStream::callbacks(), &out);
        noThrow([&] {
            uint32_t a = w.addAacTrack(44100, kAsc);
            uint32_t b = w.addAacTrack(44100, kAsc);
            uint32_t c = w.addAacTrack(44100, kAsc);
            // Each sample is filled with its track's id, so the bytes read back at the end show
            // which track they came from.
            for (uint32_t id : {a, b, c})
                w.write(id, Bytes(9, uint8_t(id)));
            w.file.Close(1);
            // Write the movie again over the old one, without the removed atoms.
            w.file.Open(nullptr, 3, &MemoryStream::callbacks(), &out);
            for (auto [id, path] : {std::pair{a, "mdia.hdlr"}, std::pair{b, "mdia.minf.stbl.stts"}}) {
                MP4Atom* gone = w.atom(id, path);
                // DeleteChildAtom only takes the atom out of its parent's list, so the object
                // still has to be deleted here, after it has been unlinked.
                gone->GetParentAtom()->DeleteChildAtom(gone);
                delete gone;
            }
            MP4Atom* moov = w.root->FindAtom("moov");
            // The movie is the last atom, so it can be rewritten from its old start without
            // touching the media data. It has become shorter, and the resize drops what remains of
            // the old one behind the new end.
            w.file.SetPosition(moov->GetStart());
            moov->Write();
            out.data.resize(size_t(w.file.GetPosition()));
        });
        data = out.data;
    }
    ScopedVerbosity quiet(0);
    Reader r(data);
    ASSERT_EQ(r.read(), "");
    // The list has an entry for each 'trak' atom, usable or not: id 0 where the handler is
    // missing, and the real id 2 where only building the track failed.
    ASSERT_EQ(r.file.GetNumberOfTrakAtoms(), 3u);
    EXPECT_EQ(r.file.GetTrakId(0), 0u);
    EXPECT_EQ(r.file.GetTrakId(1), 2u);
    EXPECT_EQ(r.file.GetTrakId(2), 3u);
    ASSERT_EQ(r.file.GetNumberOfTracks(), 1u);
    EXPECT_EQ(r.file.FindTrackId(0, "soun"), 3u);
    // The number in the path is the position among the 'trak' atoms, here 2, not the position
    // among the usable tracks, which would be 0. Dropping broken entries from the list would make
    // this path lead to the wrong track.
    EXPECT_STREQ(r.file.MakeTrackName(3, "tkhd"), "moov.trak[2].tkhd");
    EXPECT_EQ(r.sample(3, 1), Bytes(9, 3));
    EXPECT_EQ(thrownMessage([&] { r.file.GetTrack(2); }), "Track id 2 doesn't exist");
}

TEST(FileObject, SecondObjectDescriptorTrackIsOnlyWarnedAbout)
{
    MemoryStream out;
    {
        Writer w(MemoryStream::callbacks(), &out);
        noThrow([&] {
            w.file.AddTrack("odsm", 1000);
            w.file.AddTrack("odsm", 1000);
            w.file.AddTrack("hint", 1000);
            w.file.Close(1);
        });
    }
    ScopedVerbosity quiet(0);
    Reader r(out.data);
    ASSERT_EQ(r.read(), "");
    // The ids follow the order of adding, 1 to 3. The first "odsm" track keeps the role, and the
    // second is still counted as a track.
    EXPECT_EQ(r.file.GetOdTrackId(), 1u);
    ASSERT_EQ(r.file.GetNumberOfTracks(), 3u);
    // A hint track is a track like the others, with its own class.
    EXPECT_NE(dynamic_cast<MP4RtpHintTrack*>(r.file.GetTrack(3)), nullptr);
    EXPECT_EQ(dynamic_cast<MP4RtpHintTrack*>(r.file.GetTrack(1)), nullptr);
    EXPECT_EQ(r.file.FindTrackId(0, "hint"), 3u);
}

TEST(FileObject, SamplesBehindADataReferenceComeFromThatFile)
{
    // The track's data reference names another file; that file's bytes at the chunk offsets
    // are the samples. Other locations cannot be reached.
    std::string external = scratchDir() + "/external.m4a";
    struct Case {
        std::string location;
        bool reachable;
    };
    // Both accepted spellings, with a host and without one, lead to the same path. Each of the
    // other rows must end in the same error when a sample is read, although the movie itself opens
    // without complaint.
    const Case cases[] = {
        {"file://localhost" + external, true},
        {"file:" + external, true},
        {"file:" + external + ".missing", false},
        {"http://example.com/media", false},
        {"file://no-slash-after-host", false},
        // Not regular files: a device gives endless bytes, a FIFO blocks the open.
        {"file:/dev/zero", false},
        {"file:" + scratchDir() + "/external.fifo", false},
    };
    ::unlink((scratchDir() + "/external.fifo").c_str());
    // mkfifo fails when the name exists, which happens if the test is repeated within one process,
    // since scratchDir stays the same. That is why the name is unlinked just before.
    ASSERT_EQ(::mkfifo((scratchDir() + "/external.fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        Bytes data = writeFile([&](Writer& w, uint32_t id) {
            w.file.FindStringProperty(w.trakPath(id, "mdia.minf.dinf.dref.url .location").c_str())
                ->SetValue(c.location.c_str());
        });
        // The other file: the same layout, other sample bytes.
        Bytes other = data;
        Bytes tag = {'m', 'd', 'a', 't'};
        auto mdat = std::search(other.begin(), other.end(), tag.begin(), tag.end());
        ASSERT_NE(mdat, other.end());
        // The search result points at the type, so the payload starts 4 bytes later and its 60
        // bytes are the three samples. No length changes, so the chunk offsets of the first file
        // also fit this one.
        std::fill(mdat + 4, mdat + 4 + 60, 0x5A);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the reader looks for them.
        std::ofstream(external, std::ios::binary).write(reinterpret_cast<const char*>(other.data()),
                                                        std::streamsize(other.size()));

        Reader r(data);
        ASSERT_EQ(r.read(), "");
        if (c.reachable) {
            // Sample 2 in the movie's own file is twenty 1s, so 0x5A can only have come from the
            // other file.
            EXPECT_EQ(r.sample(1, 2), Bytes(20, 0x5A));
        } else {
            uint8_t* buf = nullptr;
            uint32_t size = 0;
            EXPECT_EQ(thrownMessage([&] { r.file.GetTrack(1)->ReadSample(2, &buf, &size); }),
                      "sample is located in an inaccessible file");
            // A failed read leaves the caller's pointer null, so there is nothing to free.
            EXPECT_EQ(buf, nullptr);
        }
    }
}

TEST(FileObject, WriteAtomToMemorySerialisesOneAtom)
{
    Reader r(writeFile());
    ASSERT_EQ(r.read(), "");
    MP4Atom* tkhd = r.file.GetRootAtom()->FindAtom("moov.trak.tkhd");
    uint8_t* buf = nullptr;
    uint64_t size = 0;
    noThrow([&] { r.file.WriteAtomToMemory(tkhd, &buf, &size); });
    // GetSize gives the payload without the header; the 8 bytes added are the 4-byte size and the
    // 4-byte type. The check after it reads that type, "tkhd".
    ASSERT_EQ(size, tkhd->GetSize() + 8);
    EXPECT_EQ(hex(Bytes(buf + 4, buf + 8)), "74 6b 68 64");
    // The buffer belongs to the caller, who has to release it.
    free(buf);
    EXPECT_FALSE(r.file.IsMemoryBufferEnabled());
}

namespace {

// A file laid out by hand as ftyp, free (payload freeSize), mdat, moov; closed and returned.
Bytes writeWithFreeAhead(uint64_t freeSize)
{
    MemoryStream out;
    // The top level is laid out by hand because a 'free' atom of a chosen size has to go between
    // 'ftyp' and the media data.
    Writer w(MemoryStream::callbacks(), &out, 1000, false);
    EXPECT_EQ(thrownMessage([&] {
                  MP4Atom* ftyp = w.root->FindAtom("ftyp");
                  MP4Atom* free = w.file.InsertChildAtom(w.root, "free", 1);
                  free->SetSize(freeSize);
                  // The atoms are written one after another at the current position, so these
                  // calls must follow the file order. The movie can still be filled in afterwards,
                  // since it is written on close.
                  ftyp->Write();
                  free->Write();
                  // The inserted 'free' has moved 'mdat' to a later index, so the index is asked
                  // for instead of assumed.
                  w.root->GetChildAtom(w.root->GetLastMdatIndex())->BeginWrite();
                  uint32_t id = w.addAacTrack(44100, kAsc);
                  for (int i = 0; i < 3; i++)
                      w.write(id, Bytes(20, uint8_t(i)));
                  w.file.Close(1);
              }),
              "");
    return out.data;
}

// Top-level atoms as "type:payload" in file order.
std::string layout(const Bytes& data)
{
    std::string s;
    for (size_t pos = 0; pos + 8 <= data.size();) {
        uint32_t size = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 |
                        data[pos + 3];
        // A size below 8 cannot cover the header itself. Stopping here also keeps the loop from
        // standing still on a size of 0.
        if (size < 8)
            break;
        if (!s.empty())
            s += ' ';
        s.append(data.begin() + long(pos + 4), data.begin() + long(pos + 8));
        s += ':' + std::to_string(size - 8);
        pos += size;
    }
    return s;
}

} // namespace

TEST(FileObject, CloseMovesTheMovieIntoAFreeAtomAheadWhenItFits)
{
    // An empty 'free' cannot hold the movie, so it stays at the end. This first file is there to
    // learn the movie's payload size, from which the cases below are computed.
    Bytes plain = writeWithFreeAhead(0);
    std::string before = layout(plain);
    size_t at = before.find("moov:");
    ASSERT_NE(at, std::string::npos) << before;
    uint64_t moov = std::stoull(before.substr(at + 5));
    // The empty free in front of mdat is its reserve for a 64-bit header.
    EXPECT_EQ(before, "ftyp:16 free:0 free:0 mdat:60 moov:" + std::to_string(moov));

    struct Case {
        uint64_t freeSize;
        std::string expected;
    };
    const std::string m = "moov:" + std::to_string(moov);
    // An equal payload is an exact fit. With 100 bytes to spare the rest becomes a 'free' of 8
    // header bytes and 92 of payload. With 7 to spare there is no room for another header, so the
    // movie stays behind the media data.
    const Case cases[] = {
        {moov, "ftyp:16 " + m + " free:0 mdat:60"},
        {moov + 100, "ftyp:16 " + m + " free:92 free:0 mdat:60"},
        {moov + 7, "ftyp:16 free:" + std::to_string(moov + 7) + " free:0 mdat:60 " + m},
    };
    for (const Case& c : cases) {
        Bytes data = writeWithFreeAhead(c.freeSize);
        EXPECT_EQ(layout(data), c.expected);
        Reader r(data);
        ASSERT_EQ(r.read(), "");
        // Reading the last sample shows that the chunk offsets still hold wherever the movie ended
        // up.
        EXPECT_EQ(r.sample(1, 3), Bytes(20, 2));
    }
}

TEST(FileObject, ManyEmptyTraksAreWalkedOnce)
{
    // A movie of a header and 20000 empty 'trak' atoms: each is listed without a track, and
    // the walk over them stays linear (looked up one index at a time it would not finish soon).
    Bytes written = writeFile();
    Bytes tag = {'m', 'v', 'h', 'd'};
    auto at = std::search(written.begin(), written.end(), tag.begin(), tag.end());
    ASSERT_NE(at, written.end());
    // The search result points at the type, and the big-endian size stands in the four bytes
    // before it.
    uint32_t mvhdSize = uint32_t(at[-4]) << 24 | uint32_t(at[-3]) << 16 | uint32_t(at[-2]) << 8 | at[-1];
    // This copies the whole header atom, starting at its size field, as the first child of the new
    // movie.
    Bytes moovPayload(at - 4, at - 4 + mvhdSize);
    for (int i = 0; i < 20000; i++)
        moovPayload.insert(moovPayload.end(), {0, 0, 0, 8, 't', 'r', 'a', 'k'});
    Bytes file = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
    uint32_t moovSize = uint32_t(moovPayload.size() + 8);
    // The size is only known once the children are in place, so it is patched in big-endian order
    // over the placeholder 8.
    for (int k = 0; k < 4; k++)
        file[size_t(k)] = uint8_t(moovSize >> (24 - 8 * k));
    file.insert(file.end(), moovPayload.begin(), moovPayload.end());

    ScopedVerbosity quiet(0);
    Reader r(file);
    ASSERT_EQ(r.read(), "");
    EXPECT_EQ(r.file.GetNumberOfTrakAtoms(), 20000u);
    EXPECT_EQ(r.file.GetNumberOfTracks(), 0u);
}

TEST(FileObject, SampleEntryNameAndObjectTypeOfATrack)
{
    struct Case {
        const char* name;
        std::function<void(Writer&, uint32_t)> change;
        const char* mediaDataName; // null: none
        std::string objectTypeError;
    };
    // Declared before the table because lambdas in it capture this helper by reference when they
    // need the sample entry.
    auto entry = [](Writer& w, uint32_t id) { return w.atom(id, "mdia.minf.stbl.stsd.mp4a"); };
    // With two sample entries there is no single name to give, so the result is null, while the
    // object type is still found. The descriptor may also sit one level deeper, inside 'wave'.
    const Case cases[] = {
        {"plain", {}, "mp4a", ""},
        {"two entries",
         [](Writer& w, uint32_t id) { w.file.AddChildAtom(w.atom(id, "mdia.minf.stbl.stsd"), "mp4a"); }, nullptr, ""},
        {"descriptor inside wave",
         [&](Writer& w, uint32_t id) {
             MP4Atom* mp4a = entry(w, id);
             MP4Atom* esds = mp4a->FindChildAtom("esds");
             mp4a->DeleteChildAtom(esds);
             delete esds;
             // This creates a new, empty descriptor, so its object type has to be set again to the
             // value the shared check expects.
             w.file.AddDescendantAtoms(mp4a, "wave.esds");
             w.file.SetIntegerProperty(w.trakPath(id, "mdia.minf.stbl.stsd.mp4a.wave.esds.decConfigDescr.objectTypeId").c_str(),
                                       0x40);
         },
         "mp4a", ""},
        {"no descriptor",
         [&](Writer& w, uint32_t id) {
             MP4Atom* mp4a = entry(w, id);
             MP4Atom* esds = mp4a->FindChildAtom("esds");
             mp4a->DeleteChildAtom(esds);
             delete esds;
         },
         "mp4a", "no such property - moov.trak[0].mdia.minf.stbl.stsd.*.*.esds.decConfigDescr.objectTypeId"},
    };
    ScopedVerbosity quiet(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(writeFile(c.change));
        ASSERT_EQ(r.read(), "");
        const char* name = r.file.GetTrackMediaDataName(1);
        if (c.mediaDataName)
            EXPECT_STREQ(name, c.mediaDataName);
        else
            EXPECT_EQ(name, nullptr);
        uint64_t type = 0;
        // The path in the error for a missing descriptor has two wildcards, one for the sample
        // entry and one for an atom inside it such as 'wave'. It is the deeper of the two places
        // where the descriptor may be.
        EXPECT_EQ(thrownMessage([&] { type = r.file.GetTrackObjectTypeId(1); }), c.objectTypeError);
        if (c.objectTypeError.empty()) {
            EXPECT_EQ(type, 0x40u);
        }
    }
}
