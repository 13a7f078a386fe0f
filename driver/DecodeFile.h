// The driver of the modes that do not encode: -D (WAV, or CAF with --caf), --peak and --play.
#pragma once

#include "core/ISink.h"
#include "core/ISource.h"
#include "core/Options.h"

#include <memory>
#include <string>
#include <vector>

// Reads the chain's last stage to its end into the mode's sink. Errors before and after the
// read loop leave as exceptions; an error inside it is reported, the output is finished with
// what was read, and decodeErrorSeen() turns true.
void decodeFile(std::vector<std::shared_ptr<ISource>>& chain, const std::wstring& outputName,
                const Options& options);

// True once a decode loop of this process has stopped on an error, so the run can end with a
// failure code although the batch went on.
bool decodeErrorSeen();

// Remembers the largest absolute sample value of pipeline PCM.
class PeakSink : public ISink {
public:
    explicit PeakSink(const AudioStreamBasicDescription& format);
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;
    // The peak relative to full scale (1.0).
    double peak() const { return m_peak / m_scale; }

private:
    double m_peak = 0;
    double m_scale;
    AudioStreamBasicDescription m_format;
};
