/*
 * Converts between enumeration values held in memory and their packed form in the file, using the
 * lookup tables for language codes and for the text shown in dumps.
 */
#include "mp4kit/mp4property_enum.h"

#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

namespace mp4kit::impl {

// Both kinds are read and written whatever the implicit flag says.

void MP4LanguageCodeProperty::Read(MP4File& file, uint32_t)
{
    uint16_t word = uint16_t(file.ReadBits(16));
    std::string code;
    // Each letter is stored as its low five bits; OR with 0x60 restores lower case. 0x15C7 splits
    // into 5, 14 and 7, giving "eng". The top bit is ignored.
    code += char(((word >> 10) & 0x1F) | 0x60);
    code += char(((word >> 5) & 0x1F) | 0x60);
    code += char((word & 0x1F) | 0x60);
    m_value = kLanguageCodeTable.toType(code);
}

// Rebuilds the word from the table's text, so Dump shows what Write would store. Text that is not
// three letters long gives 0.
uint16_t MP4LanguageCodeProperty::PackedCode() const
{
    std::string code;
    kLanguageCodeTable.toString(m_value, code);
    if (code.size() != 3)
        return 0;
    return uint16_t((code[0] & 0x1F) << 10 | (code[1] & 0x1F) << 5 | (code[2] & 0x1F));
}

void MP4LanguageCodeProperty::Write(MP4File& file, uint32_t)
{
    file.WriteBits(PackedCode(), 16);
}

void MP4LanguageCodeProperty::Dump(uint8_t indent, bool, uint32_t)
{
    std::string formal;
    kLanguageCodeTable.toString(m_value, formal, true);
    log.dump(indent, "\"%s\": %s = %s (0x%04x)", FileName(), m_name, formal.c_str(),
             unsigned(PackedCode()));
}

void MP4BasicTypeProperty::Read(MP4File& file, uint32_t)
{
    m_value = BasicType(file.ReadBits(8));
}

void MP4BasicTypeProperty::Write(MP4File& file, uint32_t)
{
    file.WriteBits(uint64_t(m_value) & 0xFF, 8);
}

void MP4BasicTypeProperty::Dump(uint8_t indent, bool, uint32_t)
{
    std::string formal;
    kBasicTypeTable.toString(m_value, formal, true);
    log.dump(indent, "\"%s\": %s = %s (0x%02x)", FileName(), m_name, formal.c_str(), unsigned(m_value));
}

} // namespace mp4kit::impl
