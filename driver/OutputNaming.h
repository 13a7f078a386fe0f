#pragma once
// Output file names and the bitrate statistics file.

#include <cstdio>
#include <string>
#include <vector>

#include "core/InputTrack.h"
#include "core/Options.h"

// The output name for a track named name: -o as given, else the name's file part with the
// output extension in the -d folder (or "."). A name that would be one of the inputs (this
// track's, or any name in otherInputs) gets "_" before its extension, as often as needed.
// With keepFolders (a name made from a template) the name's folders are kept below the output
// folder; empty, "." and ".." folders are left out, so the output never lands outside it.
// Throws std::runtime_error when -o names one of those inputs, or the output is the log file.
std::wstring getOutputFileName(const std::wstring& name, const Options& options,
                               const std::vector<std::wstring>& otherInputs = {}, bool keepFolders = false);

// Throws std::runtime_error when the --log file is one of the inputs, the -o output or another
// file the command line names (chapters, artwork, tag files, matrix, gain logs), before the log
// file is opened (and truncated). getOutputFileName refuses an output that is the log.
void checkLogFileName(const Options& options, const std::vector<std::wstring>& inputs);

// Once the inputs are open: throws std::runtime_error when the --log file is a file they read
// (the audio a cuesheet names, say) or the output of one of the tracks.
void checkLogFileAgainstTracks(const Options& options, const std::vector<InputTrack>& tracks,
                               const std::vector<std::wstring>& inputNames);

// True when both names lead to one file (links and spellings followed); "-" is never a file.
bool namesSameFile(const std::wstring& a, const std::wstring& b);

// True when name is an existing pipe, device or socket. An M4A output is written with seeks and
// opened twice, which such a file cannot take (and opening a named pipe blocks until a reader
// comes). A folder is not counted: it fails when opened.
bool namesNonRegularFile(const std::wstring& name);

// The output extension for the options (".m4a", ".aac", ".caf", ".wav" or none).
std::wstring outputExtension(const Options& options);

// The statistics file of an output: its name without the extension, then ".stat.txt".
std::wstring statFileName(const std::wstring& outputName);

// One bitrate line, "%g\n". Write errors are ignored.
void writeStatLine(FILE* file, double bitrate);
