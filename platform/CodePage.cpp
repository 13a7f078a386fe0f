#include "platform/CodePage.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <iconv.h>

namespace platform {

namespace {

constexpr int kHZ = 52936;

struct CodePageName {
    int codePage;
    const char* name;
};

// Code page numbers and the converter names that implement them, sorted by number.
constexpr CodePageName kCodePages[] = {
    {437, "CP437"},        {737, "CP737"},        {775, "CP775"},
    {850, "CP850"},        {852, "CP852"},        {855, "CP855"},
    {857, "CP857"},        {860, "CP860"},        {861, "CP861"},
    {862, "CP862"},        {863, "CP863"},        {864, "CP864"},
    {865, "CP865"},        {866, "CP866"},        {869, "CP869"},
    {874, "CP874"},        {932, "CP932"},        {936, "CP936"},
    {949, "CP949"},        {950, "CP950"},        {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},    {1250, "CP1250"},      {1251, "CP1251"},
    {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},      {1257, "CP1257"},
    {1258, "CP1258"},      {10000, "MACINTOSH"},  {10007, "MAC-CYRILLIC"},
    {10029, "MAC-CENTRALEUROPE"},                 {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},   {20127, "US-ASCII"},   {20866, "KOI8-R"},
    {21866, "KOI8-U"},     {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28600, "ISO-8859-10"}, {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"}, {28604, "ISO-8859-14"}, {28605, "ISO-8859-15"},
    {28606, "ISO-8859-16"}, {50220, "ISO-2022-JP"}, {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},     {51949, "EUC-KR"},
    {51950, "EUC-TW"},     {52936, "GB2312"},     {54936, "GB18030"},
    {65001, "UTF-8"},
};

const char* converterName(int codePage)
{
    for (const auto& row : kCodePages)
        if (row.codePage == codePage)
            return row.name;
    return nullptr;
}

// Runs iconv over the whole input; each byte it rejects becomes U+FFFD and is skipped, and an
// incomplete sequence at the end becomes one U+FFFD.
bool convert(const char* name, const char* data, size_t size, std::wstring& out)
{
    iconv_t cd = iconv_open("WCHAR_T", name);
    if (cd == iconv_t(-1))
        return false;
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    std::vector<wchar_t> buffer(4096);
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(buffer.data());
        size_t outLeft = buffer.size() * sizeof(wchar_t);
        size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        int err = errno;
        out.append(buffer.data(), (reinterpret_cast<wchar_t*>(outp) - buffer.data()));
        if (r != size_t(-1))
            continue;
        if (err == E2BIG)
            continue;
        out.push_back(0xFFFD);
        if (err == EINVAL) // truncated sequence at the end
            break;
        ++in; // EILSEQ: skip the offending byte
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return true;
}

// HZ (RFC 1843): "~{" switches to GB2312 byte pairs written with the high bits clear, "~}" back
// to ASCII; "~~" is a tilde and "~" before a line feed joins the lines. Rewritten to EUC-CN and
// converted by the GB2312 converter.
std::string hzToEucCn(const char* data, size_t size)
{
    std::string out;
    bool gb = false;
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = uint8_t(data[i]);
        if (c == '~' && i + 1 < size) {
            uint8_t n = uint8_t(data[i + 1]);
            if (!gb && n == '~') { out.push_back('~'); ++i; continue; }
            if (!gb && n == '{') { gb = true; ++i; continue; }
            if (gb && n == '}') { gb = false; ++i; continue; }
            if (!gb && n == '\n') { ++i; continue; }
        }
        if (gb && c >= 0x21 && c <= 0x7E && i + 1 < size) {
            out.push_back(char(c | 0x80));
            out.push_back(char(uint8_t(data[i + 1]) | 0x80));
            ++i;
            continue;
        }
        if (gb && c == '\n')
            gb = false;
        out.push_back(char(c));
    }
    return out;
}

} // namespace

bool isKnownCodePage(int codePage)
{
    return converterName(codePage) != nullptr;
}

bool decodeCodePage(int codePage, const char* data, size_t size, std::wstring& out)
{
    if (codePage == 65001) {
        utf8::decode(data, size, out, utf8::Invalid::Replace);
        return true;
    }
    const char* name = converterName(codePage);
    if (!name)
        return false;
    if (codePage == kHZ) {
        std::string euc = hzToEucCn(data, size);
        return convert(name, euc.data(), euc.size(), out);
    }
    return convert(name, data, size, out);
}

} // namespace platform
