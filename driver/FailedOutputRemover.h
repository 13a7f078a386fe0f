#pragma once
// Removes the output of an encode or decode that fails once the output has been opened: a
// half-written file would look like a finished one (an M4A header describes audio that was never
// written, a WAV header promises more audio than the file holds). An interrupted run finishes
// normally and keeps its output. Only regular files are removed, never a device or a pipe the
// output was sent to.

#include <string>

class FailedOutputRemover {
public:
    FailedOutputRemover() = default;
    FailedOutputRemover(const FailedOutputRemover&) = delete;
    FailedOutputRemover& operator=(const FailedOutputRemover&) = delete;
    // Removes the watched output unless keep() was called.
    ~FailedOutputRemover();
    // Called once the output has been opened (and truncated) by this run; "-" is never removed.
    void watch(const std::wstring& outputName);
    // The output is finished: it stays.
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};
