// An AVIO context that reads through the caller's stream table, so the demuxer sees the
// caller's file (or pipe) and nothing else.
#pragma once

#include "platform/tak/TakDecoderApi.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>

namespace takdeco {

class CallerStream {
public:
    // Starts at the stream's beginning when it can seek, else where the caller left it.
    CallerStream(const tak::StreamIoInterface* io, void* user);
    ~CallerStream();
    CallerStream(const CallerStream&) = delete;
    CallerStream& operator=(const CallerStream&) = delete;

    // Null when the context could not be made.
    AVIOContext* context() const { return m_context; }
    // A read or seek of the caller's stream has failed (as opposed to the stream's end).
    bool failed() const { return m_failed; }

private:
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    const tak::StreamIoInterface* m_io;
    void* m_user;
    int64_t m_position = 0;
    bool m_failed = false;
    AVIOContext* m_context = nullptr;
};

} // namespace takdeco
