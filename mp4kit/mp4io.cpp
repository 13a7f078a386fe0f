/*
 * Hands stream operations from a File to the provider it owns, and implements the provider that
 * turns them into calls on a caller's callbacks. File adds the open state and a running position
 * and size, which reads and writes update after the provider succeeds. open() has to succeed
 * first, since seek, read, write and truncate fail until then.
 */
#include "mp4kit/mp4io.h"

namespace mp4kit::platform::io {

File::File(std::string name, int32_t mode, FileProvider* provider)
    : m_name(std::move(name)), m_mode(mode),
      m_provider(provider ? provider : CreateStandardFileProvider())
{
}

File::~File()
{
    if (m_isOpen)
        m_provider->close(); // a failed close cannot be reported from here
    // The provider is owned even when passed in, so it must come from new and be deleted nowhere
    // else.
    delete m_provider;
}

bool File::open(std::string name, int32_t mode)
{
    if (m_isOpen)
        return true;
    if (!name.empty())
        m_name = std::move(name);
    if (mode != MODE_UNDEFINED)
        m_mode = mode;
    if (m_provider->open(m_name, m_mode))
        return true;
    // m_isOpen is not yet set, so the destructor would not close the provider; a failed size query
    // must undo the open here.
    if (m_provider->getSize(m_size)) {
        m_provider->close();
        return true;
    }
    m_isOpen = true;
    return false;
}

bool File::seek(Size pos)
{
    if (!m_isOpen || m_provider->seek(pos))
        return true;
    m_position = pos;
    return false;
}

bool File::read(void* buffer, Size size, Size& nin)
{
    nin = 0;
    if (!m_isOpen || m_provider->read(buffer, size, nin))
        return true;
    // The position moves by the bytes delivered, not those requested. Passing the known size
    // raises it, as when the stream has grown since open().
    m_position += nin;
    if (m_position > m_size)
        m_size = m_position;
    return false;
}

bool File::write(const void* buffer, Size size, Size& nout)
{
    nout = 0;
    if (!m_isOpen || m_provider->write(buffer, size, nout))
        return true;
    m_position += nout;
    if (m_position > m_size)
        m_size = m_position;
    return false;
}

bool File::truncate(Size size)
{
    if (!m_isOpen || m_provider->truncate(size))
        return true;
    // The position is left alone and may now lie beyond the size.
    m_size = size;
    return false;
}

bool File::close()
{
    if (!m_isOpen)
        return false;
    // A failed close leaves the File open, so the destructor tries once more.
    if (m_provider->close())
        return true;
    m_isOpen = false;
    return false;
}

bool File::getSize(Size& nout)
{
    return m_provider->getSize(nout);
}

CallbacksFileProvider::CallbacksFileProvider(const MP4IOCallbacks& callbacks, void* handle)
    : m_call(callbacks), m_handle(handle)
{
}

bool CallbacksFileProvider::open(std::string, int32_t)
{
    // Name and mode are ignored, as the caller's stream already exists; rewinding it matches the
    // File's initial position of 0.
    return seek(0);
}

bool CallbacksFileProvider::seek(Size pos)
{
    return m_call.seek(m_handle, pos) != 0;
}

bool CallbacksFileProvider::read(void* buffer, Size size, Size& nin)
{
    return m_call.read(m_handle, buffer, size, &nin) != 0;
}

bool CallbacksFileProvider::write(const void* buffer, Size size, Size& nout)
{
    return m_call.write(m_handle, buffer, size, &nout) != 0;
}

bool CallbacksFileProvider::truncate(Size size)
{
    if (!m_call.truncate)
        return true;
    return m_call.truncate(m_handle, size) != 0;
}

bool CallbacksFileProvider::close()
{
    return false;
}

bool CallbacksFileProvider::getSize(Size& nout)
{
    int64_t size = m_call.size(m_handle);
    if (size == -1)
        return true;
    nout = size;
    return false;
}

} // namespace mp4kit::platform::io
