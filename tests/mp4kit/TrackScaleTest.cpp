// Per-sample cost of writing and reading tracks: a million samples must take about four times
// as long and as much table memory as a quarter million. Disabled by default (it takes a few
// seconds); run it with --gtest_also_run_disabled_tests --gtest_filter='*TrackScale*'.

#include "FileTestSupport.h"

#include "mp4kit/mp4alloc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <malloc.h>
#include <map>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// A stream that drops the media data: writes of a chunk's size vanish and read back as zeros,
// smaller writes (the atoms) are kept.
struct NullStream {
    int64_t size = 0, pos = 0;
    std::map<int64_t, Bytes> kept;

    static const MP4IOCallbacks& callbacks()
    {
        static const MP4IOCallbacks table = {
            [](void* h) { return static_cast<NullStream*>(h)->size; },
            [](void* h, int64_t p) {
                static_cast<NullStream*>(h)->pos = p;
                return 0;
            },
            [](void* h, void* buf, int64_t n, int64_t* nin) {
                auto* s = static_cast<NullStream*>(h);
                *nin = std::max<int64_t>(0, std::min(n, s->size - s->pos));
                auto* out = static_cast<uint8_t*>(buf);
                memset(out, 0, size_t(*nin));
                int64_t from = s->pos, to = s->pos + *nin;
                auto it = s->kept.upper_bound(from);
                if (it != s->kept.begin())
                    --it;
                for (; it != s->kept.end() && it->first < to; ++it) {
                    int64_t a = std::max(from, it->first);
                    int64_t b = std::min(to, it->first + int64_t(it->second.size()));
                    if (a < b)
                        memcpy(out + (a - from), it->second.data() + (a - it->first), size_t(b - a));
                }
                s->pos = to;
                return 0;
            },
            [](void* h, const void* buf, int64_t n, int64_t* nout) {
                auto* s = static_cast<NullStream*>(h);
                if (n < 1024) {
                    auto* p = static_cast<const uint8_t*>(buf);
                    s->kept[s->pos] = Bytes(p, p + n);
                }
                s->pos += n;
                s->size = std::max(s->size, s->pos);
                *nout = n;
                return 0;
            },
            nullptr};
        return table;
    }
};

size_t heapInUse()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // small blocks and mapped large ones
}

struct Cost {
    double writeSeconds, readSeconds;
    size_t writeBytes;
};

Cost run(uint32_t samples)
{
    using clock = std::chrono::steady_clock;
    NullStream stream;
    Cost cost{};
    Bytes packet(400, 0x11);
    {
        size_t before = heapInUse();
        auto t0 = clock::now();
        Writer w(NullStream::callbacks(), &stream);
        uint32_t id = w.addAacTrack(44100, {0x12, 0x10});
        for (uint32_t i = 0; i < samples; i++)
            w.file.WriteSample(id, packet.data(), 300 + i % 97);
        // The tables are at their largest now; writing the movie only copies them out.
        cost.writeBytes = heapInUse() - before;
        w.file.Close(1);
        cost.writeSeconds = std::chrono::duration<double>(clock::now() - t0).count();
    }
    MP4File file;
    file.ReadWithCallbacks(&NullStream::callbacks(), &stream);
    MP4Track* track = file.GetTrackByIndex(0);
    auto t0 = clock::now();
    uint8_t buf[400];
    for (uint32_t n = 1; n <= samples; n++) {
        uint8_t* p = buf;
        uint32_t size = sizeof(buf);
        uint64_t start = 0, duration = 0;
        track->ReadSample(n, &p, &size, &start, &duration);
    }
    cost.readSeconds = std::chrono::duration<double>(clock::now() - t0).count();
    return cost;
}

} // namespace

TEST(TrackScale, DISABLED_MillionSamplesCostFourTimesAQuarterMillion)
{
    Cost quarter{}, full{};
    noThrow([&] {
        quarter = run(250000);
        full = run(1000000);
    });
    printf("250k: write %.3f s, read %.3f s, %zu bytes\n1M:   write %.3f s, read %.3f s, %zu bytes\n",
           quarter.writeSeconds, quarter.readSeconds, quarter.writeBytes, full.writeSeconds, full.readSeconds,
           full.writeBytes);
    EXPECT_LT(full.writeSeconds, 6 * quarter.writeSeconds);
    EXPECT_LT(full.readSeconds, 6 * quarter.readSeconds);
    EXPECT_LT(full.writeBytes, 6 * quarter.writeBytes);
    // The size table dominates: a few bytes a sample, not a copy of the data.
    EXPECT_LT(full.writeBytes, size_t(40) * 1000000);
}
