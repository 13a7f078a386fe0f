// A read-only TagLib stream over a descriptor its user already has open, so that TagLib reads
// the file the decoder holds and never opens a file by name.
#pragma once

#include <stdexcept>
#include <string>

#include <taglib/tiostream.h>

namespace TagLibX {

class NotImplemented : public std::runtime_error {
public:
    explicit NotImplemented(const std::string& operation)
        : std::runtime_error(operation + ": Not implemented")
    {
    }
};

class FDIOStreamReader : public TagLib::IOStream {
public:
    // fd stays open (and owned by the caller) after the stream is gone. Creating the first
    // stream also routes TagLib's diagnostics away from standard error.
    explicit FDIOStreamReader(int fd);
    ~FDIOStreamReader() override;

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    void clear() override {}
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    int m_fd;
};

// Makes TagLib's debug messages disappear (they would bypass the Log). Idempotent.
void silenceTagLibDiagnostics();

} // namespace TagLibX
