// Files by name, temporary files, descriptor I/O and error texts of failed system and C runtime
// calls. Paths are wide strings; every file opened by name is opened by its full path. Read-only
// opens let others read but not write; every other open shares nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace win32 {

// "-" gives standard input (mode with 'r') or standard output, never closed by the handle.
// Any other path is opened by its full path; failure throws with the full path as context.
std::shared_ptr<FILE> fopen(const std::wstring& path, const wchar_t* mode);
// The same opening rules without the "-" rule; the caller closes the stream with fclose.
FILE* wfsopen(const wchar_t* path, const wchar_t* mode);

std::wstring fullPathName(const std::wstring& path);
// The full path in the form used to open files (on this system the same as fullPathName).
std::wstring prefixedFullPath(const wchar_t* path);

// Throws std::runtime_error "context: system text" (line breaks removed), or, when the system
// has no text for code, "%08x: %s" (code above 65023) or "%d: %s" (code, context).
[[noreturn]] void throwError(const std::wstring& context, uint32_t code);
[[noreturn]] void throwErrorUtf8(const std::string& context, uint32_t code);

// An anonymous temporary file, open for reading and writing, in the folder named by TMP
// (else TMPDIR, else /tmp); it disappears when closed. The caller closes it with fclose.
FILE* tmpfile(const wchar_t* prefix);

// True when the descriptor refers to a disk file (seekable, with a length).
bool isDiskFile(int fd);

} // namespace win32

namespace util {

// Throws std::runtime_error context + ": " + the C runtime's text for errno.
[[noreturn]] void throwCrtError(const std::string& context);

// Descriptor helpers for readers that bypass stdio buffering.
int fileDescriptor(FILE* fp);
// Reads until size bytes or the end; retries interrupted reads. Returns the bytes read, or -1.
int64_t readFully(int fd, void* buffer, size_t size);
// One read() (retrying interruptions): bytes read, 0 at the end, -1 on error.
int64_t readSome(int fd, void* buffer, size_t size);
// 64-bit lseek; whence SEEK_SET / SEEK_CUR / SEEK_END. -1 on error (errno set).
int64_t seekDescriptor(int fd, int64_t offset, int whence);
// Length of a disk file; -1 when the descriptor has none (pipe, device).
int64_t fileLength(int fd);
// Skips forward on a stream that cannot seek by reading and discarding up to frames frames of
// bytesPerFrame bytes each; stops early at the end or on an error. Returns the whole frames
// skipped.
uint64_t skipFrames(int fd, uint64_t frames, uint32_t bytesPerFrame);

} // namespace util
