/*
 * Loads a small text file whole, decodes its bytes to wide characters and normalises the result.
 * loadTextFile drives the rest: a caller's code page goes straight to decoding, while 0 first runs
 * charset detection and has codePageFromCharset turn the reported name into a number. UTF-16 is
 * given no number of its own, so a 0 after detection selects decodeUtf16 and other values go to
 * the platform decoder. cleanUp runs last, on characters rather than bytes, because UTF-16 text is
 * full of zero bytes that would otherwise end it.
 */
#include "core/TextFile.h"

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "platform/CodePage.h"

#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>
#include <vector>

#include <uchardet.h>

namespace util {

bool codePageFromCharset(const std::string& name, int32_t& codePage)
{
    // Exact names that are looked up before the patterns. The 0 for UTF-16 is a signal to
    // loadTextFile, not a code page.
    static const struct {
        const char* name;
        int32_t codePage;
    } kFixed[] = {
        {"ASCII", 20127},     {"UTF-8", 65001},    {"UTF-16", 0},       {"SHIFT_JIS", 932},
        {"BIG5", 950},        {"KOI8-R", 20866},   {"HZ-GB-2312", 52936}, {"GB18030", 54936},
    };
    for (const auto& row : kFixed) {
        if (name == row.name) {
            codePage = row.codePage;
            return true;
        }
    }
    // Each pattern has to match the whole name in upper case: WINDOWS-1251 gives 1251 and IBM855
    // gives 855.
    static const std::regex kNumbered(R"((?:IBM|CP|WINDOWS)-?(\d+))");
    static const std::regex kIso8859(R"(ISO-8859-(\d+))");
    static const std::regex kIso2022(R"(ISO-2022-(\w+))");
    static const std::regex kEuc(R"(EUC-(\w+))");
    static const std::regex kMac(R"(MAC-(\w+))");
    std::smatch m;
    // Nine digits at most keep the value inside int32_t, even with 28590 added, and keep std::stol
    // from throwing.
    auto number = [](const std::string& digits, int32_t& value) {
        if (digits.size() > 9)
            return false;
        value = int32_t(std::stol(digits));
        return true;
    };
    // Leaves codePage untouched when the group has no entry, so the function then returns false.
    auto pick = [&](const std::string& group,
                    std::initializer_list<std::pair<const char*, int32_t>> choices) {
        for (const auto& [g, cp] : choices) {
            if (group == g) {
                codePage = cp;
                return true;
            }
        }
        return false;
    };
    if (std::regex_match(name, m, kNumbered))
        return number(m[1].str(), codePage);
    if (std::regex_match(name, m, kIso8859)) {
        int32_t n;
        if (!number(m[1].str(), n))
            return false;
        // ISO-8859-5 becomes 28595.
        codePage = 28590 + n;
        return true;
    }
    if (std::regex_match(name, m, kIso2022))
        return pick(m[1].str(), {{"JP", 50220}, {"KR", 50225}, {"CN", 50227}});
    if (std::regex_match(name, m, kEuc))
        return pick(m[1].str(), {{"JP", 51932}, {"KR", 51949}, {"TW", 51950}});
    if (std::regex_match(name, m, kMac))
        return pick(m[1].str(), {{"CYRILLIC", 10007}, {"CENTRALEUROPE", 10029}});
    return false;
}

namespace {

// Pairs the bytes into 16-bit units in the given order. An odd last byte is ignored, so 5 bytes
// give 2 units.
std::wstring decodeUtf16(const std::vector<char>& data, bool bigEndian)
{
    std::wstring out;
    size_t units = data.size() / 2;
    out.reserve(units);
    auto unit = [&](size_t i) -> uint32_t {
        auto b0 = uint8_t(data[2 * i]), b1 = uint8_t(data[2 * i + 1]);
        return bigEndian ? (uint32_t(b0) << 8 | b1) : (uint32_t(b1) << 8 | b0);
    };
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. It is stored as one
                // character, which needs a wchar_t wider than 16 bits.
                out.push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner becomes the replacement character, and the unit after it
        // is still decoded on its own.
        out.push_back(u >= 0xD800 && u <= 0xDFFF ? wchar_t(0xFFFD) : wchar_t(u));
    }
    return out;
}

// One byte-order mark at the start dropped, CR LF and lone CR become LF, the first NUL ends it.
std::wstring cleanUp(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    if (!text.empty() && text[0] == 0xFEFF)
        i = 1;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r') {
            // The LF goes out at once and an LF right behind the CR is skipped, so CR CR LF gives
            // two line ends, not three.
            out.push_back(L'\n');
            if (i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
        } else if (c == 0) {
            break;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::wstring loadTextFile(const std::wstring& path, int32_t codePage)
{
    std::shared_ptr<FILE> fp(win32::wfsopen(path.c_str(), L"rb"), std::fclose);
    std::string pathUtf8 = wideToUtf8(path);
    int fd = fileDescriptor(fp.get());
    int64_t size = fileLength(fd);
    if (size < 0)
        throw std::runtime_error(pathUtf8 + ": not a regular file, its length is unknown");
    // Tested before the buffer is allocated, so the limit also bounds the memory used.
    if (size > kMaxTextFileSize)
        throw std::runtime_error(pathUtf8 + ": file too big");

    std::vector<char> data(static_cast<size_t>(size));
    int64_t got = readFully(fd, data.data(), data.size());
    if (got < 0)
        throwCrtError(pathUtf8);
    // A file that shrank after its length was taken delivers less; the unread tail must not be
    // decoded.
    data.resize(size_t(got));

    bool utf16BigEndian = false;
    if (codePage == 0) {
        std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
            uchardet_new(), uchardet_delete);
        if (!data.empty() && uchardet_handle_data(detector.get(), data.data(), data.size()) != 0)
            throw std::runtime_error(pathUtf8 + ": uchardet_handle_data() failed");
        // The detector has to be told that the data has ended before it is asked for its answer.
        uchardet_data_end(detector.get());
        const char* charset = uchardet_get_charset(detector.get());
        if (!codePageFromCharset(charset ? charset : "", codePage))
            throw std::runtime_error(pathUtf8 + ": unknown charset");
        // UTF-16 data begins with its byte-order mark; honour the big-endian one.
        utf16BigEndian = codePage == 0 && data.size() >= 2 && uint8_t(data[0]) == 0xFE &&
                         uint8_t(data[1]) == 0xFF;
    }

    std::wstring text;
    // By now 0 can only mean UTF-16, since a caller's 0 was replaced by detection. The byte-order
    // mark decodes to U+FEFF in either byte order and is dropped by cleanUp.
    if (codePage == 0) {
        text = decodeUtf16(data, utf16BigEndian);
    } else if (!platform::decodeCodePage(codePage, data.data(), data.size(), text)) {
        throw std::runtime_error(pathUtf8 + util::format(": unsupported code page %d", codePage));
    }
    return cleanUp(text);
}

} // namespace util
