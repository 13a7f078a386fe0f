// A queue of interleaved frames that decoders fill in other portions than their readers take.
// Unread elements lie between m_read and m_write; reserve() compacts and grows the storage in place,
// so a steady stream reuses one buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace util {

template <typename T>
class FIFO {
    static_assert(std::is_trivially_copyable_v<T>, "FIFO elements are moved with memmove");

public:
    std::vector<T> m_buffer;   // element storage; its size is the number of valid slots
    uint32_t m_channels;       // elements per frame
    uint32_t m_read = 0;       // first unread element
    uint32_t m_write = 0;      // one past the last written element

    explicit FIFO(size_t initialElements = 0, uint32_t channels = 1)
        : m_buffer(initialElements), m_channels(channels ? channels : 1)
    {
    }

    uint32_t channels() const { return m_channels; }
    void setChannels(uint32_t channels) { m_channels = channels ? channels : 1; }

    // Frames held (a trailing partial frame does not count).
    uint32_t count() const { return (m_write - m_read) / m_channels; }
    bool empty() const { return m_read == m_write; }
    void clear() { m_read = m_write = 0; }

    // Makes room for nframes more frames behind the unread ones.
    void reserve(uint32_t nframes)
    {
        if (m_read == m_write) {
            m_read = m_write = 0;
        } else if (m_read > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_read,
                         size_t(m_write - m_read) * sizeof(T));
            m_write -= m_read;
            m_read = 0;
        }
        uint64_t need = uint64_t(m_write) + uint64_t(nframes) * m_channels;
        if (need > std::numeric_limits<uint32_t>::max())
            throw std::length_error("util::FIFO::reserve(): too many elements");
        if (m_buffer.size() < need)
            m_buffer.resize(size_t(need));
    }

    // Frames that fit behind the unread ones without moving them.
    uint32_t room() const { return uint32_t((m_buffer.size() - m_write) / m_channels); }

    T* writePointer() { return m_buffer.data() + m_write; }
    const T* readPointer() const { return m_buffer.data() + m_read; }

    // Marks nframes frames at writePointer() as written; room must have been reserved.
    void advanceWrite(uint32_t nframes)
    {
        uint64_t end = uint64_t(m_write) + uint64_t(nframes) * m_channels;
        if (end > m_buffer.size())
            throw std::logic_error("util::FIFO::advanceWrite(): BUG");
        m_write = uint32_t(end);
    }

    // Consumes nframes frames from readPointer(); at most count().
    void advanceRead(uint32_t nframes)
    {
        uint64_t end = uint64_t(m_read) + uint64_t(nframes) * m_channels;
        if (end > m_write)
            throw std::logic_error("util::FIFO::advanceRead(): BUG");
        m_read = uint32_t(end);
    }

    // Appends nframes frames.
    void put(const T* src, uint32_t nframes)
    {
        reserve(nframes);
        std::copy_n(src, size_t(nframes) * m_channels, writePointer());
        m_write += nframes * m_channels;
    }

    // Takes up to nframes frames; returns the frames copied.
    uint32_t get(T* dst, uint32_t nframes)
    {
        uint32_t n = std::min(nframes, count());
        std::copy_n(readPointer(), size_t(n) * m_channels, dst);
        m_read += n * m_channels;
        return n;
    }
};

} // namespace util
