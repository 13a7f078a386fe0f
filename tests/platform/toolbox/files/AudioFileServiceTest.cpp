// Files made by ffmpeg and by the program itself, opened and decoded through the file service and
// compared with ffmpeg's decoding of the same files or with the program's input.
#include "FileFixtures.h"
#include "tests/platform/toolbox/ToolboxTestSupport.h"
#include "tests/support/Shell.h"
#include "platform/toolbox/api/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace filetest;

namespace {

// Runs encoded files from memory through the AudioFile and ExtAudioFile calls and checks formats,
// properties, seeking and decoded samples. The parameterized tests take a row of one table, have
// ffmpeg build the file, and skip when it cannot. One suite compares the whole decode with
// ffmpeg's; the other decodes once as a reference, then seeks in a second open of the same memory
// and compares slices. The standalone tests build their own inputs, some with the program's
// encoder, and look at refused containers, stream properties, listed formats, trimming and
// seven-channel audio.
struct FileCase {
    const char* name;
    const char* ffmpegArgs;  // after "-i source"
    AudioFileTypeID type;
    AudioFormatID format;
    bool lossless;           // compare as integers, exactly
    double tolerance;        // float formats: largest difference to ffmpeg's decoding
};

// Both parameterized suites draw on this table, and another test picks its ADTS row by position,
// so that row must stay second. Perceptual noise substitution is off for the AAC row because
// decoders fill such bands with their own random noise, which no tolerance this small would
// absorb. The float AIFC row is not compared as integers, yet its tolerance of 0 still demands
// equal values.
const FileCase kCases[] = {
    {"lame.mp3", "-c:a libmp3lame -b:a 128k", kAudioFileMP3Type, kAudioFormatMPEGLayer3, false, 1e-3},
    {"lc.aac", "-c:a aac -aac_pns 0 -b:a 128k -f adts", kAudioFileAAC_ADTSType, kAudioFormatMPEG4AAC, false, 1e-3},
    {"alac.caf", "-c:a alac", kAudioFileCAFType, kAudioFormatAppleLossless, true, 0},
    {"s24.caf", "-c:a pcm_s24le -f caf", kAudioFileCAFType, kAudioFormatLinearPCM, true, 0},
    {"s24be.aiff", "-c:a pcm_s24be", kAudioFileAIFFType, kAudioFormatLinearPCM, true, 0},
    {"sowt.aifc", "-c:a pcm_s16le -f aiff", kAudioFileAIFCType, kAudioFormatLinearPCM, true, 0},
    {"fl32.aifc", "-c:a pcm_f32be -f aiff", kAudioFileAIFCType, kAudioFormatLinearPCM, false, 0},
};

// Test names print the case's file name.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::string makeCase(const FileCase& c)
{
    // The case name becomes the file name, so its extension chooses the container wherever the
    // arguments give no -f, as with alac.caf.
    const std::string path = toolboxtest::tempPath(c.name);
    if (!makeWithFfmpeg(path, "-i '" + sourceWav() + "' " + c.ffmpegArgs))
        return {};
    return path;
}

// Holds no state of its own; the derived suite exists so that the seek test can be instantiated
// with a shorter list of cases.
class FileServiceCase : public ::testing::TestWithParam<FileCase> {};
// The cases whose seek is frame-exact here; layer III needs the reader's longer pre-roll, which
// the input source tests cover.
class FileServiceSeekCase : public FileServiceCase {};

TEST_P(FileServiceCase, DecodesAsFfmpegDoes)
{
    const FileCase& c = GetParam();
    const std::string path = makeCase(c);
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << c.name;
    MemoryFile file{readFile(path)};
    Decoded d = decodeAll(file, 1000);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.format.mFormatID, c.format);
    EXPECT_EQ(d.format.mSampleRate, 44100);
    EXPECT_EQ(d.format.mChannelsPerFrame, 2u);
    if (c.lossless) {
        std::vector<int32_t> ref = ffmpegInt32(path);
        // The decoded samples are raw bytes and the reference holds 4-byte integers. The sizes
        // must agree before the memcmp, which reads that many bytes from both sides.
        ASSERT_EQ(d.samples.size(), ref.size() * 4);
        EXPECT_EQ(std::memcmp(d.samples.data(), ref.data(), d.samples.size()), 0);
    } else {
        std::vector<float> ref = ffmpegFloat(path);
        ASSERT_EQ(d.samples.size(), ref.size() * 4);  // same length: priming handled alike
        const float* ours = reinterpret_cast<const float*>(d.samples.data());
        // Keeps the largest single difference rather than an average, so one bad sample fails the
        // case. With full scale at 1.0, a tolerance of 1e-3 is about 33 steps of a 16-bit sample.
        double worst = 0;
        for (size_t i = 0; i < ref.size(); ++i)
            worst = std::max(worst, double(std::fabs(ours[i] - ref[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

// Seeking anywhere and reading gives the frames of a continuous read.
TEST_P(FileServiceSeekCase, SeekThenReadMatchesContinuousRead)
{
    const FileCase& c = GetParam();
    const std::string path = makeCase(c);
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << c.name;
    MemoryFile file{readFile(path)};
    const Decoded whole = decodeAll(file);
    ASSERT_EQ(whole.status, 0);
    const size_t total = whole.frames();
    // Turns frame positions into byte offsets in the reference: stereo with 4-byte samples has 8
    // bytes a frame, so frame 2048 starts at byte 16384.
    const UInt32 bpf = whole.client.mBytesPerFrame;

    AudioFileID af = nullptr;
    ASSERT_EQ(file.open(&af), 0);
    ExtAudioFileRef ext = nullptr;
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(af, false, &ext), 0);
    // The client format is the one the reference was decoded to; with any other, the bytes of the
    // two reads could not be compared.
    ASSERT_EQ(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof whole.client, &whole.client), 0);
    // The targets jump backwards as well as forwards, each after a read has moved the position.
    // 2048 is a multiple of AAC's 1024-frame packet, while 100 and 30000 fall inside one (30000 is
    // 304 frames past 29 packets). The last two reach the end of the file.
    for (SInt64 target : {SInt64(2048), SInt64(100), SInt64(0), SInt64(30000), SInt64(total - 10), SInt64(total)}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(ExtAudioFileSeek(ext, target), 0);
        SInt64 pos = -1;
        ASSERT_EQ(ExtAudioFileTell(ext, &pos), 0);
        EXPECT_EQ(pos, target);
        std::vector<uint8_t> buf(3000 * bpf);
        // Goes in as the number of frames wanted and comes back as the number delivered.
        UInt32 n = 3000;
        AudioBufferList abl{1, {{whole.client.mChannelsPerFrame, UInt32(buf.size()), buf.data()}}};
        ASSERT_EQ(ExtAudioFileRead(ext, &n, &abl), 0);
        // Near the end the read is short but still succeeds: 10 frames at total - 10, and 0 at
        // total. Stopping on a wrong count also keeps the comparison below inside the reference.
        ASSERT_EQ(n, std::min<size_t>(3000, total - size_t(target)));
        const uint8_t* expected = whole.samples.data() + size_t(target) * bpf;
        // Linear PCM, float included, must match bit for bit because no decoder state is involved.
        // AAC frames overlap, so a decoder restarted in mid-stream is allowed a small difference.
        if (c.lossless || c.format == kAudioFormatLinearPCM) {
            EXPECT_EQ(std::memcmp(buf.data(), expected, n * bpf), 0);
        } else {
            const float* a = reinterpret_cast<const float*>(buf.data());
            const float* b = reinterpret_cast<const float*>(expected);
            double worst = 0;
            for (size_t i = 0; i < n * whole.client.mChannelsPerFrame; ++i)
                worst = std::max(worst, double(std::fabs(a[i] - b[i])));
            EXPECT_LE(worst, 1e-3);
        }
    }
    // The wrapper does not own the AudioFileID it was given, so it is disposed of first and the
    // file is closed separately.
    ExtAudioFileDispose(ext);
    AudioFileClose(af);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so lame.mp3 becomes
// lame_mp3. Names must remain distinct after the replacement, or registration fails.
std::string caseName(const ::testing::TestParamInfo<FileCase>& info)
{
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

std::vector<FileCase> seekCases()
{
    std::vector<FileCase> cases;
    // Filters by format, not by name, so a further layer III row would be left out as well. The
    // present seven rows give six.
    for (const FileCase& c : kCases)
        if (c.format != kAudioFormatMPEGLayer3)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, FileServiceCase, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Files, FileServiceSeekCase, ::testing::ValuesIn(seekCases()), caseName);

// Files that later readers own are never claimed.
TEST(FileService, LeavesOtherContainersToLaterReaders)
{
    // Each entry is a file name and its ffmpeg arguments, parted at the first bar. An encoder
    // missing from ffmpeg drops only its own entry.
    for (const char* spec : {"other.wav|-c:a pcm_s16le", "other.flac|-c:a flac", "other.m4a|-c:a aac",
                             "other-alac.m4a|-c:a alac", "other.ogg|-c:a libvorbis"}) {
        const std::string s(spec);
        const std::string path = toolboxtest::tempPath(s.substr(0, s.find('|')));
        if (!makeWithFfmpeg(path, "-i '" + sourceWav() + "' " + s.substr(s.find('|') + 1)))
            continue;
        MemoryFile file{readFile(path)};
        // Starts as a non-null value so that the null check after the failed open proves the call
        // cleared it.
        AudioFileID af = reinterpret_cast<AudioFileID>(1);
        EXPECT_EQ(file.open(&af), kAudioFileUnsupportedFileTypeError) << path;
        EXPECT_EQ(af, nullptr);
    }
}

TEST(FileService, PropertiesOfAStreamWithoutTables)
{
    const std::string path = makeCase(kCases[1]);  // ADTS
    if (path.empty())
        GTEST_SKIP();
    MemoryFile file{readFile(path)};
    AudioFileID af = nullptr;
    ASSERT_EQ(file.open(&af), 0);
    // The size is both input and output: it carries the room in the caller's variable, here the 16
    // bytes of the packet table structure, and may be overwritten. That is why it is set again
    // before each property read.
    UInt32 size = 16;
    AudioFilePacketTableInfo table{};
    EXPECT_EQ(AudioFileGetProperty(af, kAudioFilePropertyPacketTableInfo, &size, &table), kAudioFileUnsupportedPropertyError);
    EXPECT_EQ(AudioFileGetPropertyInfo(af, kAudioFilePropertyChannelLayout, &size, nullptr), kAudioFileUnsupportedPropertyError);
    UInt32 maxPacket = 0;
    size = 4;
    EXPECT_EQ(AudioFileGetProperty(af, kAudioFilePropertyMaximumPacketSize, &size, &maxPacket), 0);
    EXPECT_GT(maxPacket, 0u);
    UInt64 packets = 0;
    size = 8;
    EXPECT_EQ(AudioFileGetProperty(af, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
    // Each packet decodes to 1024 frames and ffmpeg's floats are interleaved stereo, hence the
    // division by 2: 10 packets would be 10240 frames, or 20480 floats.
    EXPECT_EQ(packets * 1024, ffmpegFloat(path).size() / 2);
    // The cookie is an ES descriptor chain around the stream's configuration.
    std::vector<uint8_t> cookie(256);
    size = UInt32(cookie.size());
    ASSERT_EQ(AudioFileGetProperty(af, kAudioFilePropertyMagicCookieData, &size, cookie.data()), 0);
    ASSERT_GT(size, 2u);
    EXPECT_EQ(cookie[0], 3);
    UInt32 info = 0;
    EXPECT_EQ(AudioFileGetUserDataSize(af, fourcc("info"), 0, &info), kAudioFileInvalidChunkError);
    // A stream without tags yields an empty dictionary, not an error. The caller owns the returned
    // reference and must release it.
    CFDictionaryRef dict = nullptr;
    size = sizeof dict;
    ASSERT_EQ(AudioFileGetProperty(af, kAudioFilePropertyInfoDictionary, &size, &dict), 0);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
    CFRelease(dict);
    AudioFileClose(af);
    // The identifier is used after its close, and has to be answered with an error code.
    EXPECT_EQ(AudioFileGetPropertyInfo(af, kAudioFilePropertyFormatList, &size, nullptr), kAudioFileNotOpenError);
}

// What an ADTS stream is listed as comes from what its packets decode to: SBR where the output
// runs at twice the core rate, parametric stereo where a mono core comes out stereo, plain AAC
// otherwise, however low the core rate.
TEST(FileService, AdtsReadingsFollowWhatThePacketsDecodeTo)
{
    struct Reading {
        AudioFormatID format;
        double rate;
        UInt32 channels;
    };
    struct Case {
        const char* name;
        const char* make;  // the shell command, from in.wav to out.aac
        UInt32 channels;
        std::vector<Reading> readings;
    };
    // Readings are compared in order, from the fullest decoding down to the bare core. The mono
    // core at 22050 Hz is listed as stereo at 44100, then mono at 44100, then as it stands; the
    // first case has the same low rate but no SBR, so it has a single reading.
    const std::vector<Case> cases = {
        {"ffmpeg_lc_22k", "ffmpeg -nostdin -v error -y -i in.wav -ar 22050 -c:a aac -b:a 64k -f adts out.aac", 2,
         {{kAudioFormatMPEG4AAC, 22050, 2}}},
        {"he_stereo", "aac-enc -t 5 in.wav out.aac", 2,
         {{kAudioFormatMPEG4AAC_HE, 44100, 2}, {kAudioFormatMPEG4AAC, 22050, 2}}},
        {"he_mono", "aac-enc -t 5 in.wav out.aac", 1,
         {{kAudioFormatMPEG4AAC_HE_V2, 44100, 2}, {kAudioFormatMPEG4AAC_HE, 44100, 1}, {kAudioFormatMPEG4AAC, 22050, 1}}},
    };
    REQUIRE_TOOLS("ffmpeg", "aac-enc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = toolboxtest::tempPath(c.name);
        std::filesystem::create_directories(dir);
        const std::string in = "ffmpeg -nostdin -v error -y -i '" + sourceWav() + "' -ac " + std::to_string(c.channels) + " in.wav";
        // The commands use the bare names in.wav and out.aac, so they run inside the case's own
        // directory. The && chain makes a failure of any step show in the exit status.
        ASSERT_EQ(std::system(("cd '" + dir + "' && " + in + " && " + c.make + " >/dev/null 2>&1").c_str()), 0);
        MemoryFile file{readFile(dir + "/out.aac")};
        AudioFileID af = nullptr;
        ASSERT_EQ(file.open(&af), 0);
        UInt32 size = 0;
        // Asks for the byte size first, since the number of list items depends on the stream;
        // dividing by the item size gives the count.
        ASSERT_EQ(AudioFileGetPropertyInfo(af, kAudioFilePropertyFormatList, &size, nullptr), 0);
        std::vector<AudioFormatListItem> list(size / sizeof(AudioFormatListItem));
        ASSERT_EQ(AudioFileGetProperty(af, kAudioFilePropertyFormatList, &size, list.data()), 0);
        // The list is already copied out, so closing here means a failed assertion below cannot
        // leave the file open.
        AudioFileClose(af);
        ASSERT_EQ(list.size(), c.readings.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].mASBD.mFormatID, c.readings[i].format) << i;
            EXPECT_EQ(list[i].mASBD.mSampleRate, c.readings[i].rate) << i;
            EXPECT_EQ(list[i].mASBD.mChannelsPerFrame, c.readings[i].channels) << i;
        }
    }
}

// The program's own files: the stream read back starts at the first input frame and holds
// exactly the input's frames (the priming and remainder of the packet table trimmed).
TEST(FileService, ProgramOutputReadsBackGapless)
{
    const std::string lorv = LORV_BUILD_DIR "/lorv";
    const std::string source = sourceWav();
    if (!std::filesystem::exists(lorv) || !std::filesystem::exists(source))
        GTEST_SKIP() << "needs the program and ffmpeg";
    const std::vector<float> input = ffmpegFloat(source);
    struct Output {
        const char* name;
        const char* options;
        double rmsLimit;  // 0: bit-exact
    };
    // The limit selects the check: positive bounds the RMS error, 0 demands equality, and negative
    // compares only the sample count. Relative to full scale, 0.02 is about -34 dB and 0.05 about
    // -26 dB.
    for (const Output& o : {Output{"lc.caf", "--caf", 0.02}, Output{"he.caf", "--he --caf", 0.05},
                            Output{"alac.caf", "-A --caf", 0}, Output{"lc-adts.aac", "--adts", -1}}) {
        SCOPED_TRACE(o.name);
        const std::string out = toolboxtest::tempPath(std::string("lorv-") + o.name);
        const std::string cmd = "'" + lorv + "' -s " + o.options + " '" + source + "' -o '" + out + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        MemoryFile file{readFile(out)};
        Decoded d = decodeAll(file);
        ASSERT_EQ(d.status, 0);
        if (o.rmsLimit < 0) {
            // ADTS keeps no gapless information: every decoded frame, ffmpeg's count.
            EXPECT_EQ(d.samples.size() / 4, ffmpegFloat(out).size());
            continue;
        }
        // Equal lengths keep the loop below in bounds. Sample i is compared with input sample i
        // without searching for a shift, so priming left at the start would count as error.
        ASSERT_EQ(d.frames(), input.size() / 2);
        double err = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            // The lossless output arrives as 32-bit integers; dividing by 2 to the power 31 brings
            // it to the float scale, so 1073741824 becomes 0.5. The division is exact in a double,
            // which lets the error be compared with 0.
            const double v = o.rmsLimit == 0 ? reinterpret_cast<const int32_t*>(d.samples.data())[i] / 2147483648.0
                                             : reinterpret_cast<const float*>(d.samples.data())[i];
            err += (v - input[i]) * (v - input[i]);
        }
        err = std::sqrt(err / double(input.size()));
        if (o.rmsLimit == 0)
            EXPECT_EQ(err, 0);
        else
            EXPECT_LT(err, o.rmsLimit);
    }
}

} // namespace

namespace {

// Channel configuration 0: the channels come from the program config element inside the frames.
TEST(FileService, StreamsWithAProgramConfigElementOpen)
{
    const std::string lorv = LORV_BUILD_DIR "/lorv";
    const std::string wav = toolboxtest::tempPath("six-one.wav");
    // One sine is split into seven copies and merged as 6.1. The ADTS header has three bits for
    // the channel configuration, too few for 11, the value that stands for this layout, so the
    // channels have to be described inside the frames.
    if (!std::filesystem::exists(lorv) ||
        !makeWithFfmpeg(wav, "-f lavfi -i \"sine=f=300:d=1\" -filter_complex "
                             "\"[0]asplit=7[a][b][c][d][e][f][g];[a][b][c][d][e][f][g]amerge=inputs=7,"
                             "aformat=channel_layouts=6.1\" -ar 48000 -c:a pcm_s16le"))
        GTEST_SKIP() << "needs the program and ffmpeg";
    const std::string aac = toolboxtest::tempPath("six-one.aac");
    ASSERT_EQ(std::system(("'" + lorv + "' -s --adts '" + wav + "' -o '" + aac + "'").c_str()), 0);
    MemoryFile file{readFile(aac)};
    Decoded d = decodeAll(file);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.format.mChannelsPerFrame, 7u);
    // Both sides count individual samples over all seven channels, so neither is divided by the
    // channel count.
    EXPECT_EQ(d.samples.size() / 4, ffmpegFloat(aac).size());
}

} // namespace
