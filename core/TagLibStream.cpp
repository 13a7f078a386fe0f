/*
 * Lets TagLib read through a file descriptor that is already open: reading, seeking and size
 * queries go to util's descriptor functions, and the modifying calls throw NotImplemented. The
 * read position belongs to the descriptor and not to the object, so whatever else uses the
 * descriptor moves it too. Constructing a stream first installs a process-wide listener that drops
 * TagLib's debug messages.
 */
#include "core/TagLibStream.h"

#include "core/Win32.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <taglib/tdebuglistener.h>

namespace TagLibX {

namespace {

class SilentListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

// TagLib's positions are longs; where long is 32 bits the library cannot address more.
constexpr bool kNarrowLong = sizeof(long) < 8;

} // namespace

void silenceTagLibDiagnostics()
{
    // The initializer of a function-local static runs once, even with concurrent callers. The
    // listener itself is static because TagLib keeps the pointer and may use it after this call.
    static SilentListener* listener = [] {
        static SilentListener l;
        TagLib::setDebugListener(&l);
        return &l;
    }();
    (void)listener;
}

FDIOStreamReader::FDIOStreamReader(int fd) : m_fd(fd)
{
    silenceTagLibDiagnostics();
}

FDIOStreamReader::~FDIOStreamReader() = default;

TagLib::FileName FDIOStreamReader::name() const
{
    // The stream knows only a descriptor, so TagLib gets a fixed name that does not identify the
    // file.
    return "Dummy";
}

TagLib::ByteVector FDIOStreamReader::readBlock(unsigned long length)
{
    // The count often comes from a size field of the file: never allocate more than the file can
    // still deliver. On a disk file that is known; otherwise the block grows as data arrives.
    int64_t size = util::fileLength(m_fd);
    int64_t pos = util::seekDescriptor(m_fd, 0, SEEK_CUR);
    // With 1000 bytes in the file and the position at 900, a request for 4096 shrinks to 100. A
    // position beyond the end gives 0 through the max, and the block comes back empty.
    if (size >= 0 && pos >= 0)
        length = (unsigned long)std::min<uint64_t>(length, uint64_t(std::max<int64_t>(0, size - pos)));
    length = std::min<unsigned long>(length, UINT_MAX); // the most a ByteVector holds

    constexpr unsigned long kStep = 1 << 20;
    TagLib::ByteVector block;
    unsigned long done = 0;
    while (done < length) {
        // A known size allows one read of the whole clamped length; otherwise the block grows by
        // at most 1 MiB per pass, so a false length costs one step of memory.
        unsigned long chunk = size >= 0 ? length - done : std::min(length - done, kStep);
        block.resize((unsigned int)(done + chunk));
        // data() is taken after the resize, which may have moved the storage.
        int64_t got = util::readFully(m_fd, block.data() + done, chunk);
        if (got <= 0)
            break;
        done += (unsigned long)got;
        if ((unsigned long)got < chunk)
            break;
    }
    // Cuts off the part that was allocated but not filled. End of file and a read error both show
    // up as a shorter block.
    block.resize((unsigned int)done);
    return block;
}

void FDIOStreamReader::writeBlock(const TagLib::ByteVector&)
{
    throw NotImplemented("writeBlock");
}

void FDIOStreamReader::insert(const TagLib::ByteVector&, unsigned long, unsigned long)
{
    throw NotImplemented("insert");
}

void FDIOStreamReader::removeBlock(unsigned long, unsigned long)
{
    throw NotImplemented("removeBlock");
}

void FDIOStreamReader::seek(long offset, Position p)
{
    // Offsets from the end are normally negative: -128 lands 128 bytes before the end.
    int whence = p == Beginning ? SEEK_SET : p == Current ? SEEK_CUR : SEEK_END;
    util::seekDescriptor(m_fd, int64_t(offset), whence);
}

long FDIOStreamReader::tell() const
{
    int64_t pos = util::seekDescriptor(m_fd, 0, SEEK_CUR);
    if ((kNarrowLong && pos >= (int64_t(1) << 32)) || pos > LONG_MAX)
        throw std::runtime_error("File position exceeded the limit of TagLib");
    return long(pos);
}

long FDIOStreamReader::length()
{
    int64_t size = util::fileLength(m_fd);
    if ((kNarrowLong && size >= (int64_t(1) << 32)) || size > LONG_MAX)
        throw std::runtime_error("File size exceeded the limit of TagLib");
    // A negative size means that the length is unknown, and TagLib then sees an empty file.
    return size < 0 ? 0 : long(size);
}

void FDIOStreamReader::truncate(long)
{
    throw NotImplemented("truncate");
}

} // namespace TagLibX
