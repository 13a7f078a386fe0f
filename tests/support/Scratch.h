// Scratch space for tests: a folder of its own per test, and unique file names in the
// temporary folder.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder, named after the running test, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A path in the temporary folder (std::filesystem::temp_directory_path) that no other test process uses:
// "<tmp>/lorv-<pid>-<name>". The caller removes the file.
std::string tempPath(const std::string& name);

} // namespace testsupport
