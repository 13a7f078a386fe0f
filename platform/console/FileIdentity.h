#pragma once
// Which file a name refers to, so that two different spellings of one file (relative and
// absolute names, "..", links) are recognised as the same file.

#include <cstdint>
#include <optional>
#include <string>

namespace sys {

struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a native path names (links followed); nothing when it does not
// exist or cannot be examined. The file is not opened, so a named pipe never blocks here.
std::optional<FileIdentity> fileIdentity(const std::string& nativePath);

// True when one of this process's open descriptors, other than standard output and standard
// error, refers to the file: an input that is being read.
bool isOpenInThisProcess(const FileIdentity& file);

}  // namespace sys
