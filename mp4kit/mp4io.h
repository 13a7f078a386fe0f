#pragma once
// The byte streams behind the file object: a provider interface, the File that hands each
// operation to its provider, and the provider over a caller's table of callbacks. Every
// operation returns true on failure.

#include <cstdint>
#include <string>

// A caller's stream as five plain functions; each takes the caller's handle first.
struct MP4IOCallbacks {
    int64_t (*size)(void* handle);                                             // -1: failure
    int (*seek)(void* handle, int64_t pos);                                    // 0: success
    int (*read)(void* handle, void* buffer, int64_t size, int64_t* nin);       // 0: success
    int (*write)(void* handle, const void* buffer, int64_t size, int64_t* nout); // 0: success
    int (*truncate)(void* handle, int64_t size); // may be null: truncation then fails
};

namespace mp4kit::platform::io {

class FileProvider {
public:
    enum Mode : int32_t { MODE_UNDEFINED = 0, MODE_READ = 1, MODE_MODIFY = 2, MODE_CREATE = 3 };
    using Size = int64_t;

    virtual ~FileProvider() = default;
    virtual bool open(std::string name, int32_t mode) = 0;
    virtual bool seek(Size pos) = 0;
    virtual bool read(void* buffer, Size size, Size& nin) = 0;
    virtual bool write(const void* buffer, Size size, Size& nout) = 0;
    virtual bool truncate(Size size) = 0;
    virtual bool close() = 0;
    virtual bool getSize(Size& nout) = 0;
};

// The file object's handle on one stream. Keeps its own view of size and position.
class File : public FileProvider {
public:
    // Without a provider the File makes a standard provider over the C runtime for itself.
    File(std::string name, int32_t mode, FileProvider* provider = nullptr);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open(std::string name = "", int32_t mode = MODE_UNDEFINED) override;
    bool seek(Size pos) override;
    bool read(void* buffer, Size size, Size& nin) override;
    bool write(const void* buffer, Size size, Size& nout) override;
    bool truncate(Size size) override;
    bool close() override;
    bool getSize(Size& nout) override;

    const std::string& name() const { return m_name; }
    bool isOpen() const { return m_isOpen; }
    int32_t mode() const { return m_mode; }
    Size size() const { return m_size; }
    Size position() const { return m_position; }

private:
    std::string m_name;
    bool m_isOpen = false;
    int32_t m_mode;
    Size m_size = 0;
    Size m_position = 0;
    FileProvider* m_provider;
};

// Forwards every operation to a caller's callbacks; the handle stays the caller's.
class CallbacksFileProvider : public FileProvider {
public:
    CallbacksFileProvider(const MP4IOCallbacks& callbacks, void* handle);

    bool open(std::string name, int32_t mode) override;
    bool seek(Size pos) override;
    bool read(void* buffer, Size size, Size& nin) override;
    bool write(const void* buffer, Size size, Size& nout) override;
    bool truncate(Size size) override;
    bool close() override;
    bool getSize(Size& nout) override;

private:
    MP4IOCallbacks m_call;
    void* m_handle;
};

// The provider over C streams that a File makes when it is given none.
FileProvider* CreateStandardFileProvider();

// The size of the named file; true on failure, which is logged.
bool getFileSize(const std::string& name, FileProvider::Size& size);

} // namespace mp4kit::platform::io
