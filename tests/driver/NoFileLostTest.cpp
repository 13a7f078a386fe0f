// Runs of the program that must not lose or fake a file: the log file never replaces an input
// or an output, a failed encode leaves no output that looks finished, an M4A output that is a
// pipe or a device is refused before it is opened, and two tracks of one batch never write one
// output.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const char* const kFormat = "-r 44100 -c 2 -b 16";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(NoFileLost, LogFileIsNeverAnInputOrAnOutput)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    makeTone(dir, "in.wav", kFormat, "synth 0.1 sine 440");
    const std::string input = readText(dir.path() / "in.wav");
    fs::create_directory(dir.path() / "sub");
    std::ofstream(dir.path() / "old.m4a") << "an earlier output";
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--log in.wav -o v.m4a in.wav", "ERROR: in.wav: the log file would overwrite an input\n"},
        {"--log sub/../in.wav -D -o v.wav in.wav", "ERROR: sub/../in.wav: the log file would overwrite an input\n"},
        {"--log old.m4a -o old.m4a in.wav", "ERROR: old.m4a: the log file would overwrite the output\n"},
        {"--log new.m4a -o ./new.m4a in.wav", "ERROR: new.m4a: the log file would overwrite the output\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = runLorv(dir, c.arguments);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(readText(dir.path() / "in.wav"), input);
        EXPECT_EQ(readText(dir.path() / "old.m4a"), "an earlier output");
        EXPECT_FALSE(fs::exists(dir.path() / "new.m4a"));
        EXPECT_FALSE(fs::exists(dir.path() / "v.m4a"));
    }
    // Files known only once the inputs are open: an output named after its input, and the audio
    // a cuesheet names.
    std::ofstream(dir.path() / "sub/in.wav") << "an earlier output";
    std::ofstream(dir.path() / "sheet.cue") << "FILE in.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    struct Late {
        const char* arguments;
        const char* message;
    } late[] = {
        {"--log sub/in.wav -D -d sub in.wav", "ERROR: sub/in.wav: the log file would overwrite the output sub/in.wav\n"},
        {"--log in.wav -D -o x.wav sheet.cue", "ERROR: in.wav: the log file would overwrite an input\n"},
    };
    for (const Late& c : late) {
        SCOPED_TRACE(c.arguments);
        Result r = runLorv(dir, c.arguments);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(readText(dir.path() / "in.wav"), input);
        EXPECT_EQ(readText(dir.path() / "sub/in.wav"), "an earlier output");
    }

    // Nor any other file the command line names: the files it reads and the gain log it writes.
    struct Named {
        const char* file;
        const char* option;   // as in the message
        const char* arguments;
        const char* content;
    } named[] = {
        {"ch.txt", "--chapter", "--chapter ch.txt", "00:00:00.000 Intro\n"},
        {"cover.png", "--artwork", "--artwork cover.png", "not looked at before the check"},
        {"lyr.txt", "--lyrics", "--lyrics lyr.txt", "la la\n"},
        {"note.txt", "--tag-from-file", "--tag-from-file cmt:note.txt", "a note\n"},
        {"mix.txt", "--matrix-file", "--matrix-file mix.txt", "1 0\n0 1\n"},
        {"gain.wav", "--drc", "--drc -10:3:0:1:100:gain.wav", "an earlier gain log"},
    };
    for (const Named& c : named) {
        SCOPED_TRACE(c.arguments);
        std::ofstream(dir.path() / c.file) << c.content;
        Result r = runLorv(dir, std::string("--log ") + c.file + " " + c.arguments + " in.wav -o v.m4a");
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, std::string("ERROR: ") + c.file + ": the log file would overwrite the file of " + c.option + "\n");
        EXPECT_EQ(readText(dir.path() / c.file), c.content);
        EXPECT_FALSE(fs::exists(dir.path() / "v.m4a"));
    }

    // A log file that is none of them gets every message, also those before the inputs opened
    // and the error that ends a run.
    Result r = runLorv(dir, "--log run.log -D -o out.wav in.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string log = readText(dir.path() / "run.log");
    EXPECT_EQ(log.rfind("lorv ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "\nout.wav\n")) << log;
    r = runLorv(dir, "--log failed.log -D -o out.wav missing.wav");
    EXPECT_EQ(r.code, 2);
    const size_t error = r.err.find("ERROR: ");
    ASSERT_NE(error, std::string::npos) << r.err;
    EXPECT_TRUE(contains(readText(dir.path() / "failed.log"), r.err.substr(error)));
}

// Runs the program with writes limited to limitKiB per file. The program itself ignores the
// signal of a write beyond the limit, which then fails with EFBIG, as on a volume that is full.
Result runWithFileSizeLimit(const ScratchDir& dir, int limitKiB, const std::string& arguments)
{
    return runShell(dir, "ulimit -f " + std::to_string(limitKiB) + "; " + lorv() + " " + arguments);
}

TEST(NoFileLost, FailedEncodeRemovesItsOutput)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    makeTone(dir, "noise.wav", kFormat, "synth 3 whitenoise");
    // Decodes too: a WAV cut short would still promise the whole length in its header.
    for (const char* mode : {"", "--no-optimize ", "-A ", "--adts ", "--caf ", "-D ", "-D --caf "}) {
        SCOPED_TRACE(mode);
        Result r = runWithFileSizeLimit(dir, 40, std::string(mode) + "noise.wav -o out.any");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "ERROR: ")) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.any"));
    }
    // A failure before the output is opened leaves a file of that name alone.
    makeTone(dir, "float.wav", "-r 44100 -c 2 -e floating-point -b 32", "synth 0.1 sine 440");
    std::ofstream(dir.path() / "kept.m4a") << "not ours";
    Result r = runLorv(dir, "-A float.wav -o kept.m4a");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(readText(dir.path() / "kept.m4a"), "not ours");
}

// Runs a shell command in a mount namespace of its own with a 64 KiB volume at vol/: the
// volume goes when the command ends. Empty when the system does not allow it.
std::optional<Result> runWithSmallVolume(const ScratchDir& dir, const std::string& command)
{
    fs::create_directory(dir.path() / "vol");
    for (const char* unshare : {"unshare -m", "unshare -rm"}) {
        std::string probe = std::string(unshare) + " sh -c 'mount -t tmpfs -o size=64k tmpfs vol' 2>/dev/null";
        if (runShell(dir, probe).code != 0)
            continue;
        return runShell(dir, std::string(unshare) + " sh -c " +
                                 quote("mount -t tmpfs -o size=64k tmpfs vol && " + command));
    }
    return std::nullopt;
}

TEST(NoFileLost, FullVolumeFailsTheEncodeWithoutAnOutput)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    makeTone(dir, "noise.wav", kFormat, "synth 3 whitenoise");
    // The temporary file fits elsewhere; the copy into the output fills the volume. Then the
    // temporary file is the one that fills it.
    auto r = runWithSmallVolume(dir, lorv() + " noise.wav -o vol/out.m4a; echo $? > code; ls vol > left; " + lorv() +
                                         " --tmpdir vol noise.wav -o out.m4a; echo $? >> code; ls vol >> left");
    if (!r)
        GTEST_SKIP() << "no small volume can be mounted here (needs root or user namespaces)";
    EXPECT_EQ(readText(dir.path() / "code"), "2\n2\n") << r->err;
    EXPECT_TRUE(contains(r->err, "errno: 28 (No space left on device)")) << r->err;
    EXPECT_EQ(readText(dir.path() / "left"), "");
    EXPECT_FALSE(fs::exists(dir.path() / "out.m4a"));
}

TEST(NoFileLost, M4AOutputThatIsNotARegularFileIsRefused)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    makeTone(dir, "in.wav", kFormat, "synth 0.1 sine 440");
    ASSERT_EQ(runShell(dir, "mkfifo fifo").code, 0);
    for (const char* arguments : {"in.wav -o fifo", "-A in.wav -o fifo", "in.wav -o /dev/full"}) {
        SCOPED_TRACE(arguments);
        // Opening the pipe would block for a reader that never comes.
        Result r = runShell(dir, "timeout 20 " + lorv() + " " + arguments);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "MP4 piping is not supported.\n");
    }
    // A pipe made the output's name by the naming rules fails that encode.
    Result r = runShell(dir, "mkfifo in.m4a && timeout 20 " + lorv() + " in.wav");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "ERROR: MP4 piping is not supported.\n")) << r.err;
    // Streams of other formats go on to a pipe.
    r = runShell(dir, "{ cat fifo > adts.aac & } && timeout 20 " + lorv() + " --adts in.wav -o fifo && wait");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_GT(fs::file_size(dir.path() / "adts.aac"), 100u);
}

TEST(NoFileLost, OnlyLpcmCafGoesToAPipe)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    makeTone(dir, "in.wav", kFormat, "synth 1 sine 440");
    ASSERT_EQ(runShell(dir, "mkfifo fifo").code, 0);
    // An encoded CAF goes back to its header at the end: refused before the pipe is opened, so
    // the run neither waits for a reader nor hands one an empty stream.
    for (const char* mode : {"", "-A "}) {
        SCOPED_TRACE(mode);
        Result r = runShell(dir, "timeout -k 5 20 " + lorv() + " --caf " + mode + "in.wav -o fifo");
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(r.err, "ERROR: piped output of CAF is only available for LPCM\n")) << r.err;
    }
    // A decode to CAF streams: the data chunk's size says "unknown".
    Result r = runShell(dir, "{ cat fifo > piped.caf & } && timeout -k 5 20 " + lorv() + " -D --caf in.wav -o fifo && wait");
    EXPECT_EQ(r.code, 0) << r.err;
    if (haveTool("ffprobe")) {
        Result probe = runShell(dir, "ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 piped.caf");
        EXPECT_EQ(probe.out, "44100,2\n") << probe.err;
    }
}

TEST(NoFileLost, TracksOfOneBatchNeverShareAnOutput)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    fs::create_directories(dir.path() / "d1");
    fs::create_directories(dir.path() / "d2");
    makeTone(dir, "d1/x.wav", kFormat, "synth 0.1 sine 440");
    makeTone(dir, "d2/x.wav", kFormat, "synth 0.2 sine 660");
    makeTone(dir, "y.wav", kFormat, "synth 0.1 sine 880");
    Result r = runLorv(dir, "-D d1/x.wav d2/x.wav y.wav");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "ERROR: ./x.wav: the output of track 2 (d2/x.wav) would overwrite the output of track 1 (d1/x.wav)\n"))
        << r.err;
    // The first track's output stays; the batch goes on after the refused track.
    EXPECT_EQ(fs::file_size(dir.path() / "x.wav"), fs::file_size(dir.path() / "d1/x.wav"));
    EXPECT_TRUE(fs::exists(dir.path() / "y.wav"));

    // Cuesheet tracks whose names come out equal.
    makeTone(dir, "album.wav", kFormat, "synth 1 sine 440");
    std::ofstream(dir.path() / "album.cue") << "FILE album.wav WAVE\n"
                                               "TRACK 01 AUDIO\nTITLE Same\nINDEX 01 00:00:00\n"
                                               "TRACK 02 AUDIO\nTITLE Same\nINDEX 01 00:00:30\n";
    fs::create_directory(dir.path() / "out");
    r = runLorv(dir, "-D -d out --fname-format '${title}' album.cue");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "ERROR: out/Same.wav: the output of track 2 (Same) would overwrite the output of track 1 (Same)\n"))
        << r.err;
    // The first track, 30 frames of 1/75 s, is the one kept.
    EXPECT_EQ(fs::file_size(dir.path() / "out/Same.wav"), 44u + 17640u * 4u);
}

} // namespace
