// The provider over C streams for files the library opens by name. The program opens its own
// files through callbacks; this one serves data references to separate files.

#include "mp4kit/mp4standard_provider.h"

#include "mp4kit/mp4log.h"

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

StandardFileProvider::~StandardFileProvider()
{
    // The File closes the stream first; one left open is not leaked.
    if (m_handle)
        fclose(m_handle);
}

bool StandardFileProvider::open(std::string name, int32_t mode)
{
    if (m_handle) {
        fclose(m_handle);
        m_handle = nullptr;
    }
    m_name = std::move(name);
    // "e": the descriptor is closed in child processes.
    const char* how = mode == MODE_CREATE ? "w+be" : mode == MODE_MODIFY ? "r+be" : "rbe";
    m_handle = fopen(m_name.c_str(), how);
    m_direction = Direction::None;
    return m_handle == nullptr;
}

bool StandardFileProvider::seek(Size pos)
{
    if (!m_handle || fseeko(m_handle, off_t(pos), SEEK_SET) != 0)
        return true;
    m_direction = Direction::None;
    return false;
}

bool StandardFileProvider::turnTo(Direction direction)
{
    if (m_direction != direction && m_direction != Direction::None) {
        // Staying in place is the positioning call the stream needs between the two.
        if (fseeko(m_handle, 0, SEEK_CUR) != 0)
            return true;
    }
    m_direction = direction;
    return false;
}

bool StandardFileProvider::read(void* buffer, Size size, Size& nin)
{
    if (!m_handle || size < 0 || turnTo(Direction::Reading))
        return true;
    size_t n = fread(buffer, 1, size_t(size), m_handle);
    if (ferror(m_handle))
        return true;
    nin = Size(n);
    return false;
}

bool StandardFileProvider::write(const void* buffer, Size size, Size& nout)
{
    if (!m_handle || size < 0 || turnTo(Direction::Writing))
        return true;
    size_t n = fwrite(buffer, 1, size_t(size), m_handle);
    if (ferror(m_handle))
        return true;
    nout = Size(n);
    return false;
}

bool StandardFileProvider::truncate(Size size)
{
    if (!m_handle)
        return true;
    int closed = fclose(m_handle);
    m_handle = nullptr;
    m_direction = Direction::None;
    if (closed != 0 || size < 0)
        return true;
    // By name, as for a file that must already exist: a missing one is not created.
    std::error_code ec;
    std::filesystem::resize_file(std::filesystem::path(m_name), uintmax_t(size), ec);
    if (ec)
        return true;
    m_handle = fopen(m_name.c_str(), "r+be");
    if (!m_handle)
        return true;
    if (fseeko(m_handle, off_t(size), SEEK_SET) != 0) {
        fclose(m_handle);
        m_handle = nullptr;
        return true;
    }
    return false;
}

bool StandardFileProvider::close()
{
    if (!m_handle)
        return true;
    int rc = fclose(m_handle);
    m_handle = nullptr;
    m_direction = Direction::None;
    return rc != 0;
}

bool StandardFileProvider::getSize(Size& nout)
{
    if (m_handle && m_direction == Direction::Writing) {
        // Pending bytes count towards the size on disk.
        if (fflush(m_handle) != 0)
            return true;
        m_direction = Direction::None;
    }
    return getFileSize(m_name, nout);
}

FileProvider* CreateStandardFileProvider()
{
    return new StandardFileProvider();
}

} // namespace mp4kit::platform::io
