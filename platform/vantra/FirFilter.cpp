// The FIR objects of the C interface: one convolver per channel, a queue of filtered samples,
// and the latency bookkeeping that drops the first frames and drains the tail at the end.
#include "platform/vantra/PartitionedConvolver.h"
#include "platform/vantra/vantra.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

struct vantra_fir {
    size_t channels;
    size_t block;
    uint64_t latency;
    std::vector<vantra::PartitionedConvolver> convolvers;
    std::vector<std::vector<float>> queued;  // per channel: filtered, not yet written
    size_t queuedStart = 0;                  // first unwritten sample of every queue
    uint64_t consumed = 0;                   // input frames taken
    uint64_t filtered = 0;                   // frames out of the convolvers, dropped ones included
    uint64_t written = 0;
    bool ending = false;
    std::vector<float> scratch;

    size_t queuedFrames() const { return queued[0].size() - queuedStart; }

    // Filters the full blocks; a filtered frame below the latency is dropped.
    void filterBlock()
    {
        for (size_t c = 0; c < channels; ++c) {
            convolvers[c].filterBlock(scratch.data());
            const uint64_t drop = filtered < latency ? std::min<uint64_t>(latency - filtered, block) : 0;
            queued[c].insert(queued[c].end(), scratch.begin() + long(drop), scratch.end());
        }
        filtered += block;
    }

    void compactQueues()
    {
        if (queuedStart == 0)
            return;
        for (auto& q : queued)
            q.erase(q.begin(), q.begin() + long(queuedStart));
        queuedStart = 0;
    }

    // in(c, i): sample i of channel c, or null for silence.
    template <typename Input> void take(Input in, size_t frames)
    {
        size_t done = 0;
        while (done < frames) {
            const size_t n = std::min(frames - done, convolvers[0].room());
            for (size_t c = 0; c < channels; ++c)
                in(c, done, n, convolvers[c]);
            done += n;
            if (convolvers[0].blockFull())
                filterBlock();
        }
    }

    template <typename Input, typename Output>
    void process(Input in, Output out, unsigned* inFrames, unsigned* outFrames)
    {
        const size_t offered = *inFrames;
        compactQueues();
        if (offered == 0) {
            // End of the stream: feed silence until every input frame has its output.
            ending = true;
            while (filtered < consumed + latency)
                take([](size_t, size_t, size_t n, vantra::PartitionedConvolver& conv) {
                    conv.push(nullptr, 1, n);
                }, convolvers[0].room());
        } else {
            take(in, offered);
            consumed += offered;
        }
        // Never more out than in: the silence fed at the end yields no extra frames.
        const uint64_t owed = consumed - written;
        const size_t n = size_t(std::min<uint64_t>({*outFrames, queuedFrames(), owed}));
        for (size_t c = 0; c < channels; ++c)
            out(c, queued[c].data() + queuedStart, n);
        queuedStart += n;
        written += n;
        *inFrames = unsigned(offered);
        *outFrames = unsigned(n);
    }
};

extern "C" const char* vantra_fir_version_string(void) { return "1.0.0"; }

extern "C" vantra_fir_t* vantra_fir_create(int channels, const double* coefficients, int taps,
                                           int latency)
{
    if (channels <= 0 || channels > 4096 || !coefficients || taps <= 0 || latency < 0 ||
        latency >= taps)
        return nullptr;
    try {
        // Blocks near half the response keep both the partition count and the FFT size small.
        size_t block = 64;
        while (block < 4096 && block * 2 < size_t(taps))
            block *= 2;
        auto response =
            std::make_shared<const vantra::PartitionedResponse>(coefficients, size_t(taps), block);
        auto* fir = new vantra_fir;
        fir->channels = size_t(channels);
        fir->block = block;
        fir->latency = uint64_t(latency);
        fir->convolvers.reserve(fir->channels);
        for (size_t c = 0; c < fir->channels; ++c)
            fir->convolvers.emplace_back(response);
        fir->queued.resize(fir->channels);
        fir->scratch.resize(block);
        return fir;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void vantra_fir_close(vantra_fir_t* fir) { delete fir; }

extern "C" int vantra_fir_process(vantra_fir_t* fir, const float* in, float* out,
                                  unsigned* in_frames, unsigned* out_frames)
{
    if (!fir || !in_frames || !out_frames || (*in_frames && !in) || (*out_frames && !out))
        return -1;
    const size_t channels = fir->channels;
    try {
        fir->process(
            [in, channels](size_t c, size_t from, size_t n, vantra::PartitionedConvolver& conv) {
                conv.push(in + from * channels + c, channels, n);
            },
            [out, channels](size_t c, const float* samples, size_t n) {
                for (size_t i = 0; i < n; ++i)
                    out[i * channels + c] = samples[i];
            },
            in_frames, out_frames);
    } catch (...) {
        return -1;
    }
    return 0;
}

extern "C" int vantra_fir_process_ni(vantra_fir_t* fir, const float* const* in, float* const* out,
                                     unsigned in_stride, unsigned out_stride, unsigned* in_frames,
                                     unsigned* out_frames)
{
    if (!fir || !in_frames || !out_frames || (*in_frames && !in) || (*out_frames && !out))
        return -1;
    try {
        fir->process(
            [in, in_stride](size_t c, size_t from, size_t n, vantra::PartitionedConvolver& conv) {
                conv.push(in[c] + from * in_stride, in_stride, n);
            },
            [out, out_stride](size_t c, const float* samples, size_t n) {
                for (size_t i = 0; i < n; ++i)
                    out[c][i * out_stride] = samples[i];
            },
            in_frames, out_frames);
    } catch (...) {
        return -1;
    }
    return 0;
}
