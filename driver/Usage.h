#pragma once
// The version line and the usage text, and printing them to standard output.

#include <string>

std::wstring usageText();
void printUsage();
