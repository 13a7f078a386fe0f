// Runs the built program in a scratch folder and captures its exit code and both streams.
#pragma once

#include "tests/support/Files.h"
#include "tests/support/Scratch.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace programrun {

namespace fs = std::filesystem;

using testsupport::haveTool;
using testsupport::lorv;
using testsupport::quote;
using testsupport::Result;
using testsupport::runLorv;
using testsupport::runShell;
using testsupport::ScratchDir;

inline std::string readFile(const fs::path& path)
{
    return testsupport::readText(path.string());
}

} // namespace programrun
