#include "dsp/FilterChain.h"

#include "core/ChannelLayout.h"
#include "core/Log.h"
#include "core/Options.h"
#include "core/Progress.h"
#include "core/StringUtils.h"
#include "core/Win32.h"
#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioObjects.h"
#include "coreaudio/CoreAudioResampler.h"
#include "dsp/ChannelMapper.h"
#include "dsp/Compressor.h"
#include "dsp/Limiter.h"
#include "dsp/MatrixMixer.h"
#include "dsp/Normalizer.h"
#include "dsp/PipedReader.h"
#include "dsp/Quantizer.h"
#include "dsp/Scaler.h"
#include "dsp/SoxLowpassFilter.h"
#include "dsp/SoxrResampler.h"
#include "dsp/VantraModule.h"
#include "platform/Files.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace {

bool isFloat(const AudioStreamBasicDescription& asbd)
{
    return asbd.mFormatFlags & kAudioFormatFlagIsFloat;
}

std::string kindText(UInt32 flags, UInt32 bits)
{
    return util::format("%s%d", (flags & kAudioFormatFlagIsFloat) ? "float" : "int", int(bits));
}

std::string fourccText(UInt32 code)
{
    const char s[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    return s;
}

bool isAAC(const Options& opts)
{
    return opts.output_format == kAudioFormatMPEG4AAC ||
           opts.output_format == kAudioFormatMPEG4AAC_HE;
}

bool isEncode(const Options& opts)
{
    return isAAC(opts) || opts.output_format == kAudioFormatAppleLossless;
}

// Lines that describe the chain: printed when verbose or when a log file records them.
bool describeStages(const Options& opts) { return opts.verbosity >= 2 || opts.log_file; }

// The labels with the mono, headphone and rear-surround labels moved to their WAVE-mask places;
// a layout with no label above 18 (all of them WAVE-mask labels) stays as it is.
ChannelLabels inMaskPlaces(const ChannelLabels& labels)
{
    ChannelLabels copy = labels;
    if (std::any_of(copy.begin(), copy.end(), [](AudioChannelLabel l) { return l > 18; })) {
        for (AudioChannelLabel& l : copy) {
            if (l == kAudioChannelLabel_Mono)
                l = kAudioChannelLabel_Center;
            else if (l == kAudioChannelLabel_HeadphonesRight)
                l = kAudioChannelLabel_Right;
            else if (l == kAudioChannelLabel_HeadphonesLeft)
                l = kAudioChannelLabel_Left;
        }
        auto has = [&copy](AudioChannelLabel l) {
            return std::find(copy.begin(), copy.end(), l) != copy.end();
        };
        const bool sideDirect = has(10) || has(11);
        const bool surround = has(5) || has(6);
        const bool surroundToSide = !sideDirect;
        const bool rearToSurround = !sideDirect || !surround;
        for (AudioChannelLabel& l : copy) {
            if (surroundToSide && (l == 5 || l == 6))
                l += 5;
            else if (rearToSurround && (l == 33 || l == 34))
                l -= 28;
        }
    }
    return copy;
}

// Brings a labelled stream into ascending label order, with the rear-surround, headphone and
// mono labels mapped to their WAVE-mask places.
void normalizeChannelOrder(FilterChain* chain, const Options& opts)
{
    const ChannelLabels* labels = chain->back()->getChannels();
    if (!labels)
        return;
    if (opts.verbosity >= 2)
        Log::instance()->printf(L"Input layout: %hs\n", chanmap::describeLayout(*labels).c_str());

    const ChannelLabels copy = inMaskPlaces(*labels);
    std::vector<uint32_t> order(copy.size());
    std::iota(order.begin(), order.end(), 1u);
    std::stable_sort(order.begin(), order.end(),
                     [&copy](uint32_t a, uint32_t b) { return copy[a - 1] < copy[b - 1]; });

    bool identity = true;
    for (size_t i = 0; i < order.size(); ++i)
        identity = identity && order[i] == i + 1;
    if (identity && copy == *labels)
        return;

    // The mapper states its labels by a mask: each label must have a bit of its own.
    uint32_t mask = 0;
    for (AudioChannelLabel l : copy) {
        if (l == 0 || l > 32 || (mask & (1u << (l - 1))))
            throw std::runtime_error("Not supported channel layout");
        mask |= 1u << (l - 1);
    }
    chain->push_back(std::make_shared<ChannelMapper>(chain->back(), order, mask, 0));
}

// Remixes by --matrix-file or --matrix-preset, when the FIR library is there.
void appendMatrixMixer(FilterChain* chain, const Options& opts)
{
    if (!opts.matrix_file && !opts.matrix_preset)
        return;
    if (!VantraModule::instance().loaded()) {
        Log::instance()->printf(L"WARNING: mixer requires libvantra. Mixing disabled\n");
        return;
    }
    const Matrix matrix = opts.matrix_file ? loadMatrixFile(opts.matrix_file)
                                           : loadMatrixPreset(opts.matrix_preset);
    // The mixer checks the matrix before its size is printed.
    auto mixer = std::make_shared<MatrixMixer>(chain->back(), matrix, opts.no_matrix_normalize);
    if (describeStages(opts))
        Log::instance()->printf(L"Matrix mixer: %uch -> %uch\n", unsigned(matrix[0].size()),
                                unsigned(matrix.size()));
    chain->push_back(mixer);
}

// Reorders the channels by position for --chanmap.
void reorderByChanmap(FilterChain* chain, const Options& opts)
{
    if (opts.chanmap.empty())
        return;
    if (opts.chanmap.size() != chain->back()->getSampleFormat().mChannelsPerFrame)
        throw std::runtime_error("nchannels of input and --chanmap spec unmatch");
    chain->push_back(std::make_shared<ChannelMapper>(chain->back(), opts.chanmap, 0, 0));
}

// Relabels the channels by --chanmask, leaving the samples alone.
void imposeChannelMask(FilterChain* chain, const Options& opts)
{
    if (opts.chanmask <= 0)
        return;
    const unsigned channels = chain->back()->getSampleFormat().mChannelsPerFrame;
    if (unsigned(std::popcount(uint32_t(opts.chanmask))) != channels)
        throw std::runtime_error("unmatch --chanmask with input");
    std::vector<uint32_t> identity(channels);
    std::iota(identity.begin(), identity.end(), 1u);
    chain->push_back(
        std::make_shared<ChannelMapper>(chain->back(), identity, uint32_t(opts.chanmask), 0));
}

// Refuses a layout the encoder cannot take before any work is done.
void checkEncoderLayout(FilterChain* chain, const Options& opts)
{
    if (isEncode(opts))
        util::getChannelLayoutForCodec(chain->back().get(), opts, nullptr);
}

// The --lowpass filter, when the FIR library is there.
void appendLowpass(FilterChain* chain, const Options& opts)
{
    if (opts.lowpass <= 0)
        return;
    if (!VantraModule::instance().loaded()) {
        Log::instance()->printf(L"WARNING: --lowpass requires libvantra. LPF disabled\n");
        return;
    }
    if (describeStages(opts))
        Log::instance()->printf(L"Applying LPF: %dHz\n", opts.lowpass);
    chain->push_back(std::make_shared<SoxLowpassFilter>(chain->back(), opts.lowpass));
}

// The sample rate the AAC encoder will take for a target: the target when a listed range holds
// it, else the nearest end of the nearest range (the lower end on a tie).
double fitRateToCodec(double target, const Options& opts)
{
    AudioCodecX codec(opts.output_format);
    double best = DBL_MAX;
    double chosen = target;
    for (const AudioValueRange& r : codec.getAvailableOutputSampleRates()) {
        if (r.mMinimum == 0 && r.mMaximum == 0)
            continue;
        if (r.mMinimum <= target && target <= r.mMaximum)
            return target;
        const double toMin = std::abs(target - r.mMinimum);
        const double toMax = std::abs(target - r.mMaximum);
        const double distance = std::min(toMin, toMax);
        if (distance < best) {
            best = distance;
            chosen = toMin <= toMax ? r.mMinimum : r.mMaximum;
        }
    }
    return chosen;
}

// The rate the AAC encoder picks by itself for the rate-control settings.
double automaticAACRate(ISource* back, const Options& opts)
{
    const UInt32 tag = util::getChannelLayoutForCodec(back, opts, nullptr);
    const AudioStreamBasicDescription& in = back->getSampleFormat();
    AudioStreamBasicDescription out{};
    out.mFormatID = opts.output_format;
    out.mChannelsPerFrame = in.mChannelsPerFrame;
    AudioConverterX converter(in, out);
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = tag;
    converter.setInputChannelLayout(layout);
    converter.setOutputChannelLayout(layout);
    util::configureAACEncoder(converter, UInt32(opts.control_mode), opts.bitrate,
                              UInt32(32 * opts.quality + 32));
    return converter.getOutputStreamDescription().mSampleRate;
}

void appendCoreAudioResampler(FilterChain* chain, double target, const Options& opts)
{
    const AudioStreamBasicDescription& in = chain->back()->getSampleFormat();
    if (isFloat(in) && in.mBitsPerChannel <= 31)
        chain->push_back(std::make_shared<Quantizer>(chain->back(), 32, false, true));
    const int quality = std::clamp(opts.native_resampler_quality, 0, 127);
    const UInt32 complexity = opts.native_resampler_complexity
                                  ? opts.native_resampler_complexity
                                  : UInt32(kAudioConverterSampleRateConverterComplexity_Mastering);
    // The output rate is the target truncated to a whole number of hertz.
    const double rate = double(int32_t(target));
    chain->push_back(std::make_shared<CoreAudioResampler>(chain->back(), rate, complexity, quality));
    if (describeStages(opts))
        Log::instance()->printf(L"Using CoreAudio SRC: complexity %hs quality %u\n",
                                fourccText(complexity).c_str(), unsigned(quality));
}

void convertSampleRate(FilterChain* chain, const Options& opts)
{
    ISource* back = chain->back().get();
    const double source = back->getSampleFormat().mSampleRate;
    double target = opts.rate > 0 ? double(opts.rate) : source;
    if (isAAC(opts))
        target = opts.rate != 0 ? fitRateToCodec(target, opts) : automaticAACRate(back, opts);
    if (target == source)
        return;
    Log::instance()->printf(L"%gHz -> %gHz\n", source, target);
    // The library resampler is preferred when it is installed, unless the toolbox one is asked for.
    if (opts.native_resampler || !SoxrModule::instance().loaded()) {
        appendCoreAudioResampler(chain, target, opts);
        return;
    }
    auto resampler = std::make_shared<SoxrResampler>(chain->back(), uint32_t(target));
    chain->push_back(resampler);
    if (describeStages(opts))
        Log::instance()->printf(L"Using libsoxr SRC: %hs\n", resampler->engine());
}

// Dynamic range compression: one compressor per --drc, in command-line order.
void appendCompressors(FilterChain* chain, const Options& opts)
{
    for (const DrcParams& p : opts.drc_params) {
        if (describeStages(opts))
            Log::instance()->printf(L"DRC: Threshold %gdB Ratio %g Knee width %gdB\n"
                                    L"     Attack %gms Release %gms\n",
                                    p.threshold, p.ratio, p.knee_width, p.attack, p.release);
        std::shared_ptr<FILE> gainLog;
        if (p.stat_file)
            gainLog.reset(win32::wfsopen(p.stat_file, L"wb"), std::fclose);
        chain->push_back(std::make_shared<Compressor>(chain->back(), p.threshold, p.ratio,
                                                      p.knee_width, p.attack, p.release, gainLog));
    }
}

// Peak normalisation: appends a Normalizer and runs its scan of the whole stream. An input that
// cannot seek is spooled to a scratch file on the way, for the normaliser to replay.
void appendPeakScan(ISeekableSource& input, FilterChain* chain, const Options& opts)
{
    Log* log = Log::instance();
    std::shared_ptr<FILE> spool;
    if (!input.isSeekable())
        spool = platform::shareBulkStream(win32::tmpfile(L"lorv.norm"));
    const std::shared_ptr<ISource> upstream = chain->back();
    auto normalizer = std::make_shared<Normalizer>(upstream, spool);
    chain->push_back(normalizer);
    log->printf(L"Scanning maximum peak...\n");
    Progress progress(opts.verbosity != 0, upstream->length(),
                      uint32_t(upstream->getSampleFormat().mSampleRate));
    normalizer->scan(&progress);
    log->printf(L"Peak: %g (%gdB)\n", normalizer->peak(), 20 * std::log10(normalizer->peak()));
}

void appendGain(FilterChain* chain, const Options& opts)
{
    if (opts.gain == 0)
        return;
    // A gain so large that its factor overflows works as the largest finite factor: an
    // infinite one would turn silent samples into NaN (0 * inf) instead of leaving them 0.
    const double scale = std::min(std::exp2(opts.gain * 0.16609640474436813), std::numeric_limits<double>::max());
    if (describeStages(opts))
        Log::instance()->printf(L"Gain adjustment: %gdB, scale factor %g\n", opts.gain, scale);
    chain->push_back(std::make_shared<Scaler>(chain->back(), scale));
}

void appendLimiter(FilterChain* chain, const Options& opts)
{
    if (!opts.limiter)
        return;
    if (describeStages(opts))
        Log::instance()->printf(L"Limiter on\n");
    chain->push_back(std::make_shared<Limiter>(chain->back()));
}

// Quantizes for -b, unless the stream already has that depth and kind.
void convertBitDepth(FilterChain* chain, const Options& opts)
{
    if (opts.bits_per_sample == 0)
        return;
    if (isAAC(opts)) {
        Log::instance()->printf(L"WARNING: --bits-per-sample has no effect for AAC\n");
        return;
    }
    const bool wantFloat =
        opts.bits_per_sample == 32 && opts.output_format != kAudioFormatAppleLossless;
    const AudioStreamBasicDescription& in = chain->back()->getSampleFormat();
    if (in.mBitsPerChannel == UInt32(opts.bits_per_sample) && isFloat(in) == wantFloat)
        return;
    chain->push_back(std::make_shared<Quantizer>(chain->back(), unsigned(opts.bits_per_sample),
                                                 opts.no_dither, wantFloat));
    if (describeStages(opts))
        Log::instance()->printf(L"Convert to %d bit\n", opts.bits_per_sample);
}

// The AAC encoders take float32 only.
void convertToEncoderInput(FilterChain* chain, const Options& opts)
{
    if (!isAAC(opts))
        return;
    const AudioStreamBasicDescription& in = chain->back()->getSampleFormat();
    if (!(isFloat(in) && in.mBitsPerChannel == 32))
        chain->push_back(std::make_shared<Quantizer>(chain->back(), 32, false, true));
}

// Read-ahead on its own thread, the last stage of an encode.
void appendReadAhead(FilterChain* chain, const Options& opts, bool threading)
{
    if (!threading || !isEncode(opts))
        return;
    chain->push_back(std::make_shared<PipedReader>(chain->back()));
    if (describeStages(opts))
        Log::instance()->printf(L"Enable threading\n");
}

// The closing line: the kind of the input's samples and of those the chain delivers.
void printFormatLine(UInt32 inputFlags, UInt32 inputBits, FilterChain* chain, const Options& opts)
{
    if (opts.verbosity < 2)
        return;
    const AudioStreamBasicDescription& out = chain->back()->getSampleFormat();
    Log::instance()->printf(L"Format: %hs -> %hs\n", kindText(inputFlags, inputBits).c_str(),
                            kindText(out.mFormatFlags, out.mBitsPerChannel).c_str());
}

} // namespace

void setupFilterChain(std::shared_ptr<ISeekableSource> src, FilterChain* chain,
                      const Options& opts)
{
    chain->push_back(src);
    buildFilterChain(src, chain, opts, opts.normalize);
    if (!opts.normalize || !src->isSeekable())
        return;
    // Second pass of a seekable input: the scan left its Normalizer at the back; restart the
    // chain from frame 0 with a scale of 1 / peak on the input and build without the scan.
    src->seekTo(0);
    const double peak = static_cast<Normalizer*>(chain->back().get())->peak();
    chain->clear();
    chain->push_back(src);
    if (peak > 1.1754943508222875e-38)
        chain->push_back(std::make_shared<Scaler>(src, 1.0 / peak));
    buildFilterChain(src, chain, opts, false);
}

void buildFilterChain(std::shared_ptr<ISeekableSource> src, FilterChain* chain,
                      const Options& opts, bool normalize)
{
    const bool threading = opts.threading && std::thread::hardware_concurrency() >= 2;
    const UInt32 inputFlags = src->getSampleFormat().mFormatFlags;
    const UInt32 inputBits = src->getSampleFormat().mBitsPerChannel;

    normalizeChannelOrder(chain, opts);
    appendMatrixMixer(chain, opts);
    reorderByChanmap(chain, opts);
    imposeChannelMask(chain, opts);
    checkEncoderLayout(chain, opts);
    appendLowpass(chain, opts);
    convertSampleRate(chain, opts);
    appendCompressors(chain, opts);
    if (normalize) {
        appendPeakScan(*src, chain, opts);
        // A seekable input ends this pass at the scan: setupFilterChain builds the chain again
        // with the scale the peak asks for.
        if (src->isSeekable())
            return;
    }
    appendGain(chain, opts);
    appendLimiter(chain, opts);
    convertBitDepth(chain, opts);
    convertToEncoderInput(chain, opts);
    appendReadAhead(chain, opts, threading);
    printFormatLine(inputFlags, inputBits, chain, opts);
}
