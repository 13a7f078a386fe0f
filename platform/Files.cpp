#include "platform/Files.h"

#include "platform/StopRequest.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string nativePath(const std::wstring& path)
{
    std::string out;
    utf8::encode(path.data(), path.size(), out, true);
    return out;
}

std::wstring widePath(const std::string& path)
{
    std::wstring out;
    utf8::decode(path.data(), path.size(), out, utf8::Invalid::EscapeBytes);
    return out;
}

bool absolutePath(const std::string& path, std::string& result)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string full;
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        while (!getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE)
                return false;
            cwd.resize(cwd.size() * 2);
        }
        full = cwd.data();
        full += '/';
    }
    full += path;

    // Lexical normalisation: collapse "//", drop ".", let ".." remove the previous component.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos)
            next = full.size();
        std::string part = full.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = next + 1;
    }
    result.clear();
    for (const auto& part : parts) {
        result += '/';
        result += part;
    }
    // push_back, not assignment from a string literal: GCC 12's optimiser reports a false
    // -Wrestrict overlap for the latter in release builds.
    if (result.empty())
        result.push_back('/');
    else if (full.back() == '/')
        result += '/';
    return true;
}

namespace {

// Files this process holds open through openShared, as (descriptor, device, inode). An entry is
// live while the descriptor still refers to the same file; stale entries are dropped lazily.
struct OpenFile {
    int fd;
    dev_t dev;
    ino_t ino;
    bool writer;
};

std::mutex g_openFilesMutex;
std::vector<OpenFile> g_openFiles;

bool stillOpen(const OpenFile& f)
{
    struct stat st;
    return fstat(f.fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
}

// Another live open of the same file conflicts: any open when we write, a writer when we read.
bool conflictsWithOpenFile(const struct stat& st, int selfFd, bool writer)
{
    bool conflict = false;
    std::vector<OpenFile> live;
    for (const auto& f : g_openFiles) {
        if (f.fd == selfFd || !stillOpen(f))
            continue;
        live.push_back(f);
        if (f.dev == st.st_dev && f.ino == st.st_ino && (writer || f.writer))
            conflict = true;
    }
    g_openFiles.swap(live);
    return conflict;
}

struct ModeFlags {
    int flags = 0;
    bool readOnly = false;
    bool truncate = false;
    bool valid = false;
};

ModeFlags parseMode(const char* mode)
{
    ModeFlags m;
    if (!mode || !*mode)
        return m;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        m.flags = plus ? O_RDWR : O_RDONLY;
        m.readOnly = !plus;
        break;
    case 'w':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
        m.truncate = true;
        break;
    case 'a':
        m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return m;
    }
    if (std::strchr(mode, 'x'))
        m.flags |= O_EXCL;
    m.flags |= O_CLOEXEC;
    m.valid = true;
    return m;
}

// fdopen() mode for the descriptor's access (without 'w', which must not truncate again).
const char* streamMode(const ModeFlags& m, const char* mode)
{
    if (mode[0] == 'a')
        return (m.flags & O_RDWR) ? "a+" : "a";
    if (m.readOnly)
        return "r";
    return (m.flags & O_RDWR) ? "r+" : "w";
}

} // namespace

FILE* openShared(const std::string& path, const char* mode)
{
    ModeFlags m = parseMode(mode);
    if (!m.valid) {
        errno = EINVAL;
        return nullptr;
    }
    // Opening a named pipe waits for its other end: a stop request ends the wait (EINTR).
    int fd;
    do
        fd = ::open(path.c_str(), m.flags, 0666);
    while (fd < 0 && errno == EINTR && !stopRequested());
    if (fd < 0)
        return nullptr;

    auto fail = [fd](int err) -> FILE* {
        ::close(fd);
        errno = err;
        return nullptr;
    };

    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(errno);
    // Locks only make sense on regular files; devices and pipes are shared as the system does.
    bool lockable = S_ISREG(st.st_mode);
    std::unique_lock<std::mutex> registry(g_openFilesMutex);
    if (lockable) {
        if (conflictsWithOpenFile(st, fd, !m.readOnly))
            return fail(kErrorSharingViolation);
        if (flock(fd, (m.readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
            return fail(errno == EWOULDBLOCK ? kErrorSharingViolation : errno);
        if (m.truncate && ftruncate(fd, 0) != 0)
            return fail(errno);
    }
    FILE* fp = fdopen(fd, streamMode(m, mode));
    if (!fp)
        return fail(errno);
    if (lockable)
        g_openFiles.push_back({fd, st.st_dev, st.st_ino, !m.readOnly});
    return fp;
}

std::string temporaryDirectory()
{
    for (const char* var : {"TMP", "TMPDIR"}) {
        const char* dir = std::getenv(var);
        struct stat st;
        if (dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
            return dir;
    }
    return "/tmp";
}

FILE* openTemporary(const std::string& dir, const std::string& prefix, std::string& failedName)
{
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without anonymous files: a unique name, removed right away.
        std::string name = dir;
        if (name.empty() || name.back() != '/')
            name += '/';
        name += prefix;
        std::string pattern = name + "XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        fd = mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0) {
            failedName = name;
            return nullptr;
        }
        unlink(buffer.data());
    }
    FILE* fp = fdopen(fd, "w+");
    if (!fp) {
        int err = errno;
        ::close(fd);
        errno = err;
        failedName.clear();
    }
    return fp;
}

std::shared_ptr<FILE> shareBulkStream(FILE* fp)
{
    constexpr size_t kBulkStreamBuffer = 256 * 1024;
    if (!fp)
        return nullptr;
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) {
        std::shared_ptr<char[]> buffer(new (std::nothrow) char[kBulkStreamBuffer]);
        // The buffer must be set before the first access; on failure the default stays.
        if (buffer && std::setvbuf(fp, buffer.get(), _IOFBF, kBulkStreamBuffer) == 0)
            return std::shared_ptr<FILE>(fp, [buffer](FILE* f) { std::fclose(f); });
    }
    return std::shared_ptr<FILE>(fp, std::fclose);
}

int fileDescriptor(FILE* fp)
{
    return fileno(fp);
}

bool isDescriptorOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

bool isDiskFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t fileLength(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ESPIPE;
        return -1;
    }
    return int64_t(st.st_size);
}

int64_t readDescriptor(int fd, void* buffer, size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR && !stopRequested());
    // A stop request ends the wait on a stalled producer: the input ends there, and the output
    // made of it so far is finished as after any stop.
    if (n < 0 && errno == EINTR)
        return 0;
    return n;
}

int64_t seekDescriptor(int fd, int64_t offset, int whence)
{
    return int64_t(::lseek(fd, off_t(offset), whence));
}

bool truncateFile(FILE* fp, int64_t size)
{
    if (std::fflush(fp) != 0)
        return false;
    return ftruncate(fileno(fp), off_t(size)) == 0;
}

int processId()
{
    return int(getpid());
}

} // namespace platform
