/*
 * Pulls PCM from the last stage of a source chain and pushes it into one sink: a WAV or CAF file,
 * a peak meter or playback. decodeFile picks the sink from the output format, runs the read and
 * write loop, then finishes the file sink if it made one. A read error is logged and recorded in a
 * process-wide flag, which decodeErrorSeen reports, while a write error is rethrown. A file output
 * is watched from just after it is opened until the last step, so an exception in between leaves
 * it marked as failed.
 */
#include "driver/DecodeFile.h"

#include "core/ChannelLayout.h"
#include "core/Interrupt.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "core/WaveSink.h"
#include "core/Win32.h"
#include "coreaudio/CAFSink.h"
#include "driver/FailedOutputRemover.h"
#include "driver/Playback.h"
#include "driver/Startup.h"
#include "dsp/FloatConverter.h"
#include "metadata/TagTransfer.h"
#include "platform/Files.h"
#include "platform/toolbox/api/AudioToolbox.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Set on a read error and not cleared here, so one bad input still shows after later tracks decode
// well.
std::atomic<bool> g_decodeErrorSeen{false};

struct AlignedBuffer {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes become 131 / 32 * 32 = 128.
    explicit AlignedBuffer(size_t size) : data(std::aligned_alloc(32, (size + 31) / 32 * 32))
    {
        if (!data)
            throw std::bad_alloc();
        std::memset(data, 0, size);
    }
    ~AlignedBuffer() { std::free(data); }
    void* data;
};

bool isNarrowFloat(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsFloat) && format.mBitsPerChannel != 32 &&
           format.mBitsPerChannel != 64;
}

} // namespace

bool decodeErrorSeen()
{
    return g_decodeErrorSeen.load();
}

// Integer samples are read as int32_t, so full scale is 2^31: a sample of -1073741824 gives a peak
// of 0.5. Float samples have full scale at 1.0 already.
PeakSink::PeakSink(const AudioStreamBasicDescription& format)
    : m_scale((format.mFormatFlags & kAudioFormatFlagIsSignedInteger) ? 2147483648.0 : 1.0), m_format(format)
{
}

void PeakSink::writeSamples(const void* data, size_t, size_t nframes)
{
    size_t count = nframes * m_format.mChannelsPerFrame;
    if (m_format.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
        const int32_t* p = static_cast<const int32_t*>(data);
        // Widening to double before fabs keeps the magnitude of -2147483648, which int32_t cannot
        // hold.
        for (size_t i = 0; i < count; ++i)
            m_peak = std::max(m_peak, std::fabs(double(p[i])));
    } else if (m_format.mBitsPerChannel == 32) {
        const float* p = static_cast<const float*>(data);
        for (size_t i = 0; i < count; ++i)
            m_peak = std::max(m_peak, std::fabs(double(p[i])));
    } else {
        const double* p = static_cast<const double*>(data);
        for (size_t i = 0; i < count; ++i)
            m_peak = std::max(m_peak, std::fabs(p[i]));
    }
}

void decodeFile(std::vector<std::shared_ptr<ISource>>& chain, const std::wstring& outputName, const Options& options)
{
    uint32_t mode = options.output_format;
    // Peak scan and playback read float samples as 32 or 64 bits wide only.
    if (mode != fourcc("lpcm") && isNarrowFloat(chain.back()->getSampleFormat()))
        chain.push_back(std::make_shared<FloatConverter>(chain.back()));
    // Taken after the converter may have been added, so the format, the buffer size and the sink
    // all match what is read.
    std::shared_ptr<ISource> source = chain.back();
    const AudioStreamBasicDescription format = source->getSampleFormat();

    uint32_t mask = 0;
    if (const ChannelLabels* labels = source->getChannels()) {
        for (uint32_t label : *labels) {
            // Label n sets bit n - 1, so labels 1, 2 and 3 give 0x7; a label outside 1 to 32 has
            // no bit in the mask.
            if (label < 1 || label > 32)
                throw std::runtime_error("Not supported channel layout");
            mask |= 1u << (label - 1);
        }
        if (options.verbosity > 1)
            Log::instance()->printf(L"Output layout: %hs\n", chanmap::describeLayout(*labels).c_str());
    }

    // Declared before the sinks that hold the output open, so it runs after they are gone.
    FailedOutputRemover failedOutput;
    std::shared_ptr<ISink> sink;
    std::shared_ptr<PeakSink> peakSink;
    std::shared_ptr<WaveSink> waveSink;
    std::shared_ptr<CAFSink> cafSink;
    if (mode == fourcc("play")) {
        if (!mask)
            mask = defaultChannelMask(format.mChannelsPerFrame);
        sink = std::make_shared<PlaybackSink>(format, mask);
    } else if (mode == fourcc("peak")) {
        sink = peakSink = std::make_shared<PeakSink>(format);
    } else {
        // A disk file gets a large buffer: few, big writes.
        std::shared_ptr<FILE> file = outputName == L"-" ? win32::fopen(outputName, L"wb")
                                                        : platform::shareBulkStream(win32::wfsopen(outputName.c_str(), L"wb"));
        failedOutput.watch(outputName);
        if (options.caf) {
            sink = cafSink = std::make_shared<CAFSink>(file, format, mask, std::vector<uint8_t>());
            transferTags(chain.front().get(), sink.get(), options, L"");
            cafSink->beginWrite();
        } else {
            sink = waveSink = std::make_shared<WaveSink>(file, source->length(), format, mask);
        }
    }

    Progress progress(options.verbosity != 0, source->length(), uint32_t(format.mSampleRate));
    const size_t kFrames = 4096;
    AlignedBuffer buffer(kFrames * format.mBytesPerFrame);
    // An input that fails to read (a corrupt file) ends the output with what was read: the
    // output is finished and kept, the run reports the error. An output that fails to be
    // written fails the decode, and the output goes.
    try {
        while (!g_interrupted.load(std::memory_order_relaxed)) {
            size_t frames = 0;
            // Only the read is inside this inner try, so a sink error goes to the outer handler
            // instead of counting as a bad input.
            try {
                frames = source->readSamples(buffer.data, kFrames);
            } catch (const std::exception& e) {
                Log::instance()->printf(L"\nERROR: %s\n", exceptionText(e).c_str());
                g_decodeErrorSeen = true;
                break;
            }
            if (!frames)
                break;
            progress.update(source->getPosition());
            sink->writeSamples(buffer.data, frames * format.mBytesPerFrame, frames);
        }
        progress.finish(source->getPosition());
    } catch (...) {
        Log::instance()->printf(L"\n");
        throw;
    }

    if (peakSink) {
        double peak = peakSink->peak();
        // A peak of 0.5 prints as about -6.02 dB.
        Log::instance()->printf(L"Peak: %g (%gdB)\n", peak, 20.0 * std::log10(peak));
        return;
    }
    if (waveSink) {
        waveSink->finish();
    } else if (cafSink) {
        // PCM has no encoder priming or padding to declare, so the table stays zero.
        AudioFilePacketTableInfo table{};
        cafSink->finishWrite(&table);
    }
    // Reached after an interrupt or a read error too, so the shortened file is kept.
    failedOutput.keep();
}
