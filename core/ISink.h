// Outputs: a sink takes blocks of samples or packets, a tag store takes tags.
#pragma once

#include <cstddef>
#include <string>

class ISink {
public:
    virtual ~ISink() = default;
    // data holds nframes frames (nbytes bytes) in the sink's input format. The sink may rewrite
    // the bytes in place while converting; the caller does not use them afterwards.
    virtual void writeSamples(const void* data, size_t nbytes, size_t nframes) = 0;
};

class ITagStore {
public:
    virtual ~ITagStore() = default;
    // Stores one UTF-8 tag, replacing the value of a key already present.
    virtual void setTag(const std::string& key, const std::string& value) = 0;
};
