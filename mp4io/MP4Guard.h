// Every call into the MP4 library runs inside guardMP4: the library throws heap-allocated
// mp4kit::impl::Exception pointers, which nothing above the MP4 layers knows how to catch, and this
// is the one place that catches them. What it catches goes to util::rethrowMP4Exception.
#pragma once

#include "mp4io/MP4IO.h"

#include <memory>

namespace util {

struct NoMP4Cleanup {
    void operator()() const noexcept {}
};

// Runs body and returns what it returns; a library exception becomes std::runtime_error
// "libmp4kit: <message>", after onError has run (to let go of what the failed call left; the
// exception is freed even if onError throws). Other exceptions pass untouched.
template <typename Body, typename OnError = NoMP4Cleanup>
decltype(auto) guardMP4(Body&& body, OnError&& onError = OnError{})
{
    try {
        return body();
    } catch (mp4kit::impl::Exception* e) {
        std::unique_ptr<mp4kit::impl::Exception> owned(e);
        onError();
        rethrowMP4Exception(owned.release());
    }
}

} // namespace util
