// File-system layer: native path names, opening with share modes, anonymous temporary files and
// descriptor I/O. Paths here are native byte strings; the program converts its wide names with
// nativePath()/widePath(). Failures return null / -1 with errno set (the callers build the texts).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

// Error code (above the errno range) reported when a share mode refuses an open.
constexpr int kErrorSharingViolation = 0x10020;

// Wide name -> native bytes and back; bytes that are not UTF-8 travel as U+DC80 + byte.
std::string nativePath(const std::wstring& path);
std::wstring widePath(const std::string& path);

// The absolute, lexically normalised form of path (relative names are taken from the current
// directory; no symbolic links are resolved). Returns false with errno set on failure.
bool absolutePath(const std::string& path, std::string& result);

// Opens path with a C stdio mode ("r", "rb", "w", "wb", "a", "r+", "w+b", ...; 'b', 't' and 'N'
// are accepted and ignored). Read-only modes share the file with other readers; every other mode
// shares nothing. Sharing is enforced between every open of this process (and cooperating
// processes) through non-blocking file locks, plus an identity check against the files this
// process holds open, so an open for writing never truncates a file that is open elsewhere.
// "w" modes truncate only after the lock is held. Returns null with errno set; a refused share
// sets errno to kErrorSharingViolation. The wait for the other end of a named pipe ends with
// EINTR when a stop is requested.
//
// The only signal handlers of the program are those of the stop signals, which do not restart
// the calls they interrupt, so EINTR means a stop request: stdio calls on the streams simply fail
// with it, and the loops here retry only while no stop has been requested.
FILE* openShared(const std::string& path, const char* mode);

// A new anonymous file, open for reading and writing, that disappears when closed (or when the
// process dies). dir is the folder to create it in; prefix names it where a name is needed.
// On failure returns null with errno set and failedName set to the name that failed.
FILE* openTemporary(const std::string& dir, const std::string& prefix, std::string& failedName);

// Takes ownership of an open stream: the pointer closes it. A stream on a disk file that is
// written or read in long runs first gets a buffer of 256 KiB, owned by the pointer as well,
// in place of the C library's one block: a pass over the file then makes a system call per
// 256 KiB instead of per 4 KiB. Other streams keep their buffer. Null gives null.
std::shared_ptr<FILE> shareBulkStream(FILE* fp);

// The folder for temporary files: TMP, then TMPDIR, then /tmp (the first that names a directory).
std::string temporaryDirectory();

int fileDescriptor(FILE* fp);
bool isDescriptorOpen(int fd);
// True when fd refers to a regular file (it can seek and has a length).
bool isDiskFile(int fd);
// Size in bytes of the regular file behind fd; -1 when it has no length (pipe, device, error).
int64_t fileLength(int fd);
// read() that retries on EINTR until a stop has been requested (platform/StopRequest.h); returns
// the bytes read, 0 at end or when a stop request interrupted the wait, -1 on error.
int64_t readDescriptor(int fd, void* buffer, size_t size);
// lseek() with 64-bit offsets; whence is SEEK_SET, SEEK_CUR or SEEK_END. -1 on error.
int64_t seekDescriptor(int fd, int64_t offset, int whence);
// ftruncate() of the stream's file to size bytes (after flushing it). false on error.
bool truncateFile(FILE* fp, int64_t size);

// The current process id.
int processId();

} // namespace platform
