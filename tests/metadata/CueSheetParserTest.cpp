/*
 * Feeds cue sheet text to CueSheet::parse and checks the tracks, segments, metadata and error
 * messages that come out. parseSheet runs the parser, layout flattens its result into one string
 * so that a whole sheet can be compared at once, and parseError does the same for a thrown
 * message. Times are counted in CD frames, 75 to the second, so 01:30:70 is 90 * 75 + 70 = 6820.
 * The tests share no state, as each parse fills a new CueSheet.
 */
#include "metadata/CueSheet.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

// The buffer is built from a std::wstring, so an embedded NUL reaches the parser too. A parse
// error leaves as an exception, and no half-filled sheet is returned.
CueSheet parseSheet(const std::wstring& text)
{
    CueSheet sheet;
    std::wstringbuf buffer(text);
    sheet.parse(&buffer);
    return sheet;
}

// Gives the message of a failed parse, or a marker if the parse succeeds, so that a missing error
// shows up as a plain string mismatch. Exceptions other than std::runtime_error pass through and
// fail the test.
std::string parseError(const std::wstring& text)
{
    try {
        parseSheet(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Each track as "number:[file index begin-end]..."; end -1 runs to the end of the file.
std::string layout(const CueSheet& sheet)
{
    std::string out;
    for (const CueTrack& track : sheet.tracks) {
        out += std::to_string(track.number) + ":";
        for (const CueSegment& s : track.segments) {
            std::string file(s.file.begin(), s.file.end());
            // An open end prints as -1 after the dash, so a segment from 6820 to the end of the
            // file reads 6820--1.
            out += "[" + file + " " + std::to_string(s.index) + " " + std::to_string(s.begin) + "-" +
                   (s.end == kCueToEndOfFile ? std::string("-1") : std::to_string(s.end)) + "]";
        }
        // Follows the last track too, hence the trailing space in the expected strings.
        out += " ";
    }
    return out;
}

TEST(CueSheetParser, BuildsSegments)
{
    // In the case with gaps, the PREGAP of track 2 becomes a __GAP__ segment at the end of track
    // 1, 0-150 for two seconds, while the POSTGAP closes track 2 itself. Gap pieces do not move
    // positions in the file: track 2 still starts at 5 * 75 = 375.
    struct Case {
        const wchar_t* text;
        const char* expected;
    } cases[] = {
        // Consecutive tracks of one file; INDEX 02 continues the piece of INDEX 01.
        {L"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 02 00:01:00\n"
         L"TRACK 02 AUDIO\nINDEX 01 01:30:70\n",
         "1:[a.wav 1 0-6820] 2:[a.wav 1 6820--1] "},
        // The pregap of track 2 plays at the end of track 1.
        {L"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:03:00\n"
         L"INDEX 01 00:04:00\n",
         "1:[a.wav 1 0-300] 2:[a.wav 1 300--1] "},
        // Hidden audio in front of track 1 becomes track 0.
        {L"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
         "0:[a.wav 1 0-150] 1:[a.wav 1 150--1] "},
        // One file per track, each gap at the end of the earlier file.
        {L"FILE \"a b.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 03:58:00\n"
         L"FILE b.wav WAVE\nINDEX 01 00:00:00\n",
         "1:[a b.wav 1 0--1] 2:[b.wav 1 0--1] "},
        // A gap piece does not keep the track's audio running to the end of the file.
        {L"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
         L"INDEX 01 00:05:00\nPOSTGAP 00:01:00\nTRACK 03 AUDIO\nINDEX 01 00:09:00\n",
         "1:[a.wav 1 0-375][__GAP__ 2147483647 0-150] 2:[a.wav 1 375-675][__GAP__ 2147483646 0-75] "
         "3:[a.wav 1 675--1] "},
        // Without a second track a PREGAP has no effect.
        {L"FILE a.wav WAVE\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n", "1:[a.wav 1 0--1] "},
        // Ignored: lower-case commands, FLAGS, CDTEXTFILE, free-form REM, blank lines; CR LF and
        // a last line without a line feed.
        {L"title \"x\"\r\nCDTEXTFILE \"x.cdt\"\n\n  \nREM COMMENT made by hand\nFILE a.wav WAVE\n"
         L"TRACK 01 AUDIO\nFLAGS DCP\nINDEX 01 00:00:00",
         "1:[a.wav 1 0--1] "},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        EXPECT_EQ(layout(parseSheet(text)), c.expected) << std::string(text.begin(), text.end());
    }
}

TEST(CueSheetParser, NulEndsTheText)
{
    std::wstring text = L"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    // Appended on its own, because a NUL inside the literal would end the conversion and the
    // second track would not be in the input at all.
    text += L'\0';
    text += L"TRACK 02 AUDIO\n";
    EXPECT_EQ(layout(parseSheet(text)), "1:[a.wav 1 0--1] ");
}

TEST(CueSheetParser, QuotingAndMeta)
{
    // A doubled quote inside quotes stands for one quote, and quoted and bare parts that touch
    // form one argument, so the file is called my file.wav. REM lines before the first TRACK
    // describe the sheet and later ones the track, which keeps Rock and Pop apart. Of two DATE
    // lines the second wins.
    CueSheet sheet = parseSheet(L"PERFORMER \"The \"\"Band\"\"\"\nREM GENRE Rock\nREM DATE 1999\nREM DATE 2000\n"
                                L"FILE \"my file\".wav WAVE\nTRACK 01 AUDIO\nTITLE \"A\tB\"\nREM GENRE Pop\n"
                                L"INDEX 01 00:00:00\n");
    EXPECT_EQ(sheet.meta[L"PERFORMER"], L"The \"Band\"");
    EXPECT_EQ(sheet.meta[L"GENRE"], L"Rock");
    EXPECT_EQ(sheet.meta[L"DATE"], L"2000");
    ASSERT_EQ(sheet.tracks.size(), 1u);
    EXPECT_EQ(sheet.tracks[0].meta[L"TITLE"], L"A\tB");
    EXPECT_EQ(sheet.tracks[0].meta[L"GENRE"], L"Pop");
    EXPECT_EQ(sheet.tracks[0].segments[0].file, L"my file.wav");
}

// Errors in a single command name its line, counted from 1, while a bad sequence of index numbers
// names the track instead. Seconds of 60 and frames of 75 are already out of range, and equal
// INDEX times fail like falling ones. The minute count 99999999 would make 449999995500 CD frames,
// beyond 32 bits.
TEST(CueSheetParser, ReportsErrors)
{
    const std::wstring head = L"FILE a.wav WAVE\nTRACK 01 AUDIO\n";
    // Owns its text, since the strings joined to head are temporaries that a plain pointer would
    // outlive.
    struct Case {
        std::wstring text;
        const char* expected;
    } cases[] = {
        {L"FILE my file.wav WAVE\n", "cuesheet: wrong num args for FILE command at line 1"},
        {L"REM x\nTITLE \"\"\n", "cuesheet: wrong num args for TITLE command at line 2"},
        {L"TITLE \"open\nTRACK 01 AUDIO\n", "cuesheet: runaway string at line 1"},
        {L"\n\nFILE a.wav WAVE\nTRACK x AUDIO\n", "cuesheet: Invalid TRACK number at line 4"},
        {L"FILE a.wav WAVE\nTRACK -3 AUDIO\n", "cuesheet: Invalid TRACK number at line 2"},
        {L"FILE a.wav WAVE\nINDEX 01 00:00:00\n", "cuesheet: INDEX command before TRACK at line 2"},
        {L"TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cuesheet: INDEX command before FILE at line 2"},
        {head + L"INDEX x 00:00:00\n", "cuesheet: Invalid INDEX number at line 3"},
        {head + L"INDEX 01 00:60:00\n", "cuesheet: Invalid INDEX time format at line 3"},
        {head + L"INDEX 01 00:00:75\n", "cuesheet: Invalid INDEX time format at line 3"},
        {head + L"INDEX 01 00:00\n", "cuesheet: Invalid INDEX time format at line 3"},
        {head + L"INDEX 01 99999999:00:00\n", "cuesheet: Invalid INDEX time format at line 3"},
        {head + L"INDEX 00 00:00:00\nINDEX 01 00:00:00\n",
         "cuesheet: INDEX time must be in ascending order at line 4"},
        {head + L"INDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
         "cuesheet: INDEX time must be in ascending order at line 5"},
        {head + L"INDEX 02 00:00:00\nINDEX 01 00:01:00\n",
         "cuesheet: INDEX must be in strictly ascending order: track 1"},
        {head + L"INDEX 02 00:00:00\n", "cuesheet: INDEX01 not found on track 1"},
        // INDEX 00 after INDEX 01 would give the pregap's audio to both tracks.
        {head + L"INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\nINDEX 00 00:02:00\n",
         "cuesheet: INDEX must be in strictly ascending order: track 2"},
        {head + L"INDEX 01 00:00:00\nINDEX 00 00:01:00\n",
         "cuesheet: INDEX must be in strictly ascending order: track 1"},
        {head + L"INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\nTRACK 03 MODE1/2352\n"
                L"INDEX 01 00:02:00\n",
         "cuesheet: INDEX must be in strictly ascending order: track 2"},
        {head + L"INDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:01:00\nINDEX 00 00:01:00\n",
         "cuesheet: conflicting use of INDEX00 or PREGAP found on track 1-2"},
        {L"POSTGAP 00:01:00\n", "cuesheet: POSTGAP command before TRACK at line 1"},
        {L"PREGAP 00:01:00\n", "cuesheet: PREGAP command before TRACK at line 1"},
        {head + L"PREGAP 1:2\n", "cuesheet: Invalid PREGAP time format at line 3"},
        {head + L"POSTGAP x\n", "cuesheet: Invalid POSTGAP time format at line 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.text), c.expected) << std::string(c.text.begin(), c.text.end());
}

} // namespace
