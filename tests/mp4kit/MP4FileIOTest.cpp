// Byte and bit I/O of the file object, memory mode and the callbacks provider.

#include "mp4kit/mp4alloc.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mp4kit::impl;
using namespace mp4test;

// Drives MP4File through its positioning, byte and bit calls, and the lower-level File object with
// a callbacks provider and a real path. The tests build their own streams, so no state passes from
// one to the next, but the calls inside a test share one position and must run in the order shown.
// MP4File reports failure by throwing, and thrownMessage turns that into text compared word for
// word. File reports it by returning true, so EXPECT_FALSE on a File call means that it succeeded.
TEST(MP4FileIO, MemoryModeBoundsAndGrowth)
{
    Fixture f;
    f.file.EnableMemoryBuffer();
    EXPECT_EQ(thrownMessage([&] { f.file.EnableMemoryBuffer(); }), "assert failure: (!m_memoryBuffer)");
    EXPECT_EQ(f.file.GetSize(), 4096u);
    // The position must stay below the size: 4095 is the last one accepted in a 4096-byte buffer.
    EXPECT_EQ(thrownMessage([&] { f.file.SetPosition(4096); }), "position out of range");
    f.file.SetPosition(4095);
    f.file.SetPosition(0);

    std::vector<uint8_t> data(5000, 0x5a);
    f.file.WriteBytes(data.data(), 5000);
    // The new size is twice the sum of old size and write length, 18192, although the write starts
    // at 0 and ends at 5000.
    EXPECT_EQ(f.file.GetSize(), (4096u + 5000u) * 2);
    // Bytes 4997 to 5000 include one past the written data. The read still passes because the
    // limit is the buffer size, not the amount written.
    f.file.SetPosition(4997);
    uint8_t buf[4];
    EXPECT_EQ(thrownMessage([&] { f.file.ReadBytes(buf, 4); }), "");
    // From 18189 a read of 4 would end at 18193, one too far. The refusal leaves the position
    // alone, or the read of 3 below would fail too.
    f.file.SetPosition(f.file.GetSize() - 3);
    EXPECT_EQ(thrownMessage([&] { f.file.ReadBytes(buf, 4); }),
              "not enough bytes, reached end-of-memory");
    f.file.ReadBytes(buf, 3); // exactly what is left
    // DisableMemoryBuffer reports the current position as the byte count. Without this seek it
    // would hand back 18192 instead of 5000.
    f.file.SetPosition(5000);

    uint8_t* bytes = nullptr;
    uint64_t count = 0;
    f.file.DisableMemoryBuffer(&bytes, &count);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(bytes[4999], 0x5a);
    // Once memory mode is off the buffer belongs to the caller.
    MP4Free(bytes);
    EXPECT_EQ(thrownMessage([&] { f.file.DisableMemoryBuffer(nullptr, nullptr); }),
              "assert failure: (m_memoryBuffer != 0)");
    EXPECT_TRUE(f.written().empty()); // nothing reached the stream
}

TEST(MP4FileIO, BitsMostSignificantFirst)
{
    Fixture f(Bytes{0xA5, 0x80});
    // 0xA5 is 101 00101 in binary, so the top three bits and the lower five both give 5.
    EXPECT_EQ(f.file.ReadBits(3), 5u);
    EXPECT_EQ(f.file.ReadBits(5), 5u);
    // The position counts whole bytes fetched, not bits consumed.
    EXPECT_EQ(f.pos(), 1u);
    EXPECT_EQ(f.file.ReadBits(1), 1u); // fetches the next byte
    EXPECT_EQ(f.pos(), 2u);
    EXPECT_EQ(thrownMessage([&] { f.file.ReadBits(0); }), "assert failure: (numBits > 0)");
    EXPECT_EQ(thrownMessage([&] { f.file.ReadBits(65); }), "assert failure: (numBits <= 64)");

    Fixture w;
    w.file.WriteBits(1, 1);
    w.file.WriteBits(0x7F, 7);
    EXPECT_EQ(w.written(), Bytes{0xFF});
    // The bits 101 stay pending until five more arrive.
    w.file.WriteBits(0x5, 3);
    EXPECT_EQ(w.written().size(), 1u); // no partial byte is flushed
    uint8_t b = 0;
    EXPECT_EQ(thrownMessage([&] { w.file.WriteBytes(&b, 1); }),
              "assert failure: (m_numWriteBits == 0 || m_numWriteBits >= 8)");
    // 101 followed by 11111 makes 10111111, which is 0xBF, and byte alignment is restored.
    w.file.WriteBits(0x1F, 5);
    EXPECT_EQ(w.written(), (Bytes{0xFF, 0xBF}));
    w.file.WriteBits(0x0123456789ABCDEFull, 64);
    EXPECT_EQ(hex(w.written()), "ff bf 01 23 45 67 89 ab cd ef");
}

TEST(MP4FileIO, ShortAndFailedTransfers)
{
    Fixture f(Bytes{1, 2, 3});
    uint8_t buf[4];
    EXPECT_EQ(thrownMessage([&] { f.file.ReadBytes(buf, 4); }), "not enough bytes, reached end-of-file");
    EXPECT_EQ(f.pos(), 3u); // a short read advances by what was read
    EXPECT_EQ(thrownMessage([&] { f.file.CheckReadable(1); }), "not enough bytes, reached end-of-file");

    f.stream.failWrites = true;
    std::string m = thrownMessage([&] { f.file.WriteBytes(buf, 2); });
    // The text after the prefix depends on errno, so the check is just that the message starts
    // this way.
    EXPECT_EQ(m.rfind("write failed: errno: ", 0), 0u) << m;
    EXPECT_EQ(f.pos(), 3u);

    // An MP4File that was not opened refuses these calls by assertion instead of returning
    // defaults.
    MP4File none;
    EXPECT_EQ(thrownMessage([&] { none.GetPosition(); }), "assert failure: (file)");
    EXPECT_EQ(thrownMessage([&] { none.WriteBytes(buf, 1); }), "assert failure: (file)");
    EXPECT_EQ(thrownMessage([&] { none.GetSize(); }), "assert failure: (file)");
    EXPECT_EQ(thrownMessage([&] { none.GetFilename(); }), "assert failure: (m_file)");
}

TEST(MP4FileIO, CallbacksProvider)
{
    MemoryStream s;
    s.failSize = true;
    MP4File f;
    // The failed open still leaves a File object behind, so the second Open on the same MP4File
    // hits the assertion.
    EXPECT_EQ(thrownMessage([&] { f.Open("x.m4a", 1, &MemoryStream::callbacks(), &s); }),
              "open(<callbacks>) failed");
    EXPECT_FALSE(f.GetRealFile()->isOpen());
    EXPECT_EQ(thrownMessage([&] { f.Open("x.m4a", 1, &MemoryStream::callbacks(), &s); }),
              "assert failure: (!m_file)");

    MemoryStream t;
    t.data = {1, 2, 3, 4, 5};
    // Starting away from 0 makes the rewind done by open() visible.
    t.pos = 4;
    mp4kit::platform::io::File file("", 2, new mp4kit::platform::io::CallbacksFileProvider(MemoryStream::callbacks(false), &t));
    mp4kit::platform::io::File::Size n = 0;
    EXPECT_TRUE(file.read(nullptr, 1, n)); // not open yet
    ASSERT_FALSE(file.open());
    EXPECT_EQ(t.pos, 0); // opening rewinds the caller's stream
    EXPECT_EQ(file.size(), 5);
    EXPECT_TRUE(file.truncate(2)); // no truncate callback
    EXPECT_TRUE(file.open());      // already open
    // Three bytes written at 4 replace the old 5 and add two more, which takes the size from 5 to
    // 7.
    ASSERT_FALSE(file.seek(4));
    uint8_t out[3] = {7, 8, 9};
    ASSERT_FALSE(file.write(out, 3, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(file.size(), 7); // grows with writes past the end
    ASSERT_FALSE(file.seek(0));
    ASSERT_FALSE(file.write(out, 1, n));
    EXPECT_EQ(file.size(), 7); // and never shrinks by writing
    // Closing a second time is not an error.
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(t.data, (Bytes{7, 2, 3, 4, 7, 8, 9}));
}

TEST(MP4FileIO, StandardProviderByName)
{
    namespace fs = std::filesystem;
    fs::path path = uniqueTempPath("mp4kit_standard_provider");
    {
        MP4File f;
        f.Open(path.string().c_str(), 3);
        EXPECT_STREQ(f.GetFilename(), path.string().c_str());
        const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
        f.WriteBytes(bytes, 6);
        EXPECT_EQ(f.GetSize(), 6u);
        EXPECT_FALSE(f.GetRealFile()->truncate(4));
        // The size follows a truncation made directly on the underlying File.
        EXPECT_EQ(f.GetSize(), 4u);
    }
    // The MP4File has gone out of scope here, so the size on disk is final.
    EXPECT_EQ(fs::file_size(path), 4u);
    {
        MP4File f;
        f.Open(path.string().c_str(), 1);
        EXPECT_EQ(f.GetSize(), 4u);
        f.SetPosition(2);
        uint8_t b[2];
        f.ReadBytes(b, 2);
        EXPECT_EQ(b[1], 4);
    }
    // With the file gone, the same path now serves the failure cases.
    fs::remove(path);
    MP4File missing;
    ScopedVerbosity quiet(MP4_LOG_NONE);
    EXPECT_EQ(thrownMessage([&] { missing.Open(path.string().c_str(), 1); }), "open(" + path.string() + ") failed");
    mp4kit::platform::io::File::Size size = 0;
    EXPECT_TRUE(mp4kit::platform::io::getFileSize(path.string(), size));
}
