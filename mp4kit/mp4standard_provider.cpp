// The provider over C streams for files the library opens by name. The program opens its own
// files through callbacks; this one serves data references to separate files. Names are UTF-8
// and used as they are.

#include "mp4kit/mp4io.h"
#include "mp4kit/mp4log.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace mp4kit::platform::io {

bool getFileSize(const std::string& name, FileProvider::Size& size)
{
    std::error_code ec;
    uintmax_t n = std::filesystem::file_size(std::filesystem::path(name), ec);
    if (ec) {
        impl::log.errorf("%s: GetFileAttributesExW(%s) failed (%d)", "getFileSize", name.c_str(), ec.value());
        return true;
    }
    size = FileProvider::Size(n);
    return false;
}

namespace {

class StandardFileProvider : public FileProvider {
public:
    ~StandardFileProvider() override = default; // the File closes the stream first

    bool open(std::string name, int32_t mode) override
    {
        m_name = std::move(name);
        const char* how = mode == MODE_CREATE ? "w+be" : mode == MODE_MODIFY ? "r+be" : "rbe";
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

    // Closes the stream, sets the file's length, reopens it for update and seeks to the new end.
    bool truncate(Size size) override
    {
        if (!m_handle || fclose(m_handle) != 0) {
            m_handle = nullptr;
            return true;
        }
        m_handle = nullptr;
        std::error_code ec;
        std::filesystem::resize_file(std::filesystem::path(m_name), uintmax_t(size), ec);
        m_handle = fopen(m_name.c_str(), "r+be");
        if (!m_handle)
            return true;
        return ec || fseeko(m_handle, size, SEEK_SET) != 0;
    }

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
        if (m_handle)
            fflush(m_handle); // so that the size on disk includes what was written
        return getFileSize(m_name, nout);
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
