#pragma once
// The provider over a C stream that a File uses when it opens a file by name. Names are UTF-8
// as the library receives them and are handed to the system as they are: file names here are
// byte strings, so no conversion can fail and none is made. Every operation returns true on
// failure.

#include "mp4kit/mp4io.h"

#include <cstdio>
#include <string>

namespace mp4kit::platform::io {

class StandardFileProvider : public FileProvider {
public:
    StandardFileProvider() = default;
    ~StandardFileProvider() override;
    StandardFileProvider(const StandardFileProvider&) = delete;
    StandardFileProvider& operator=(const StandardFileProvider&) = delete;

    // Mode 3 creates or empties the file, mode 2 opens an existing one for update, any other
    // mode opens it for reading. The descriptor is not inherited by child processes.
    bool open(std::string name, int32_t mode) override;
    bool seek(Size pos) override;
    bool read(void* buffer, Size size, Size& nin) override;
    bool write(const void* buffer, Size size, Size& nout) override;
    // Sets the file's length by name, then reopens it for update positioned at the new end.
    // After a failure the provider holds no stream and every later operation but the size
    // query fails.
    bool truncate(Size size) override;
    bool close() override;
    // The size on disk of the named file, what was written so far included.
    bool getSize(Size& nout) override;

private:
    // A stream open for update must be flushed or positioned between a write and a read.
    enum class Direction { None, Reading, Writing };
    bool turnTo(Direction direction);

    std::string m_name;
    FILE* m_handle = nullptr;
    Direction m_direction = Direction::None;
};

} // namespace mp4kit::platform::io
