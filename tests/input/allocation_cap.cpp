// Replaces the plain operator new and delete of this test program; the array and nothrow forms
// of the standard library call these, and the aligned forms are left alone.
#include "tests/input/allocation_cap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> g_cap{SIZE_MAX};
}

alloccap::Cap::Cap(size_t bytes) : m_previous(g_cap.exchange(bytes)) {}
alloccap::Cap::~Cap() { g_cap.store(m_previous); }

void* operator new(size_t n)
{
    if (n > g_cap.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
