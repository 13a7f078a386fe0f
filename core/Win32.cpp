/*
 * Opens files by full path, turns error codes into exceptions and moves bytes through raw
 * descriptors, leaving the system-specific work to the platform functions. The named opens all end
 * in openByFullPath, so a failure takes one route: errno goes to throwError, which builds the
 * message and throws. The util half works on descriptors and hands read failures back as return
 * values, with throwCrtError there for callers that want an exception.
 */
#include "core/Win32.h"

#include "core/StringUtils.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace win32 {

namespace {

std::string narrowMode(const wchar_t* mode)
{
    // A null mode gives an empty string, and characters outside ASCII become '?'.
    std::string m;
    for (const wchar_t* p = mode; p && *p; ++p)
        m.push_back(char(*p < 0x80 ? *p : '?'));
    return m;
}

[[noreturn]] void throwOpenError(const std::wstring& fullPath, int err)
{
    throwError(fullPath, uint32_t(err));
}

FILE* openByFullPath(const std::wstring& fullPath, const wchar_t* mode)
{
    FILE* fp = platform::openShared(platform::nativePath(fullPath), narrowMode(mode).c_str());
    if (!fp)
        throwOpenError(fullPath, errno);
    return fp;
}

} // namespace

std::wstring fullPathName(const std::wstring& path)
{
    std::string full;
    if (!platform::absolutePath(platform::nativePath(path), full))
        throwError(path, uint32_t(errno));
    return platform::widePath(full);
}

std::wstring prefixedFullPath(const wchar_t* path)
{
    return fullPathName(path ? path : L"");
}

std::shared_ptr<FILE> fopen(const std::wstring& path, const wchar_t* mode)
{
    if (path == L"-") {
        // An 'r' anywhere in the mode selects stdin; "w" or "a" gives stdout.
        bool reading = narrowMode(mode).find('r') != std::string::npos;
        // The empty deleter keeps the process's standard streams open when the last owner lets go.
        return std::shared_ptr<FILE>(reading ? stdin : stdout, [](FILE*) {});
    }
    return std::shared_ptr<FILE>(openByFullPath(prefixedFullPath(path.c_str()), mode),
                                 [](FILE* fp) { std::fclose(fp); });
}

FILE* wfsopen(const wchar_t* path, const wchar_t* mode)
{
    return openByFullPath(fullPathName(path ? path : L""), mode);
}

void throwError(const std::wstring& context, uint32_t code)
{
    std::string text = platform::systemErrorText(code);
    std::string message;
    if (!text.empty()) {
        std::string oneLine;
        for (char c : text)
            if (c != '\r' && c != '\n')
                oneLine.push_back(c);
        message = util::wideToUtf8(context) + ": " + oneLine;
    } else if (code > 65023) {
        // Large codes are readable only in hex: 0x80004005 gives "80004005: context", while 5
        // gives "5: context".
        message = util::format("%08x: ", code) + util::wideToUtf8(context);
    } else {
        message = util::format("%d: ", int(code)) + util::wideToUtf8(context);
    }
    throw std::runtime_error(message);
}

void throwErrorUtf8(const std::string& context, uint32_t code)
{
    throwError(util::utf8ToWideLenient(context), code);
}

FILE* tmpfile(const wchar_t* prefix)
{
    std::string name = util::format("%ls.%d.", prefix ? prefix : L"", platform::processId());
    std::string failedName;
    FILE* fp = platform::openTemporary(platform::temporaryDirectory(), name, failedName);
    if (!fp) {
        // With no file name to report, the message names the failing call instead. throwCrtError
        // does not return, so the line after it always has a name.
        if (failedName.empty())
            util::throwCrtError("win32::tmpfile: _fdopen()");
        throwError(platform::widePath(failedName), uint32_t(errno));
    }
    return fp;
}

bool isDiskFile(int fd)
{
    return platform::isDiskFile(fd);
}

} // namespace win32

namespace util {

void throwCrtError(const std::string& context)
{
    std::string message = context;
    // errno is copied before the appends and the text lookup, which could change it.
    int err = errno;
    message += ": ";
    message += platform::crtErrorText(err);
    throw std::runtime_error(message);
}

int fileDescriptor(FILE* fp)
{
    return platform::fileDescriptor(fp);
}

int64_t readFully(int fd, void* buffer, size_t size)
{
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    // One read may return less than asked, as pipes often do, so the loop continues until the
    // buffer is full.
    while (done < size) {
        int64_t n = platform::readDescriptor(fd, p + done, size - done);
        // An error after some data is returned as a short count, so those bytes are not lost; -1
        // means nothing was read.
        if (n < 0)
            return done ? int64_t(done) : -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return int64_t(done);
}

int64_t readSome(int fd, void* buffer, size_t size)
{
    return platform::readDescriptor(fd, buffer, size);
}

int64_t seekDescriptor(int fd, int64_t offset, int whence)
{
    return platform::seekDescriptor(fd, offset, whence);
}

int64_t fileLength(int fd)
{
    return platform::fileLength(fd);
}

uint64_t skipFrames(int fd, uint64_t frames, uint32_t bytesPerFrame)
{
    // Caps the product instead of letting it wrap: at 4 bytes per frame, any count above 2^62 - 1
    // becomes the largest value and the skip runs to the end. bytesPerFrame must not be 0.
    uint64_t bytes = frames > std::numeric_limits<uint64_t>::max() / bytesPerFrame
                         ? std::numeric_limits<uint64_t>::max()
                         : frames * bytesPerFrame;
    uint8_t scratch[4096];
    uint64_t done = 0;
    while (done < bytes) {
        size_t chunk = size_t(std::min<uint64_t>(bytes - done, sizeof scratch));
        int64_t got = readFully(fd, scratch, chunk);
        if (got <= 0)
            break;
        done += uint64_t(got);
        // readFully fills the chunk unless the stream ended or failed, so a short one ends the
        // skip.
        if (size_t(got) < chunk)
            break;
    }
    // Rounds down: 10 bytes skipped at 4 bytes per frame count as 2 frames.
    return done / bytesPerFrame;
}

} // namespace util
