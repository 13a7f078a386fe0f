// Samples that a data reference places in a separate file are read through the provider by
// name, and are the bytes another tool finds in that file.

#include "AtomTestSupport.h"
#include "FileTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// A movie without media data whose audio track's data reference names location.
Bytes referenceMovie(const Bytes& source, const std::string& location)
{
    Fixture fx(source, 2);
    ScopedVerbosity quiet(0);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    MP4Property* p = nullptr;
    EXPECT_TRUE(root->FindProperty("moov.trak[0].mdia.minf.dinf.dref.url .location", &p));
    static_cast<MP4StringProperty*>(p)->SetValue(location.c_str());
    return writeAtEnd(*root->FindAtom("ftyp"), fx) + writeAtEnd(*root->FindAtom("moov"), fx);
}

} // namespace

TEST(ProviderFiles, ReferencedSamplesAreReadFromTheNamedFile)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::string media = scratchDir() + "/média ♪ référence.m4a";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + media +
                           "'").c_str()),
              0);
    Bytes original = testsupport::readBytes(media);
    std::vector<Packet> packets = probePackets(media);
    ASSERT_GT(packets.size(), 10u);

    for (const std::string& location : {"file:" + media, "file://localhost" + media}) {
        SCOPED_TRACE(location);
        Reader r(referenceMovie(original, location));
        ScopedVerbosity quiet(0);
        ASSERT_EQ(r.read(), "");
        uint32_t id = r.file.FindTrackId(0, "soun");
        ASSERT_EQ(r.file.GetTrack(id)->GetNumberOfSamples(), packets.size());
        for (uint32_t i = 1; i <= packets.size(); i++) {
            const Packet& want = packets[i - 1];
            Bytes expected(original.begin() + want.pos, original.begin() + want.pos + int64_t(want.size));
            ASSERT_EQ(r.sample(id, i), expected) << "sample " << i;
        }
    }

    // A reference to a file that is not there leaves the samples unreadable, not wrong.
    Reader missing(referenceMovie(original, "file:" + media + ".gone"));
    ScopedVerbosity quiet(0);
    ASSERT_EQ(missing.read(), "");
    uint32_t id = missing.file.FindTrackId(0, "soun");
    EXPECT_EQ(thrownMessage([&] { missing.sample(id, 1); }), "sample is located in an inaccessible file");
}
