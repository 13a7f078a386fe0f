// The provider over C streams for files the library opens by name. The program opens its own
// files through callbacks; this one serves data references to separate files.

#include "mp4kit/mp4io.h"

#include <cstdio>

namespace mp4kit::platform::io {

namespace {

class StandardFileProvider : public FileProvider {
public:
    ~StandardFileProvider() override = default; // the File closes the stream first

    bool open(std::string name, int32_t mode) override
    {
        const char* how = mode == MODE_CREATE ? "w+be" : mode == MODE_MODIFY ? "r+be" : "rbe";
        m_name = std::move(name);
        m_handle = fopen(m_name.c_str(), how);
        return m_handle == nullptr;
    }

    bool seek(Size pos) override { return !m_handle || fseeko(m_handle, pos, SEEK_SET) != 0; }

    bool read(void* buffer, Size size, Size& nin) override
    {
        if (!m_handle)
            return true;
        size_t n = fread(buffer, 1, size_t(size), m_handle);
        if (ferror(m_handle))
            return true;
        nin = Size(n);
        return false;
    }

    bool write(const void* buffer, Size size, Size& nout) override
    {
        if (!m_handle)
            return true;
        size_t n = fwrite(buffer, 1, size_t(size), m_handle);
        if (ferror(m_handle))
            return true;
        nout = Size(n);
        return false;
    }

    // Changing a file's length needs the operating system layer; not offered for files opened
    // by name.
    bool truncate(Size) override { return true; }

    bool close() override
    {
        if (!m_handle)
            return false;
        int rc = fclose(m_handle);
        m_handle = nullptr;
        return rc != 0;
    }

    bool getSize(Size& nout) override
    {
        if (!m_handle)
            return true;
        fflush(m_handle);
        off_t here = ftello(m_handle);
        if (here < 0 || fseeko(m_handle, 0, SEEK_END) != 0)
            return true;
        off_t end = ftello(m_handle);
        if (fseeko(m_handle, here, SEEK_SET) != 0 || end < 0)
            return true;
        nout = Size(end);
        return false;
    }

private:
    std::string m_name;
    FILE* m_handle = nullptr;
};

} // namespace

FileProvider* CreateStandardFileProvider()
{
    return new StandardFileProvider();
}

} // namespace mp4kit::platform::io
