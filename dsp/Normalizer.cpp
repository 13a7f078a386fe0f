/*
 * Works in two passes that share m_peak and the spool. The scan drains the upstream in blocks,
 * raises m_peak and, given a spool, stores the converted samples and rewinds it; readSamples then
 * reads them back and applies one gain to all. The scan must therefore have reached the end of the
 * input before the first read. The sample format is fixed at construction, since both passes rely
 * on the same frame size.
 */
#include "dsp/Normalizer.h"

#include "core/Interrupt.h"
#include "core/Progress.h"
#include "core/SampleUtils.h"
#include "core/Win32.h"
#include "dsp/Scaler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr size_t kBlockFrames = 4096;

// Takes the peak so far and returns the new one, so it carries across blocks. A NaN sample
// compares false and leaves it unchanged.
template <typename T> double blockPeak(const T* p, size_t count, double peak)
{
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(double(p[i])));
    return peak;
}

} // namespace

int Normalizer::fd() const { return util::fileDescriptor(m_spool.get()); }

Normalizer::Normalizer(const std::shared_ptr<ISource>& src, const std::shared_ptr<FILE>& spool)
    : FilterBase(src), m_spool(spool)
{
    const AudioStreamBasicDescription& in = src->getSampleFormat();
    m_asbd = util::pipelineFormat(in.mSampleRate, in.mChannelsPerFrame,
                                  needsDoublePrecision(in) ? 64 : 32, true);
}

void Normalizer::scan(Progress* progress)
{
    const size_t channels = m_asbd.mChannelsPerFrame;
    const bool wide = m_asbd.mBitsPerChannel == 64;
    m_block.resize(kBlockFrames * m_asbd.mBytesPerFrame);
    while (!g_interrupted) {
        uint8_t* bp = m_block.data();
        const size_t nc =
            wide ? readSamplesAsDouble(m_src.get(), &m_scratch, reinterpret_cast<double*>(bp),
                                       kBlockFrames)
                 : readSamplesAsFloat(m_src.get(), &m_scratch, reinterpret_cast<float*>(bp),
                                      kBlockFrames);
        if (nc == 0) {
            // Samples are written through stdio but replayed through the descriptor: without the
            // flush the buffered tail would be missing, and without the seek the replay would
            // start at the end.
            if (m_spool && (std::fflush(m_spool.get()) != 0 ||
                            util::seekDescriptor(fd(), 0, SEEK_SET) < 0))
                util::throwCrtError("_lseeki64(fd(), 0, SEEK_SET) < 0");
            break;
        }
        // This is what length() answers, so it is complete only once the scan has reached the end.
        m_scanned += nc;
        if (m_spool) {
            // A short write means the disk is full: an error too, or the replay would
            // silently lose the tail of the input.
            const size_t size = nc * m_asbd.mBytesPerFrame;
            if (std::fwrite(bp, 1, size, m_spool.get()) != size)
                util::throwCrtError("write(fd(), bp, nc * m_asbd.mBytesPerFrame) < 0");
        }
        m_peak = wide ? blockPeak(reinterpret_cast<const double*>(bp), nc * channels, m_peak)
                      : blockPeak(reinterpret_cast<const float*>(bp), nc * channels, m_peak);
        if (progress)
            progress->update(m_src->getPosition());
    }
    if (progress)
        progress->finish(m_src->getPosition());
}

size_t Normalizer::readSamples(void* buffer, size_t nframes)
{
    // Without a spool there is nothing to replay, and the reader sees an end of stream.
    if (!m_spool)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    const size_t want = nframes * m_asbd.mBytesPerFrame;
    // A failed read ends the replay.
    const int64_t n = util::readFully(fd(), p, want);
    const size_t got = n > 0 ? size_t(n) : 0;
    const size_t frames = got / m_asbd.mBytesPerFrame;
    const size_t count = frames * m_asbd.mChannelsPerFrame;
    // Silence has peak 0 and is passed on unscaled; above this bound the reciprocal still fits a
    // float.
    if (m_peak > 1.1754943508222875e-38) {
        if (m_asbd.mBitsPerChannel == 64) {
            // A peak of 2.0 gives the scale 0.498046875, which brings that peak to 0.99609375.
            const double scale = (1 / m_peak) * 0.99609375;
            double* d = static_cast<double*>(buffer);
            for (size_t i = 0; i < count; ++i)
                d[i] *= scale;
        } else {
            // The same gain from the inverse ratio 256/255, rounded to float to match the samples.
            const float scale = 1 / float(m_peak * 1.003921568627451);
            float* f = static_cast<float*>(buffer);
            for (size_t i = 0; i < count; ++i)
                f[i] *= scale;
        }
    }
    m_position += frames;
    return frames;
}
