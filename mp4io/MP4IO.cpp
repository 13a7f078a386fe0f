#include "mp4io/MP4IO.h"

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "mp4kit/mp4exception.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace mp4io {

namespace {
FILE* stream(void* handle) { return static_cast<FILE*>(handle); }
} // namespace

int64_t size(void* handle)
{
    FILE* fp = stream(handle);
    // Buffered bytes count: the library asks for the size while it is writing.
    if (std::fflush(fp) != 0)
        return -1;
    // The end of the descriptor, as seeking finds it: devices that accept writes have a length
    // (0) too; pipes have none.
    int fd = util::fileDescriptor(fp);
    int64_t here = util::seekDescriptor(fd, 0, SEEK_CUR);
    if (here < 0)
        return -1;
    int64_t end = util::seekDescriptor(fd, 0, SEEK_END);
    if (util::seekDescriptor(fd, here, SEEK_SET) < 0)
        return -1;
    return end;
}

int seek(void* handle, int64_t pos)
{
    // The library seeks before every sample it reads, mostly to where the stream already is;
    // the C library would drop its buffer and make a system call each time.
    FILE* fp = stream(handle);
    if (ftello(fp) == off_t(pos))
        return 0;
    return fseeko(fp, off_t(pos), SEEK_SET) < 0 ? 1 : 0;
}

// Counts are full 64-bit sizes: nothing is cut at 4 GiB.
int read(void* handle, void* buffer, int64_t size, int64_t* nin)
{
    FILE* fp = stream(handle);
    *nin = size > 0 ? int64_t(std::fread(buffer, 1, size_t(size), fp)) : 0;
    return std::ferror(fp);
}

int write(void* handle, const void* buffer, int64_t size, int64_t* nout)
{
    FILE* fp = stream(handle);
    *nout = size > 0 ? int64_t(std::fwrite(buffer, 1, size_t(size), fp)) : 0;
    return std::ferror(fp);
}

int truncate(void* handle, int64_t size)
{
    // The full 64-bit size: files of 4 GiB and more stay intact.
    return platform::truncateFile(stream(handle), size) ? 0 : 1;
}

const MP4IOCallbacks kFileCallbacks = {size, seek, read, write, truncate};

const MP4IOCallbacks* fileCallbacks()
{
    static const MP4IOCallbacks table = kFileCallbacks;
    return &table;
}

} // namespace mp4io

namespace util {

void rethrowMP4Exception(mp4kit::impl::Exception* e)
{
    std::unique_ptr<mp4kit::impl::Exception> owned(e);
    std::string text = util::format("libmp4kit: %s", owned ? owned->msg().c_str() : "unknown error");
    // A failed read, write, seek or allocation carries the system's error number, which alone
    // tells the user little; ERANGE and EACCES are the library's own codes for bound and
    // read-only errors and have no system text that fits.
    if (auto platformError = dynamic_cast<mp4kit::impl::PlatformException*>(owned.get())) {
        int code = platformError->getErrno();
        std::string systemText = code == ERANGE || code == EACCES ? "" : platform::systemErrorText(unsigned(code));
        if (!systemText.empty())
            text += " (" + systemText + ")";
    }
    throw std::runtime_error(text);
}

} // namespace util
