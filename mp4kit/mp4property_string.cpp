/*
 * Stores text values as owned C buffers and moves them to and from the file in one of three
 * layouts: counted, fixed-length or NUL-terminated, tested in that order. Read and Write pick the
 * entries, one index or the whole array in array mode, and ReadEntry and WriteEntry handle the
 * layout. The format flags and the fixed length belong to the property, not to a value, so they
 * must be set before the entry they apply to is read or written. A null entry stands for a value
 * never set and is written as empty or zero-filled text.
 */
#include "mp4kit/mp4property_string.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace mp4kit::impl {

namespace {

// Byte length of a two-bytes-per-character value: up to its first 0x0000 unit.
uint32_t utf16ByteLength(const char* value)
{
    // Steps by whole units, so two zero bytes from neighbouring units do not end the text: 41 00
    // 00 42 00 00 gives 4. The value must hold a zero unit at an even offset.
    uint32_t n = 0;
    while (value[n] != 0 || value[n + 1] != 0)
        n += 2;
    return n;
}

// UTF-16 (big-endian, as stored) to UTF-8, for printing.
std::string utf16ToUtf8(const char* value)
{
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(value);
    uint32_t len = utf16ByteLength(value);
    for (uint32_t i = 0; i < len; i += 2) {
        uint32_t c = uint32_t(p[i]) << 8 | p[i + 1];
        // A high surrogate is joined with the low one after it: D83D DE00 becomes 0x1F600, printed
        // as F0 9F 98 80. The bound keeps the second unit inside the text. An unpaired surrogate
        // is encoded by itself in three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < len) {
            uint32_t lo = uint32_t(p[i + 2]) << 8 | p[i + 3];
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                // The low surrogate is used up here, in addition to the loop's own step.
                i += 2;
            }
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void readPadding(MP4File& file, uint32_t count)
{
    uint8_t skip[64];
    // Works in pieces of at most 64 bytes, so the stack buffer serves any count: 150 is read as
    // 64, 64 and 22.
    while (count > 0) {
        uint32_t n = count < sizeof skip ? count : uint32_t(sizeof skip);
        file.ReadBytes(skip, n);
        count -= n;
    }
}

void writeZeros(MP4File& file, uint32_t count)
{
    static const uint8_t zeros[64] = {};
    while (count > 0) {
        uint32_t n = count < sizeof zeros ? count : uint32_t(sizeof zeros);
        file.WriteBytes(zeros, n);
        count -= n;
    }
}

} // namespace

MP4StringProperty::MP4StringProperty(MP4PropertyOwner& parentAtom, const char* name,
                                     bool countedFormat, bool arrayMode)
    : MP4Property(parentAtom, name), m_arrayMode(arrayMode), m_countedFormat(countedFormat)
{
    // One null entry from the start makes index 0 valid for a property that holds a single value.
    m_values.Add(nullptr);
}

MP4StringProperty::~MP4StringProperty()
{
    for (uint32_t i = 0; i < m_values.Size(); i++)
        MP4Free(m_values[i]);
}

void MP4StringProperty::SetCount(uint32_t count)
{
    uint32_t old = m_values.Size();
    if (count < old) {
        for (uint32_t i = count; i < old; i++) {
            MP4Free(m_values[i]);
            // Nulled before Resize, so that if it throws, the destructor does not free these
            // buffers again.
            m_values[i] = nullptr;
        }
    }
    m_values.Resize(count);
    // New slots must be null because SetValue, ReadEntry and the destructor free whatever a slot
    // holds.
    for (uint32_t i = old; i < count; i++)
        m_values[i] = nullptr;
}

// Stores a private copy. The old buffer is freed before the copy is made, so value must not be the
// pointer GetValue returned for the same index. The read-only test comes first, so a refused call
// leaves the old value in place.
void MP4StringProperty::SetValue(const char* value, uint32_t index)
{
    if (m_readOnly)
        throw new PlatformException(std::string("property ") + (m_name ? m_name : "") + " is read-only",
                                    EACCES);
    MP4Free(m_values[index]);
    m_values[index] = nullptr;
    // A fixed-length entry gets a full zeroed buffer even for null. With length 4, "en" becomes 65
    // 6E 00 00 and "english" is cut to "engl"; the extra bytes keep the cut text terminated.
    if (m_fixedLength) {
        char* buf = static_cast<char*>(MP4Calloc(size_t(m_fixedLength) + 2));
        if (value)
            strncpy(buf, value, m_fixedLength);
        m_values[index] = buf;
    } else if (value) {
        size_t n = strlen(value) + 1;
        char* buf = static_cast<char*>(MP4Malloc(n + 1));
        memcpy(buf, value, n);
        buf[n] = '\0';
        m_values[index] = buf;
    }
}

void MP4StringProperty::AddValue(const char* value)
{
    m_values.Add(nullptr);
    SetValue(value, m_values.Size() - 1);
}

void MP4StringProperty::SetFixedLength(uint32_t fixedLength)
{
    uint32_t oldLength = m_fixedLength;
    m_fixedLength = fixedLength;
    // A length of zero only changes the mode; the buffers stay as they are.
    if (fixedLength == 0 || fixedLength == oldLength)
        return;
    for (uint32_t i = 0; i < m_values.Size(); i++) {
        char* old = m_values[i];
        if (!old)
            continue;
        char* buf = static_cast<char*>(MP4Calloc(size_t(fixedLength) + 2));
        if (oldLength) // a fixed-length value may hold NULs: keep its bytes
            memcpy(buf, old, oldLength < fixedLength ? oldLength : fixedLength);
        else
            strncpy(buf, old, fixedLength);
        MP4Free(old);
        m_values[i] = buf;
    }
}

void MP4StringProperty::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    // Array mode ignores index and fills the entries that already exist, so SetCount has to give
    // the number of codes before this call.
    if (m_arrayMode) {
        for (uint32_t i = 0; i < m_values.Size(); i++)
            ReadEntry(file, i);
    } else {
        ReadEntry(file, index);
    }
}

void MP4StringProperty::ReadEntry(MP4File& file, uint32_t index)
{
    MP4Free(m_values[index]);
    // Cleared first, so a failure before the new buffer is stored leaves a null entry and not a
    // freed pointer.
    m_values[index] = nullptr;

    if (m_countedFormat) {
        uint32_t charLength = 0;
        uint8_t b;
        int numCountBytes = 0;
        // With expanded counts a byte of 255 means another count byte follows: 255, 255, 90 gives
        // 600, and exactly 255 is stored as 255, 0. Without them the loop runs once. The limit of
        // 25 bytes bounds the length that a file can ask for.
        do {
            if (numCountBytes == 25)
                throw new PlatformException("Counted string too long 25 * 255", ERANGE);
            file.ReadBytes(&b, 1);
            charLength += b;
            numCountBytes++;
        } while (m_expandedCount && b == 255);

        // The count byte is part of the fixed field. A field of 32 leaves 31 for text, so a count
        // of 40 is cut to 31.
        uint32_t fixed = m_fixedLength & 0xFF;
        if (fixed != 0 && charLength >= fixed) {
            log.errorf("Warning: %s", "charLength >= fixedLength");
            charLength = fixed - 1;
        }
        uint32_t byteLength = m_unicode ? charLength * 2 : charLength;
        // The length comes from the file, so it is checked before memory is allocated for it.
        file.CheckReadable(byteLength);
        // Two terminating NULs, so that a two-byte-per-character value is terminated as well.
        char* buf = static_cast<char*>(MP4Malloc(size_t(byteLength) + 2));
        // The buffer is not in m_values yet, so the destructor would not free it if the read
        // throws.
        try {
            file.ReadBytes(reinterpret_cast<uint8_t*>(buf), byteLength);
        } catch (...) {
            MP4Free(buf);
            throw;
        }
        buf[byteLength] = '\0';
        buf[byteLength + 1] = '\0';
        m_values[index] = buf;
        // Skip the unused rest so that the next field starts in the right place: with a field of
        // 32 and 10 bytes of text, 1 + 10 + 21 makes 32.
        if (fixed != 0 && fixed - 1 > byteLength)
            readPadding(file, fixed - 1 - byteLength);
    } else if (m_fixedLength) {
        file.CheckReadable(m_fixedLength);
        char* buf = static_cast<char*>(MP4Calloc(size_t(m_fixedLength) + 2));
        // Stored before reading, so the property already owns the buffer if ReadBytes throws, and
        // no cleanup is needed here.
        m_values[index] = buf;
        file.ReadBytes(reinterpret_cast<uint8_t*>(buf), m_fixedLength);
    } else {
        uint32_t size = 64, length = 0;
        char* buf = static_cast<char*>(MP4Malloc(size));
        try {
            // Reads single bytes because the length is unknown until the NUL turns up, and a
            // larger read would consume part of the next field. The buffer doubles from 64 when it
            // is full.
            for (;;) {
                if (length == size) {
                    size *= 2;
                    buf = static_cast<char*>(MP4Realloc(buf, size));
                }
                file.ReadBytes(reinterpret_cast<uint8_t*>(buf + length), 1);
                if (buf[length++] == '\0')
                    break;
            }
            buf = static_cast<char*>(MP4Realloc(buf, size_t(length) + 1));
            buf[length] = '\0';
        } catch (...) {
            MP4Free(buf);
            throw;
        }
        m_values[index] = buf;
    }
}

void MP4StringProperty::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    if (m_arrayMode) {
        for (uint32_t i = 0; i < m_values.Size(); i++)
            WriteEntry(file, i);
    } else {
        WriteEntry(file, index);
    }
}

void MP4StringProperty::WriteEntry(MP4File& file, uint32_t index)
{
    const char* value = m_values[index];
    if (m_countedFormat) {
        uint32_t byteLength = 0;
        if (value)
            byteLength = m_unicode ? utf16ByteLength(value) : uint32_t(strlen(value));
        // One byte of the fixed field is kept for the count, so a field of 32 holds at most 31
        // bytes of text.
        if (m_fixedLength && byteLength > m_fixedLength - 1)
            byteLength = m_fixedLength - 1;
        uint32_t charLength = m_unicode ? byteLength / 2 : byteLength;

        if (m_expandedCount) {
            // Mirrors the loop in ReadEntry: 600 goes out as 255, 255, 90. A length of exactly 255
            // needs the closing 0, hence >= here.
            while (charLength >= 255) {
                uint8_t b = 255;
                file.WriteBytes(&b, 1);
                charLength -= 255;
            }
            uint8_t b = uint8_t(charLength);
            file.WriteBytes(&b, 1);
        } else {
            // Thrown before anything of this entry is written, as a single count byte cannot hold
            // more.
            if (charLength > 255)
                throw new PlatformException("Length is " + std::to_string(charLength), ERANGE);
            uint8_t b = uint8_t(charLength);
            file.WriteBytes(&b, 1);
        }
        if (byteLength > 0)
            file.WriteBytes(reinterpret_cast<const uint8_t*>(value), byteLength);
        if (m_fixedLength && byteLength < m_fixedLength - 1)
            writeZeros(file, m_fixedLength - 1 - byteLength);
    } else if (m_fixedLength) {
        // Writes the full length, not up to the first NUL, because fixed-length values may contain
        // NULs.
        if (value)
            file.WriteBytes(reinterpret_cast<const uint8_t*>(value), m_fixedLength);
        else
            writeZeros(file, m_fixedLength);
    } else {
        if (value)
            file.WriteBytes(reinterpret_cast<const uint8_t*>(value), uint32_t(strlen(value) + 1));
        else
            writeZeros(file, 1);
    }
}

// The format must suit withIndex: its third argument is the number for %u when true, and an empty
// string for %s when false.
void MP4StringProperty::DumpEntry(uint8_t indent, const char* format, uint32_t index, bool withIndex)
{
    const char* value = m_values[index];
    std::string text = !value ? "" : m_unicode ? utf16ToUtf8(value) : std::string(value);
    if (withIndex)
        log.dump(indent, format, FileName(), m_name, index, text.c_str());
    else
        log.dump(indent, format, FileName(), m_name, "", text.c_str());
}

void MP4StringProperty::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    if (m_implicit && !dumpImplicits)
        return;
    if (m_arrayMode) {
        if (log.verbosity() >= MP4_LOG_VERBOSE2) {
            log.dump(indent, "\"%s\": %s (size=%u)", FileName(), m_name, m_values.Size());
            for (uint32_t i = 0; i < m_values.Size(); i++)
                DumpEntry(indent, "\"%s\": %s[%u] = %s", i, true);
        } else {
            log.dump(indent, "\"%s\": <table entries suppressed>", FileName());
        }
        return;
    }
    if (index != 0) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "[%u]", index);
        const char* value = m_values[index];
        std::string text = !value ? "" : m_unicode ? utf16ToUtf8(value) : std::string(value);
        log.dump(indent, "\"%s\": %s%s = %s", FileName(), m_name, suffix, text.c_str());
    } else {
        DumpEntry(indent, "\"%s\": %s%s = %s", index, false);
    }
}

// Unlike the base class, this ignores the implicit flag. SetFixedLength has to come first, since
// the length decides how many bytes are taken.
void OhdrMP4StringProperty::Read(MP4File& file, uint32_t index)
{
    MP4Free(m_values[index]);
    m_values[index] = nullptr;
    file.CheckReadable(m_fixedLength);
    char* buf = static_cast<char*>(MP4Calloc(size_t(m_fixedLength) + 2));
    m_values[index] = buf;
    file.ReadBytes(reinterpret_cast<uint8_t*>(buf), m_fixedLength);
}

void OhdrMP4StringProperty::Write(MP4File& file, uint32_t index)
{
    const char* value = m_values[index];
    if (value)
        file.WriteBytes(reinterpret_cast<const uint8_t*>(value), m_fixedLength);
    else
        writeZeros(file, m_fixedLength);
}

} // namespace mp4kit::impl
