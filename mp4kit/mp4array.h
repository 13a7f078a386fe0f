/*
 * Holds the library's lists in one heap block that grows by doubling. Insert and Add enlarge it
 * when it is full, Delete closes the gap without giving memory back, and Resize sets length and
 * capacity to the same number. Element access goes through checkIndex, which throws a
 * PlatformException pointer for an index out of range. Copying is disabled because two arrays
 * would free the same block.
 */
#pragma once
// Growable arrays with checked indexes. Pointer arrays never delete what they point to: the
// owner of the objects does.

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4exception.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace mp4kit::impl {

template <typename T>
class MP4Array {
public:
    MP4Array() = default;
    ~MP4Array() { MP4Free(m_elements); }
    MP4Array(const MP4Array&) = delete;
    MP4Array& operator=(const MP4Array&) = delete;

    uint32_t Size() const { return m_numElements; }
    uint32_t Capacity() const { return m_maxNumElements; }

    T& operator[](uint32_t index)
    {
        checkIndex(index);
        return m_elements[index];
    }
    const T& operator[](uint32_t index) const
    {
        checkIndex(index);
        return m_elements[index];
    }

    void Insert(T value, uint32_t index)
    {
        // An index equal to the size is allowed and appends, which is what Add uses.
        if (index > m_numElements)
            throw new PlatformException("illegal array index", ERANGE);
        if (m_numElements == m_maxNumElements) {
            // The capacity goes from 0 to 2, then 4, 8 and so on; 64-bit arithmetic keeps the
            // doubling from wrapping before the check.
            uint64_t newMax = 2 * uint64_t(m_numElements > 1 ? m_numElements : 1);
            if (newMax > UINT32_MAX)
                throw new PlatformException("requested array size exceeds 4GB", ERANGE);
            // MP4Realloc throws before anything changes, so a failure keeps the old storage.
            m_elements = static_cast<T*>(MP4Realloc(m_elements, size_t(newMax) * sizeof(T)));
            m_maxNumElements = uint32_t(newMax);
        }
        // Elements are moved as raw bytes, so T must be a type that survives memmove, such as a
        // number or a pointer.
        memmove(m_elements + index + 1, m_elements + index, (m_numElements - index) * sizeof(T));
        m_elements[index] = value;
        m_numElements++;
    }

    void Add(T value) { Insert(value, m_numElements); }

    void Delete(uint32_t index)
    {
        checkIndex(index);
        m_numElements--;
        memmove(m_elements + index, m_elements + index + 1, (m_numElements - index) * sizeof(T));
    }

    // Exactly count elements; the ones added are not initialised. Pointer arrays have the
    // limit of 32-bit elements, whatever the width of a pointer.
    void Resize(uint32_t count)
    {
        // The limit is 2^30 - 1 elements for pointers and 2^29 - 1 for uint64_t.
        constexpr uint64_t width = std::is_pointer_v<T> ? 4 : sizeof(T);
        if (uint64_t(count) * width >= (uint64_t(1) << 32))
            throw new PlatformException("requested array size exceeds 4GB", ERANGE);
        // A count of 0 frees the block and leaves null, from which Insert can grow again.
        m_elements = static_cast<T*>(MP4Realloc(m_elements, size_t(count) * sizeof(T)));
        m_numElements = count;
        m_maxNumElements = count;
    }

private:
    void checkIndex(uint32_t index) const
    {
        if (index >= m_numElements)
            throw new PlatformException("illegal array index: " + std::to_string(index) + " of " +
                                            std::to_string(m_numElements),
                                        ERANGE);
    }

    // Null while the capacity is 0. The number of elements stays at or below the capacity.
    T* m_elements = nullptr;
    uint32_t m_numElements = 0;
    uint32_t m_maxNumElements = 0;
};

class MP4Atom;
class MP4Property;
class MP4Track;
class MP4Descriptor;

using MP4Integer8Array = MP4Array<uint8_t>;
using MP4Integer16Array = MP4Array<uint16_t>;
using MP4Integer32Array = MP4Array<uint32_t>;
using MP4Integer64Array = MP4Array<uint64_t>;
using MP4Float32Array = MP4Array<float>;
using MP4Float64Array = MP4Array<double>;
using MP4StringArray = MP4Array<char*>;
using MP4BytesArray = MP4Array<uint8_t*>;
using MP4AtomArray = MP4Array<MP4Atom*>;
using MP4PropertyArray = MP4Array<MP4Property*>;
using MP4TrackArray = MP4Array<MP4Track*>;
using MP4DescriptorArray = MP4Array<MP4Descriptor*>;

} // namespace mp4kit::impl
