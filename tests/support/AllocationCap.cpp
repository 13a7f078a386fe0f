// Replaces the single-object operator new and delete (plain and nothrow) of this test program;
// the standard library's array forms call these, and the aligned forms are left alone.
#include "tests/support/AllocationCap.h"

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

void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
