#include "dsp/PipedReader.h"

#include "core/Win32.h"

#include <stdexcept>
#include <system_error>
#include <vector>

PipedReader::PipedReader(const std::shared_ptr<ISource>& src)
    : FilterBase(src), m_bytesPerFrame(src->getSampleFormat().mBytesPerFrame)
{
    if (m_bytesPerFrame == 0)
        throw std::runtime_error("PipedReader: stream without a frame size");
    if (int err = m_pipe.open(m_bytesPerFrame * kPipeFrames))
        win32::throwErrorUtf8("pipe", uint32_t(err));
    try {
        m_thread = platform::startPipeWriterThread([this] { produce(); });
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.code().message());
    }
}

PipedReader::~PipedReader()
{
    // A producer blocked on the full pipe fails its write once the reader is gone, and stops.
    m_pipe.closeReader();
    if (m_thread.joinable())
        m_thread.join();
}

void PipedReader::produce()
{
    try {
        std::vector<uint8_t> block(kBlockFrames * m_bytesPerFrame);
        while (size_t n = m_src->readSamples(block.data(), kBlockFrames)) {
            if (!m_pipe.write(block.data(), n * m_bytesPerFrame))
                break; // the reader end was closed: nobody wants the rest
        }
    } catch (...) {
        // Kept for the consumer: a failing upstream must fail the encode, not shorten it.
        m_failure = std::current_exception();
    }
    m_pipe.closeWriter(); // the reader sees the end of the data
}

size_t PipedReader::readSamples(void* buffer, size_t nframes)
{
    if (!m_pipe.readerOpen() || nframes == 0)
        return 0;
    // The producer writes whole frames, so only the end of the data leaves a short count.
    const int64_t got = m_pipe.read(buffer, nframes * m_bytesPerFrame);
    if (got > 0) {
        const size_t frames = size_t(got) / m_bytesPerFrame;
        m_position += frames;
        return frames;
    }
    m_pipe.closeReader();
    // The end of the data: the producer has closed its end and is finishing; once it has, its
    // failure (if any) can be read here.
    if (m_thread.joinable())
        m_thread.join();
    std::exception_ptr failure;
    std::swap(failure, m_failure);
    if (failure)
        std::rethrow_exception(failure);
    return 0;
}
