/*
 * Remembers the path of an opened output and, when destroyed without keep(), deletes it if it is a
 * regular file, ignoring file-system errors.
 */
#include "driver/FailedOutputRemover.h"

#include "platform/Files.h"

#include <filesystem>

FailedOutputRemover::~FailedOutputRemover()
{
    if (m_path.empty() || m_kept)
        return;
    std::error_code error;
    if (std::filesystem::is_regular_file(m_path, error))
        std::filesystem::remove(m_path, error);
}

void FailedOutputRemover::watch(const std::wstring& outputName)
{
    if (outputName != L"-")
        m_path = platform::nativePath(outputName);
}
