// Hostile descriptor bytes: mutations of valid descriptor chains and random data fed to the
// descriptor reader must end in the library's exceptions, never in a crash, a leak or a huge
// allocation. Bounded so that it runs in the normal suite; meaningful under the sanitizers.

#include "mp4kit/mp4descriptors.h"
#include "mp4kit/mp4property_descriptor.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

const char* const kSeeds[] = {
    // AAC elementary stream descriptor
    "03 80 80 80 22 00 01 00 04 80 80 80 14 40 15 00 03 00 00 01 f4 00 00 01 e8 48 05 80 80 80 02 12 10 "
    "06 80 80 80 01 02",
    // ES with URL, dependency and OCR ids, IPI pointer, language, QoS, registration, user private
    "03 3f 00 07 e0 00 09 03 61 62 63 00 0a 04 0d 40 15 00 00 00 00 00 00 00 00 00 00 00 06 01 02 09 02 00 01 "
    "43 03 65 6e 67 0c 0b 00 01 04 00 00 00 05 03 04 3f 80 00 00 0d 04 61 62 63 64 c0 02 aa bb",
    // initial object descriptor with ES id inc, OCI and extension descriptors
    "02 2c 00 4f ff ff ff ff ff 0e 04 00 00 00 01 41 08 65 6e 67 80 01 02 61 62 44 09 65 6e 67 80 02 61 62 01 "
    "63 46 08 01 65 6e 67 80 02 78 79",
    // SL configuration with predefined 0 and time stamps
    "06 1b 00 05 00 00 00 00 00 00 00 00 0c 00 00 00 00 03 00 00 ac 44 00 00 00 00 ab c1 23",
    // content id, expanded text, SMPTE camera, unknown OCI
    "07 05 60 01 02 03 04 45 10 65 6e 67 80 01 01 61 01 62 63 64 65 00 4a 06 01 01 00 00 00 05 50 02 01 02",
};

// Reads everything a broad descriptor list accepts; any library exception is an accepted end.
void readHostile(const Bytes& bytes, std::string& firstMessage)
{
    Fixture f(bytes, 1);
    MP4DescriptorProperty list(f, nullptr, 0x01, 0xFE, false, false);
    try {
        list.Read(f.file);
        // Whatever was read must also write without trouble.
        Fixture w;
        list.Write(w.file);
    } catch (Exception* e) {
        if (firstMessage.empty())
            firstMessage = e->msg();
        delete e;
    }
}

} // namespace

TEST(MP4DescriptorFuzz, SeedsReadAndRewriteExactly)
{
    for (const char* seed : kSeeds) {
        SCOPED_TRACE(seed);
        Bytes in = unhex(seed);
        Fixture f(in, 1);
        MP4DescriptorProperty list(f, nullptr, 0x01, 0xFE, false, false);
        ASSERT_EQ(thrownMessage([&] { list.Read(f.file); }), "");
        EXPECT_EQ(f.pos(), in.size());
        Fixture w;
        list.Write(w.file);
        Fixture again(w.written(), 1);
        MP4DescriptorProperty back(again, nullptr, 0x01, 0xFE, false, false);
        ASSERT_EQ(thrownMessage([&] { back.Read(again.file); }), "");
        Fixture w2;
        back.Write(w2.file);
        EXPECT_EQ(w2.written(), w.written()); // stable after the first rewrite
        EXPECT_EQ(list.GetCount(), back.GetCount());
    }
}

TEST(MP4DescriptorFuzz, MutatedAndRandomInputFailCleanly)
{
    ScopedVerbosity quiet(MP4_LOG_NONE);
    std::mt19937 rng(20261221);
    std::string message;
    int iterations = 0;
    for (const char* seed : kSeeds) {
        const Bytes base = unhex(seed);
        // Every truncation.
        for (size_t n = 0; n < base.size(); n++)
            readHostile(Bytes(base.begin(), base.begin() + long(n)), message), iterations++;
        // Random byte and bit changes, a few at a time.
        for (int i = 0; i < 1500; i++, iterations++) {
            Bytes b = base;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; e++) {
                size_t at = rng() % b.size();
                switch (rng() % 4) {
                case 0: b[at] = uint8_t(rng()); break;
                case 1: b[at] ^= uint8_t(1u << (rng() % 8)); break;
                case 2: b[at] = 0xFF; break;   // lengths and counts at their largest
                default: b.erase(b.begin() + long(at)); break;
                }
                if (b.empty())
                    b.push_back(0x03);
            }
            readHostile(b, message);
        }
    }
    for (int i = 0; i < 2000; i++, iterations++) {
        Bytes b(1 + rng() % 64);
        for (auto& x : b)
            x = uint8_t(rng());
        readHostile(b, message);
    }
    EXPECT_GT(iterations, 9000);
    EXPECT_FALSE(message.empty()); // the hostile inputs did reach the error paths
}
