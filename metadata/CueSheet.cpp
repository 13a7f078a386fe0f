#include "metadata/CueSheet.h"

#include "core/ITagParser.h"
#include "core/StringUtils.h"
#include "metadata/FileNameTemplate.h"

#include <stdexcept>

namespace {

constexpr wchar_t kDefaultNameFormat[] = L"${tracknumber}${title& }${title}";

// Unsigned decimal at the start of text, as "%u" reads it; refuses a sign and a value that
// does not fit 32 bits. pos is left after the digits.
bool readUnsigned(const std::wstring& text, size_t& pos, uint32_t& value)
{
    if (pos < text.size() && text[pos] == L'+')
        ++pos;
    uint64_t v = 0;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
        v = v * 10 + uint64_t(text[pos++] - L'0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    value = uint32_t(v);
    return pos > start;
}

// mm:ss:ff; text after the frames is ignored. With checkRange, ss must be below 60 and ff
// below 75. The result must fit 32 bits.
bool readTime(const std::wstring& text, bool checkRange, uint32_t& frames)
{
    size_t pos = 0;
    uint32_t mm, ss, ff;
    if (!readUnsigned(text, pos, mm) || pos >= text.size() || text[pos++] != L':')
        return false;
    if (!readUnsigned(text, pos, ss) || pos >= text.size() || text[pos++] != L':')
        return false;
    if (!readUnsigned(text, pos, ff))
        return false;
    if (checkRange && (ss > 59 || ff > 74))
        return false;
    uint64_t t = uint64_t(mm) * 4500 + uint64_t(ss) * 75 + ff;
    if (t > 0xFFFFFFFFu)
        return false;
    frames = uint32_t(t);
    return true;
}

bool isGap(const CueSegment& s)
{
    return s.file == kCueGapFile;
}

// The sheet's text split into lines of tokens.
class CueTokenizer {
public:
    explicit CueTokenizer(std::wstreambuf* text) : m_text(text) {}

    // Reads the next line into tokens. False when the text ended; the last line may still hold
    // tokens then. line is the 1-based number of the line read.
    bool nextLine(std::vector<std::wstring>& tokens, uint32_t& line)
    {
        tokens.clear();
        line = m_line;
        std::wstring token;
        auto flush = [&] {
            if (!token.empty())
                tokens.push_back(std::move(token));
            token.clear();
        };
        for (;;) {
            wint_t c = next();
            if (c == WEOF) {
                flush();
                return false;
            }
            if (c == L'\n') {
                flush();
                ++m_line;
                return true;
            }
            if (c == L' ' || c == L'\t' || c == L'\r') {
                flush();
            } else if (c == L'"') {
                if (!readQuoted(token)) {
                    flush();
                    return false;
                }
            } else {
                token.push_back(wchar_t(c));
            }
        }
    }

private:
    // A NUL ends the text like its end does.
    wint_t next()
    {
        if (m_ended)
            return WEOF;
        std::wstreambuf::int_type c = m_text->sbumpc();
        if (c == std::wstreambuf::traits_type::eof() || c == 0) {
            m_ended = true;
            return WEOF;
        }
        return wint_t(c);
    }

    wint_t peek()
    {
        if (m_ended)
            return WEOF;
        std::wstreambuf::int_type c = m_text->sgetc();
        if (c == std::wstreambuf::traits_type::eof() || c == 0)
            return WEOF;
        return wint_t(c);
    }

    // Appends a quoted part (after its opening quote) to token; false when the text ended.
    bool readQuoted(std::wstring& token)
    {
        for (;;) {
            wint_t c = next();
            if (c == WEOF)
                return false;
            if (c == L'\n')
                throw std::runtime_error(util::format("cuesheet: runaway string at line %u", m_line));
            if (c == L'"') {
                if (peek() != L'"')
                    return true;
                next();
            }
            token.push_back(wchar_t(c));
        }
    }

    std::wstreambuf* m_text;
    uint32_t m_line = 1;
    bool m_ended = false;
};

} // namespace

const CueCommand kCueCommands[11] = {
    {L"FILE", &CueSheet::handleFile, 3},
    {L"TRACK", &CueSheet::handleTrack, 3},
    {L"INDEX", &CueSheet::handleIndex, 3},
    {L"POSTGAP", &CueSheet::handlePostgap, 2},
    {L"PREGAP", &CueSheet::handlePregap, 2},
    {L"REM", &CueSheet::handleRem, 3},
    {L"CATALOG", &CueSheet::handleMeta, 2},
    {L"ISRC", &CueSheet::handleMeta, 2},
    {L"PERFORMER", &CueSheet::handleMeta, 2},
    {L"SONGWRITER", &CueSheet::handleMeta, 2},
    {L"TITLE", &CueSheet::handleMeta, 2},
};

void throwCueError(uint32_t line, const std::string& message)
{
    throw std::runtime_error(util::format("cuesheet: %s at line %u", message.c_str(), line));
}

void CueTrack::addSegment(const CueSegment& s)
{
    if (!segments.empty()) {
        CueSegment& last = segments.back();
        if (last.index >= s.index) {
            if (last.index == kCuePregapIndex)
                throw std::runtime_error(util::format(
                    "cuesheet: conflicting use of INDEX00 or PREGAP found on track %u-%u", number,
                    number + 1));
            throw std::runtime_error(
                util::format("cuesheet: INDEX must be in strictly ascending order: track %u", number));
        }
        if (last.file == s.file && last.end == s.begin) {
            last.end = s.end;
            return;
        }
    }
    segments.push_back(s);
}

std::map<std::wstring, std::wstring>& CueSheet::currentMeta()
{
    return tracks.empty() ? meta : tracks.back().meta;
}

void CueSheet::handleFile(const Tokens& args)
{
    currentFile = args[1];
}

void CueSheet::handleTrack(const Tokens& args)
{
    if (args[2] != L"AUDIO")
        return;
    // A signed decimal; text after it is ignored. Track numbers are never negative.
    const std::wstring& text = args[1];
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-'))
        negative = text[pos++] == L'-';
    uint32_t number;
    if (!readUnsigned(text, pos, number) || number > 0x7FFFFFFF || (negative && number != 0))
        throwCueError(lineNumber, "Invalid TRACK number");
    tracks.push_back({this, number, {}, {}});
}

void CueSheet::handleIndex(const Tokens& args)
{
    if (tracks.empty())
        throwCueError(lineNumber, "INDEX command before TRACK");
    if (currentFile.empty())
        throwCueError(lineNumber, "INDEX command before FILE");
    size_t pos = 0;
    uint32_t number;
    if (!readUnsigned(args[1], pos, number))
        throwCueError(lineNumber, "Invalid INDEX number");
    uint32_t t;
    if (!readTime(args[2], true, t))
        throwCueError(lineNumber, "Invalid INDEX time format");

    // The pregap comes before a track's own audio: an INDEX 00 after it would hand the next
    // stretch of the file to the previous track as well, and the tracks would overlap.
    if (number == 0 && !tracks.back().segments.empty())
        throw std::runtime_error(util::format("cuesheet: INDEX must be in strictly ascending order: track %u",
                                              tracks.back().number));

    // This index ends the piece of the same file that is still open. Gap pieces are passed
    // over: a PREGAP or POSTGAP after a track's audio must not leave that audio running to the
    // end of the file.
    for (auto track = tracks.rbegin(); track != tracks.rend(); ++track) {
        if (track->segments.empty())
            continue;
        auto last = track->segments.rbegin();
        while (last != track->segments.rend() && isGap(*last))
            ++last;
        if (last == track->segments.rend())
            continue;
        if (last->file == currentFile) {
            last->end = t;
            if (last->begin >= t)
                throwCueError(lineNumber, "INDEX time must be in ascending order");
        }
        break;
    }

    CueSegment segment{currentFile, number, t, kCueToEndOfFile};
    if (number != 0) {
        tracks.back().addSegment(segment);
    } else if (tracks.size() == 1) {
        // Audio in front of the first track's INDEX 01 becomes a track of its own.
        CueTrack hidden{this, 0, {}, {{L"title", L"(HTOA)"}}};
        segment.index = 1;
        hidden.addSegment(segment);
        tracks.insert(tracks.begin(), std::move(hidden));
    } else {
        // The pregap plays at the end of the previous track.
        segment.index = kCuePregapIndex;
        tracks[tracks.size() - 2].addSegment(segment);
    }
}

void CueSheet::handlePostgap(const Tokens& args)
{
    if (tracks.empty())
        throwCueError(lineNumber, "POSTGAP command before TRACK");
    uint32_t t;
    if (!readTime(args[1], false, t))
        throwCueError(lineNumber, "Invalid POSTGAP time format");
    tracks.back().addSegment({kCueGapFile, kCuePostgapIndex, 0, t});
}

void CueSheet::handlePregap(const Tokens& args)
{
    if (tracks.empty())
        throwCueError(lineNumber, "PREGAP command before TRACK");
    uint32_t t;
    if (!readTime(args[1], false, t))
        throwCueError(lineNumber, "Invalid PREGAP time format");
    if (tracks.size() >= 2)
        tracks[tracks.size() - 2].addSegment({kCueGapFile, kCuePregapIndex, 0, t});
}

void CueSheet::handleRem(const Tokens& args)
{
    currentMeta()[args[1]] = args[2];
}

void CueSheet::handleMeta(const Tokens& args)
{
    currentMeta()[args[0]] = args[1];
}

void CueSheet::executeLine(const Tokens& tokens)
{
    for (const CueCommand& command : kCueCommands) {
        if (tokens[0] != command.name)
            continue;
        if (tokens.size() != command.tokenCount) {
            // REM lines are free-form comments as often as they are tags.
            if (tokens[0] == L"REM")
                return;
            throwCueError(lineNumber,
                          util::format("wrong num args for %s command", util::wideToUtf8(command.name).c_str()));
        }
        (this->*command.handler)(tokens);
        return;
    }
}

void CueSheet::parse(std::wstreambuf* text)
{
    CueTokenizer tokenizer(text);
    Tokens tokens;
    uint32_t line = 0;
    for (;;) {
        bool more = tokenizer.nextLine(tokens, line);
        if (!tokens.empty()) {
            lineNumber = line;
            executeLine(tokens);
        }
        if (!more)
            break;
    }
    for (const CueTrack& track : tracks) {
        bool hasIndex1 = false;
        for (const CueSegment& s : track.segments)
            hasIndex1 = hasIndex1 || s.index == 1;
        if (!hasIndex1)
            throw std::runtime_error(util::format("cuesheet: INDEX01 not found on track %u", track.number));
    }
}

void loadCueSheet(const Options& options, std::wstreambuf* text, bool embedded,
                  const std::wstring& path, std::vector<InputTrack>& tracks)
{
    CueSheet sheet;
    sheet.parse(text);
    std::vector<std::shared_ptr<ISeekableSource>> sources;
    sheet.loadTracks(sources, embedded, path, options.cue_tracks);

    const wchar_t* format = options.fname_format ? options.fname_format : kDefaultNameFormat;
    std::vector<InputTrack> built;
    for (const auto& source : sources) {
        TagMap tags;
        if (auto* parser = dynamic_cast<ITagParser*>(source.get()))
            tags = parser->getTags();
        built.push_back({formatFileName(format, tags), source, true});
    }
    tracks.insert(tracks.end(), built.begin(), built.end());
}
