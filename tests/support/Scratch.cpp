/*
 * Builds scratch paths from the process id, so test programs running side by side do not collide.
 */
#include "tests/support/Scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir()
{
    static std::atomic<unsigned> made{0};
    std::string name = "lorv-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    // There is no current test outside a running one, and the name then stays short.
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name += std::string("-") + info->test_suite_name() + "-" + info->name();
    // Slashes in parameterized test names would otherwise create nested folders.
    for (char& c : name)
        if (c == '/')
            c = '_';
    m_path = fs::temp_directory_path() / name;
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string tempPath(const std::string& name)
{
    return (fs::temp_directory_path() / ("lorv-" + std::to_string(::getpid()) + "-" + name)).string();
}

} // namespace testsupport
