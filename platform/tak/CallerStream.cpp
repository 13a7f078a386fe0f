/*
 * Bridges libavformat's read and seek callbacks to the caller's function table. The constructor
 * rewinds a seekable stream and builds the context; from then on the library calls back with this
 * object as its opaque pointer. Both callbacks keep m_position in step with the caller's stream,
 * and a failed transfer sets m_failed, which stays set.
 */
#include "platform/tak/CallerStream.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>

namespace takdeco {

namespace {
constexpr int kBufferSize = 64 * 1024;
}

CallerStream::CallerStream(const tak::StreamIoInterface* io, void* user) : m_io(io), m_user(user)
{
    // A stream that cannot seek gets no seek callback below, so libavformat treats it as a pipe.
    const bool seekable = io->CanSeek && io->Seek && io->CanSeek(user);
    if (seekable && !io->Seek(user, 0))
        return;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return;
    // On success the context holds the buffer; on failure it is still ours to free.
    m_context = avio_alloc_context(buffer, kBufferSize, 0, this, read, nullptr, seekable ? seek : nullptr);
    if (!m_context)
        av_free(buffer);
}

CallerStream::~CallerStream()
{
    if (m_context) {
        // Freed through the context because libavformat may have replaced the original buffer, and
        // avio_context_free leaves it alone.
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
}

int CallerStream::read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<CallerStream*>(opaque);
    int32_t got = 0;
    // A count outside 0 to size counts as a failure, since it would corrupt the position.
    if (!self->m_io->Read(self->m_user, buffer, size, &got) || got < 0 || got > size) {
        self->m_failed = true;
        return AVERROR(EIO);
    }
    if (got == 0)
        return AVERROR_EOF;
    self->m_position += got;
    return got;
}

int64_t CallerStream::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<CallerStream*>(opaque);
    // AVSEEK_FORCE is only a hint and would spoil the comparisons below.
    whence &= ~AVSEEK_FORCE;
    int64_t length = -1;
    if (whence == AVSEEK_SIZE || whence == SEEK_END) {
        if (!self->m_io->GetLength || !self->m_io->GetLength(self->m_user, &length) || length < 0)
            return AVERROR(ENOSYS);
        // A size query answers without moving the stream.
        if (whence == AVSEEK_SIZE)
            return length;
    }
    // The caller's Seek takes absolute offsets only: SEEK_END with -10 in a 1000-byte stream
    // becomes 990.
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = self->m_position + offset;
    else if (whence == SEEK_END)
        target = length + offset;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (target < 0)
        return AVERROR(EINVAL);
    if (!self->m_io->Seek(self->m_user, target)) {
        self->m_failed = true;
        return AVERROR(EIO);
    }
    self->m_position = target;
    return target;
}

} // namespace takdeco
