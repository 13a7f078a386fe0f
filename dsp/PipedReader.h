// Read-ahead: runs every stage in front of it on a producer thread, so that decoding and
// filtering overlap with encoding. The producer writes blocks into a pipe whose buffer bounds
// how far it runs ahead; the consumer reads whole frames from the other end.
#pragma once

#include "core/FilterBase.h"
#include "platform/pipe/AnonymousPipe.h"

#include <exception>
#include <thread>

class PipedReader : public FilterBase {
public:
    // Creates the pipe and starts the producer at once. From here on the upstream stages are
    // read by the producer only.
    explicit PipedReader(const std::shared_ptr<ISource>& src);
    ~PipedReader() override;

    uint64_t getPosition() override { return m_position; }
    // Blocks until nframes have arrived or the producer has stopped. Returns 0 at the end; when
    // the producer stopped on an exception, the call that reaches the end rethrows it instead.
    size_t readSamples(void* buffer, size_t nframes) override;

    static constexpr size_t kPipeFrames = 16384;
    static constexpr size_t kBlockFrames = 4096;

private:
    void produce();

    platform::AnonymousPipe m_pipe;
    std::thread m_thread;
    uint64_t m_position = 0;
    size_t m_bytesPerFrame;
    std::exception_ptr m_failure; // what stopped the producer; read after joining it
};
