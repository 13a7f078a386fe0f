#pragma once
// Output file names and the bitrate statistics file.

#include <cstdio>
#include <string>
#include <vector>

#include "core/Options.h"

// The output name for a track named name: -o as given, else the name's file part with the
// output extension in the -d folder (or "."). A name that would be one of the inputs (this
// track's, or any name in otherInputs) gets "_" before its extension, as often as needed.
// With keepFolders (a name made from a template) the name's folders are kept below the output
// folder; empty, "." and ".." folders are left out, so the output never lands outside it.
// Throws std::runtime_error when -o names one of those inputs.
std::wstring getOutputFileName(const std::wstring& name, const Options& options,
                               const std::vector<std::wstring>& otherInputs = {}, bool keepFolders = false);

// The output extension for the options (".m4a", ".aac", ".caf", ".wav" or none).
std::wstring outputExtension(const Options& options);

// The statistics file of an output: its name without the extension, then ".stat.txt".
std::wstring statFileName(const std::wstring& outputName);

// One bitrate line, "%g\n". Write errors are ignored.
void writeStatLine(FILE* file, double bitrate);
