// Cuesheets: the tracks of a disc image, parsed from the sheet's text, checked, and built into
// one source per track over the audio files the sheet names. Times are CD frames (1/75 s).
#pragma once

#include "core/ISource.h"
#include "core/InputTrack.h"
#include "core/Options.h"

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

// The file name of a piece of silence (PREGAP, POSTGAP); such pieces produce no audio.
inline const wchar_t kCueGapFile[] = L"__GAP__";
// The index of a piece opened by the next track's INDEX 00 or PREGAP, and of a POSTGAP piece.
constexpr uint32_t kCuePregapIndex = 0x7FFFFFFF;
constexpr uint32_t kCuePostgapIndex = 0x7FFFFFFE;
// The end of a piece that runs to the end of its file.
constexpr uint32_t kCueToEndOfFile = 0xFFFFFFFF;

struct CueSegment {
    std::wstring file;
    uint32_t index;
    uint32_t begin;
    uint32_t end; // exclusive
};

class CueSheet;

struct CueTrack {
    CueSheet* sheet;
    uint32_t number; // 0 for the hidden audio in front of track 1
    std::vector<CueSegment> segments;
    std::map<std::wstring, std::wstring> meta;

    // Appends s, or extends the last piece when s continues it in the same file. Throws when
    // the indices do not ascend.
    void addSegment(const CueSegment& s);
};

class CueSheet {
public:
    using Tokens = std::vector<std::wstring>;

    // Reads the whole text, running each line through its command, then checks that every
    // track has an INDEX 01.
    void parse(std::wstreambuf* text);

    // One source per track selected by selection (empty: all), in sheet order. folder is the
    // cue file's folder, or for an embedded sheet the path of the input that carries it, from
    // which every piece is then cut.
    void loadTracks(std::vector<std::shared_ptr<ISeekableSource>>& sources, bool embedded,
                    const std::wstring& folder, const std::vector<uint32_t>& selection);

    uint32_t lineNumber = 0;
    std::wstring currentFile;
    std::vector<CueTrack> tracks;
    std::map<std::wstring, std::wstring> meta;

    void handleFile(const Tokens& args);
    void handleTrack(const Tokens& args);
    void handleIndex(const Tokens& args);
    void handlePostgap(const Tokens& args);
    void handlePregap(const Tokens& args);
    void handleRem(const Tokens& args);
    void handleMeta(const Tokens& args);

private:
    void executeLine(const Tokens& tokens);
    std::map<std::wstring, std::wstring>& currentMeta();
};

struct CueCommand {
    const wchar_t* name;
    void (CueSheet::*handler)(const CueSheet::Tokens&);
    size_t tokenCount; // the command word included
};

extern const CueCommand kCueCommands[11];

// Throws "cuesheet: <message> at line <line>".
[[noreturn]] void throwCueError(uint32_t line, const std::string& message);

// Parses the sheet and appends one track per selected cue track, named from its tags with
// options.fname_format. Appends nothing when it throws.
void loadCueSheet(const Options& options, std::wstreambuf* text, bool embedded,
                  const std::wstring& path, std::vector<InputTrack>& tracks);
