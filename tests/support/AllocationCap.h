// A ceiling on single allocations through operator new, for tests that prove a hostile size
// field is refused before it turns into a buffer: while a cap is alive, a larger request
// throws std::bad_alloc at once instead of zeroing gigabytes.
#pragma once

#include <cstddef>

namespace alloccap {

class Cap {
public:
    explicit Cap(size_t bytes);
    ~Cap();
    Cap(const Cap&) = delete;
    Cap& operator=(const Cap&) = delete;

private:
    size_t m_previous;
};

} // namespace alloccap
