// The program's entry point: process set-up, option parsing, the toolbox, the banner, the two
// listings, and the outer error handler around the batch.
#pragma once

#include <exception>
#include <string>
#include <vector>

// The whole run; returns the exit code (0 done, 1 options rejected, 2 an error reached the top).
int lorvMain(int argc, char** argv);

// An exception's text for "WARNING: %s\n" and "ERROR: %s\n". Never throws: bytes that are not
// UTF-8 (file names) are shown as replacement characters.
std::wstring exceptionText(const std::exception& e);

// The folders searched for run-time libraries, first folder first: the toolbox folder beside
// the program, then the InstallDir values of the registry (the later key first).
std::vector<std::string> toolboxSearchFolders();

// Loads the toolbox for the run and registers its HE-AAC encoder when it exports one. Returns
// the toolbox's file version ("a.b.c.d", empty when its version blob has no signature). Throws
// when the library is missing or has no version blob. The library stays loaded for the process.
std::string loadToolbox();
