/*
 * Turns one source into one encoded track. encodeFile builds the filter chain, hands the PCM modes
 * to decodeFile, and otherwise adds a channel mapper, configures an AudioConverter and joins
 * chain, encoder and sink. The sink is ADTS, CAF or M4A; its output is opened, then watched for
 * failure, then given its tags before the encode loop runs. Gapless data, chapters and the overall
 * bit rate depend on what was really encoded, so they are added after the loop. keep() comes last,
 * so an exception after the watch began leaves the output marked as failed.
 */
#include "driver/EncodeFile.h"

#include "core/ChannelLayout.h"
#include "core/ChapterClipping.h"
#include "core/Interrupt.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "core/StringUtils.h"
#include "core/Win32.h"
#include "coreaudio/ADTSSink.h"
#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioObjects.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CAFSink.h"
#include "coreaudio/CoreAudioEncoder.h"
#include "coreaudio/CoreAudioPaddedEncoder.h"
#include "driver/DecodeFile.h"
#include "driver/FailedOutputRemover.h"
#include "driver/MP4Finishing.h"
#include "driver/OutputNaming.h"
#include "dsp/ChannelMapper.h"
#include "dsp/FilterChain.h"
#include "m4a/MP4Sink.h"
#include "metadata/TagTransfer.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>

namespace {

// Indexed by the converter's bit rate control mode, so the order must follow the Core Audio values
// 0 to 3.
const char* const kControlModeNames[] = {"CBR", "ABR", "CVBR", "TVBR"};

bool isAac(uint32_t format)
{
    return format == kAudioFormatMPEG4AAC || format == kAudioFormatMPEG4AAC_HE;
}

// The label a codec channel carries in WAVE mask order.
uint32_t maskOrderLabel(uint32_t label, uint32_t mask)
{
    switch (label) {
    case kAudioChannelLabel_Left:
    case kAudioChannelLabel_Right:
        if (!(mask & 0x3) && (mask & 0xC))
            return label == kAudioChannelLabel_Left ? kAudioChannelLabel_LeftCenter
                                                    : kAudioChannelLabel_RightCenter;
        return label;
    case kAudioChannelLabel_LeftSurround:
    case kAudioChannelLabel_RightSurround:
        // With a side pair in the mask (0x200, 0x400), the codec's surrounds are the side speakers
        // and take labels 10 and 11. The rear pair, relabelled below to 5 and 6, then sorts before
        // them, just as bits 0x10 and 0x20 come before 0x200 and 0x400.
        if (mask & 0x600)
            return label == kAudioChannelLabel_LeftSurround ? kAudioChannelLabel_LeftSurroundDirect
                                                            : kAudioChannelLabel_RightSurroundDirect;
        return label;
    case kAudioChannelLabel_RearSurroundLeft:
        return kAudioChannelLabel_LeftSurround;
    case kAudioChannelLabel_RearSurroundRight:
        return kAudioChannelLabel_RightSurround;
    case kAudioChannelLabel_Mono:
        return kAudioChannelLabel_Center;
    default:
        return label;
    }
}

// Describes the compressed side of the converter; rate and channel count follow the PCM input.
// ALAC carries the source depth in its format flags, so a depth with no flag here, such as 8 bits,
// is refused.
AudioStreamBasicDescription outputFormat(const AudioStreamBasicDescription& input, uint32_t format)
{
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = input.mSampleRate;
    asbd.mFormatID = format;
    asbd.mChannelsPerFrame = input.mChannelsPerFrame;
    if (format == kAudioFormatMPEG4AAC) {
        asbd.mFramesPerPacket = 1024;
    } else if (format == kAudioFormatMPEG4AAC_HE) {
        asbd.mFramesPerPacket = 2048;
    } else {
        if (!(input.mFormatFlags & kAudioFormatFlagIsSignedInteger))
            throw std::runtime_error("floating point PCM is not supported for ALAC");
        switch (input.mBitsPerChannel) {
        case 16: asbd.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData; break;
        case 20: asbd.mFormatFlags = kAppleLosslessFormatFlag_20BitSourceData; break;
        case 24: asbd.mFormatFlags = kAppleLosslessFormatFlag_24BitSourceData; break;
        case 32: asbd.mFormatFlags = kAppleLosslessFormatFlag_32BitSourceData; break;
        default: throw std::runtime_error("Not supported bit depth for ALAC");
        }
        asbd.mFramesPerPacket = 4096;
    }
    return asbd;
}

// Asks the converter, not the options, so the text shows the settings in force after
// configuration, for example "AAC-LC Encoder, TVBR q91, Quality 96" or "AAC-LC Encoder, CBR
// 256kbps, Quality 96".
std::string encoderDescription(AudioConverterX& converter)
{
    AudioStreamBasicDescription current = converter.getOutputStreamDescription();
    if (current.mFormatID == kAudioFormatMPEG4AAC_HE || current.mFormatID == kAudioFormatMPEG4AAC) {
        std::string text = current.mFormatID == kAudioFormatMPEG4AAC_HE ? "AAC-HE Encoder" : "AAC-LC Encoder";
        UInt32 mode = converter.getBitRateControlMode();
        text += util::format(", %s", mode < 4 ? kControlModeNames[mode] : "?");
        if (mode == 3)
            text += util::format(" q%d", int(converter.getSoundQualityForVBR()));
        else
            text += util::format(" %gkbps", converter.getEncodeBitRate() * 0.001);
        text += util::format(", Quality %d", int(converter.getCodecQuality()));
        return text;
    }
    return "Apple Lossless Encoder";
}

// The sink of a plain M4A output: AAC tracks take the AudioSpecificConfig, ALAC tracks the magic
// cookie. With `temporary` the sink writes a temporary file that the optimise pass copies into
// the output.
std::shared_ptr<MP4SinkBase> createMP4Sink(const std::wstring& outputName, uint32_t format,
                                           const std::vector<uint8_t>& config, bool temporary)
{
    if (format == kAudioFormatAppleLossless)
        return std::make_shared<ALACSink>(outputName, config, temporary);
    return std::make_shared<MP4Sink>(outputName, config, temporary);
}

// The M4A output exists, empty, before encoding starts: an output that cannot be created fails
// the encode before any work is done. The file is written with seeks and opened twice, so it
// must be a regular file: opening a named pipe would block until a reader came.
void truncateOutput(const std::wstring& outputName)
{
    if (outputName == L"-")
        return;
    if (namesNonRegularFile(outputName))
        throw std::runtime_error("MP4 piping is not supported.");
    win32::fopen(outputName, L"wb");
}

// The length of the input that was encoded (up to an interrupt).
double encodedSeconds(IEncoder& encoder)
{
    // Counts what the encoder has read: 441000 samples at 44100 Hz give 10 seconds. Without
    // statistics or a positive rate the result is 0.
    auto* stat = dynamic_cast<IEncoderStat*>(&encoder);
    double rate = encoder.getInputDescription().mSampleRate;
    return stat && rate > 0 ? double(stat->samplesRead()) / rate : 0.0;
}

// Chapter start times of --chapter turned into the output's chapter durations; they replace the
// chapters the input gave. A failure here costs the chapters only.
void applyChapterFile(MP4SinkBase& sink, IEncoder& encoder, const Options& options)
{
    try {
        size_t dropped = 0;
        sink.setChapters(chapterDurations(options.chapters, encodedSeconds(encoder), &dropped));
        if (dropped)
            Log::instance()->printf(L"WARNING: %zu chapter(s) starting at or after the end of the audio "
                                    L"were left out\n",
                                    dropped);
    } catch (const std::runtime_error& e) {
        Log::instance()->printf(L"WARNING: %s\n", util::utf8ToWideLenient(e.what()).c_str());
    }
}

// Everything an M4A output gets after the last packet: chapters, tags, bit rates, then either
// the moov-first copy into the output or the file finished where the sink wrote it.
void finishMP4Output(MP4SinkBase& sink, IEncoder& encoder, const std::wstring& outputName, const Options& options)
{
    // A chapter file wins over chapters from the input. Those are clipped to the encoded length,
    // so that an interrupted run does not list chapters past its audio. Either way the chapters
    // are settled before the tags are written.
    if (options.chapter_file)
        applyChapterFile(sink, encoder, options);
    else if (!sink.chapters().empty())
        sink.setChapters(clipChapterDurations(sink.chapters(), encodedSeconds(encoder)));
    sink.writeTags();
    auto* stat = dynamic_cast<IEncoderStat*>(&encoder);
    double overall = stat ? stat->overallBitrate() : 0.0;
    // The optimise flag must agree with the temporary argument given to createMP4Sink, since that
    // decides whether there is a temporary file to copy from.
    sink.finishOutput(overall, !options.no_optimize, outputName, options.verbosity != 0);
}

void createOutputFolder(const std::wstring& outputName)
{
    if (outputName == L"-")
        return;
    std::wstring full = win32::fullPathName(outputName);
    size_t slash = full.find_last_of(L'/');
    // A file directly under the root needs no folder: "/a.m4a" has its slash at 0, while
    // "/music/x/a.m4a" asks for "/music/x".
    if (slash == std::wstring::npos || slash == 0)
        return;
    std::error_code error;
    // The error_code overload reports a failure without throwing, and the code is not read, so
    // opening the output decides whether the run can go on.
    std::filesystem::create_directories(platform::nativePath(full.substr(0, slash)), error);
}

std::shared_ptr<FILE> openOutput(const std::wstring& outputName)
{
    if (outputName == L"-")
        return win32::fopen(outputName, L"wb");
    return platform::shareBulkStream(win32::wfsopen(outputName.c_str(), L"wb"));
}

// Calls encodeChunk until it returns 0 or an interrupt is seen; both end the loop normally, so the
// caller still finishes the file. Read errors are not handled apart as in decodeFile: they are
// rethrown and the encode fails.
void runEncodeLoop(IEncoder& encoder, const Options& options, FILE* statFile)
{
    auto* stat = dynamic_cast<IEncoderStat*>(&encoder);
    ISource* src = encoder.src();
    Progress progress(options.verbosity != 0, src->length(), uint32_t(src->getSampleFormat().mSampleRate));
    try {
        while (!g_interrupted.load(std::memory_order_relaxed)) {
            if (encoder.encodeChunk(1) == 0)
                break;
            progress.update(src->getPosition());
            // Bit rate lines start only once a frame has been written.
            if (statFile && stat && stat->framesWritten())
                writeStatLine(statFile, stat->currentBitrate());
        }
        progress.finish(src->getPosition());
    } catch (...) {
        Log::instance()->printf(L"\n");
        throw;
    }
    if (stat)
        Log::instance()->printf(L"Overall bitrate: %gkbps\n", stat->overallBitrate());
}

} // namespace

// Gives, for each codec channel, its 1-based place among the channels in WAVE mask order. With
// codec labels 3 1 2 5 6 33 34 4 and mask 0x63F, the rewritten labels are 3 1 2 10 11 5 6 4 and
// the result is 3 1 2 7 8 5 6 4: the first codec channel is the third in mask order.
std::vector<uint32_t> codecChannelOrder(const ChannelLabels& codecLabels, uint32_t mask)
{
    size_t n = codecLabels.size();
    std::vector<uint32_t> rewritten(n);
    for (size_t k = 0; k < n; ++k)
        rewritten[k] = maskOrderLabel(codecLabels[k], mask);
    // p lists the codec positions sorted by label, 2 3 1 8 6 7 4 5 in the example above; the
    // stable sort keeps equal labels in codec order.
    std::vector<uint32_t> p(n), q(n);
    std::iota(p.begin(), p.end(), 1u);
    std::stable_sort(p.begin(), p.end(), [&](uint32_t a, uint32_t b) { return rewritten[a - 1] < rewritten[b - 1]; });
    std::iota(q.begin(), q.end(), 1u);
    // Sorting positions by p inverts the permutation: from the codec channel at each place to the
    // place of each codec channel.
    std::stable_sort(q.begin(), q.end(), [&](uint32_t a, uint32_t b) { return p[a - 1] < p[b - 1]; });
    return q;
}

void encodeFile(std::shared_ptr<ISource>& source, const std::wstring& outputName, const Options& options)
{
    auto seekable = std::dynamic_pointer_cast<ISeekableSource>(source);
    if (!seekable)
        throw std::runtime_error("setupFilterChain(): BUG");
    FilterChain chain;
    setupFilterChain(seekable, &chain, options);
    uint32_t format = options.output_format;
    if (format == fourcc("lpcm") || format == fourcc("peak") || format == fourcc("play")) {
        // Peak and playback write no output file, so only the PCM file mode needs its folder.
        if (format == fourcc("lpcm"))
            createOutputFolder(outputName);
        decodeFile(chain, outputName, options);
        return;
    }

    // Declared before everything that holds the output open, so it runs after they are gone.
    FailedOutputRemover failedOutput;
    uint32_t mask = 0;
    // The call returns the codec's layout tag and also fills the mask. The order is worked out
    // from the AAC layout of that mask, and the mapper goes in last so that the converter receives
    // its channels in codec order.
    UInt32 layoutTag = util::getChannelLayoutForCodec(chain.back().get(), options, &mask);
    AudioChannelLayout maskLayout{};
    maskLayout.mChannelLayoutTag = chanmap::aacLayoutTagFromMask(mask);
    std::vector<uint32_t> order = codecChannelOrder(chanmap::labelsFromLayout(&maskLayout), mask);
    chain.push_back(std::make_shared<ChannelMapper>(chain.back(), order, 0, layoutTag));

    AudioChannelLayout codecLayout{};
    codecLayout.mChannelLayoutTag = layoutTag;
    if (options.verbosity > 1)
        Log::instance()->printf(L"Output layout: %hs\n",
                                chanmap::describeLayout(chanmap::labelsFromLayout(&codecLayout)).c_str());

    const AudioStreamBasicDescription& inputFormat = chain.back()->getSampleFormat();
    AudioStreamBasicDescription oasbd = outputFormat(inputFormat, format);
    AudioConverterXX converter(inputFormat, oasbd);
    converter.setInputChannelLayout(codecLayout);
    converter.setOutputChannelLayout(codecLayout);
    // The quality option becomes a Core Audio codec quality in steps of 32: 0 gives 32 and 2 gives
    // 96. This must come before the description and the cookie are read, as both depend on the
    // configured converter.
    if (isAac(format))
        util::configureAACEncoder(converter, options.control_mode, options.bitrate, 32 * (options.quality + 1));

    std::wstring description = util::utf8ToWideLenient(encoderDescription(converter));
    Log::instance()->printf(L"%s\n", description.c_str());

    std::vector<uint8_t> cookie = converter.getCompressionMagicCookie();
    std::shared_ptr<IEncoder> encoder;
    if (isAac(format) && !options.no_smart_padding)
        encoder = std::make_shared<CoreAudioPaddedEncoder>(converter, options.num_priming);
    else
        encoder = std::make_shared<CoreAudioEncoder>(converter);
    encoder->setSource(chain.back());

    std::vector<uint8_t> asc;
    // ADTS and AAC in M4A need just the AudioSpecificConfig from inside the cookie; CAF and ALAC
    // in M4A take the whole cookie.
    if (isAac(format))
        asc = util::extractAudioSpecificConfig(cookie.data(), cookie.data() + cookie.size());

    // The layout, depth and converter setup above can throw; doing it first means such a failure
    // comes before the folder is made or the output emptied.
    createOutputFolder(outputName);
    std::shared_ptr<ISink> sink;
    std::shared_ptr<CAFSink> cafSink;
    std::shared_ptr<MP4SinkBase> mp4Sink;
    if (options.adts) {
        std::shared_ptr<FILE> file = openOutput(outputName);
        failedOutput.watch(outputName);
        sink = std::make_shared<ADTSSink>(file, asc);
    } else if (options.caf) {
        // The sink refuses a pipe for these formats, but opening a named pipe waits for a reader
        // first (and the reader would get nothing): refuse it before it is opened.
        if (namesNonRegularFile(outputName))
            throw std::runtime_error("piped output of CAF is only available for LPCM");
        std::shared_ptr<FILE> file = win32::fopen(outputName, L"wb");
        failedOutput.watch(outputName);
        cafSink = std::make_shared<CAFSink>(file, oasbd, layoutTag, cookie);
        sink = cafSink;
    } else {
        truncateOutput(outputName);
        // Watched only after truncateOutput has returned, so a pipe or device it refuses is not
        // treated as a failed output.
        failedOutput.watch(outputName);
        mp4Sink = createMP4Sink(outputName, format, isAac(format) ? asc : cookie, !options.no_optimize);
        sink = std::dynamic_pointer_cast<ISink>(mp4Sink);
    }
    encoder->setSink(sink);
    if (mp4Sink && isAac(format)) {
        AudioStreamBasicDescription current = converter.getOutputStreamDescription();
        mp4Sink->setTag("Encoding Params",
                        encodingParamsValue(converter.getBitRateControlMode(), converter.getEncodeBitRate(),
                                            encoderComponentVersion(current.mFormatID)));
    }
    // Tags come from the original source, not from the end of the filter chain, and go to the sink
    // before beginWrite and the encode loop.
    transferTags(source.get(), sink.get(), options, description);
    if (cafSink)
        cafSink->beginWrite();

    std::shared_ptr<FILE> statFile;
    if (options.stat)
        statFile = win32::fopen(statFileName(outputName), L"w");

    runEncodeLoop(*encoder, options, statFile.get());

    // Filled after the loop, once the encoder has done its work. For ALAC the table stays zero,
    // and a CAF sink is still given it.
    AudioFilePacketTableInfo gapless{};
    if (isAac(format))
        gapless = encoder->getGaplessInfo();
    if (auto* aacSink = dynamic_cast<MP4Sink*>(sink.get())) {
        // The sink's mode is one above the option's value, so option 0 is passed as 1. This and
        // the gapless data must be set before finishMP4Output completes the file.
        aacSink->setGaplessMode(int(options.gapless_mode) + 1);
        aacSink->setGaplessInfo(gapless);
    }
    if (cafSink)
        cafSink->finishWrite(&gapless);
    if (mp4Sink)
        finishMP4Output(*mp4Sink, *encoder, outputName, options);
    // An interrupted encode gets here as well, so its shorter file is kept.
    failedOutput.keep();
}
