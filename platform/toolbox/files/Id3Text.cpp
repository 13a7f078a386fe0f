/*
 * Collects the known text frames of an ID3v2 tag at the start of a file as pairs of a readable
 * name and a UTF-8 value. The header is checked and the whole tag loaded, then the frames are
 * walked in order, with keyNames choosing which to keep and decodeText converting them. An
 * unusable header gives an empty list; a frame running past the tag ends the walk but keeps the
 * pairs already found.
 */
#include "platform/toolbox/files/Id3Text.h"

#include <cstring>
#include <map>

namespace toolbox::files {

namespace {

// The header's 28-bit size can claim almost 256 MiB; tags above this limit are not loaded.
constexpr size_t kMaxTag = 16u << 20;

// Appends one code point in one to four bytes: 0xE9 becomes C3 A9. Surrogates are not checked
// here, so decodeText replaces them beforehand.
void appendUtf8(std::string& out, uint32_t c)
{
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

// Text of one encoding up to its terminator; *used receives the bytes taken with the terminator.
std::string decodeText(unsigned encoding, const uint8_t* p, size_t n, size_t* used = nullptr)
{
    std::string out;
    size_t i = 0;
    // Both encodings end at a single zero byte. In encoding 0 each byte is a code point; encoding
    // 3 is UTF-8 already and is copied as it stands.
    if (encoding == 0 || encoding == 3) {
        for (; i < n && p[i]; ++i) {
            if (encoding == 0)
                appendUtf8(out, p[i]);
            else
                out += char(p[i]);
        }
        // Text without a terminator runs to the end, so the count is held to n.
        if (used)
            *used = std::min(n, i + 1);
        return out;
    }
    // Encoding 1 follows its byte order mark, and counts as little-endian when there is none.
    bool bigEndian = encoding == 2;
    if (encoding == 1 && n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        bigEndian = p[0] == 0xFE;
        i = 2;
    }
    for (; i + 1 < n; i += 2) {
        uint32_t u = bigEndian ? uint32_t(p[i] << 8 | p[i + 1]) : uint32_t(p[i + 1] << 8 | p[i]);
        if (u == 0) {
            // Steps over the terminator, so that *used points at whatever follows.
            i += 2;
            break;
        }
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            const uint32_t lo = bigEndian ? uint32_t(p[i + 2] << 8 | p[i + 3]) : uint32_t(p[i + 3] << 8 | p[i + 2]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        // A surrogate without its partner becomes the replacement character.
        appendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    if (used)
        *used = std::min(n, i);
    return out;
}

// Three-letter identifiers belong to version 2 tags, four-letter ones to versions 3 and 4.
const std::map<std::string, std::string>& keyNames()
{
    static const std::map<std::string, std::string> names{
        {"TIT2", "title"}, {"TT2", "title"},   {"TPE1", "artist"},   {"TP1", "artist"},
        {"TALB", "album"}, {"TAL", "album"},   {"TYER", "year"},     {"TYE", "year"},
        {"TDRC", "year"},  {"TRCK", "track number"}, {"TRK", "track number"},
        {"TCON", "genre"}, {"TCO", "genre"},   {"TCOM", "composer"}, {"TCM", "composer"},
        {"COMM", "comments"}, {"COM", "comments"},
    };
    return names;
}

} // namespace

std::vector<std::pair<std::string, std::string>> readId3Text(const ByteReader& in)
{
    std::vector<std::pair<std::string, std::string>> out;
    uint8_t h[10];
    if (in.readAt(0, h, 10) != kAudio_NoError || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) || (h[5] & 0x80))  // unsynchronised tags are left alone
        return out;
    // Seven bits a byte: 00 00 02 01 means 257.
    const size_t size = size_t(h[6]) << 21 | size_t(h[7]) << 14 | size_t(h[8]) << 7 | h[9];
    std::vector<uint8_t> tag;
    if (size > kMaxTag || in.readVector(10, size, &tag) != kAudio_NoError)
        return out;
    const unsigned version = h[3];
    size_t pos = 0;
    if ((h[5] & 0x40) && version >= 3 && tag.size() >= 4) {
        // Version 3 leaves the size field's own four bytes out of the count, so they are added;
        // version 4 includes them.
        const size_t ext = version == 3 ? be32(&tag[0]) + 4
                                        : size_t(tag[0]) << 21 | size_t(tag[1]) << 14 | size_t(tag[2]) << 7 | tag[3];
        pos = ext;
    }
    const size_t headerBytes = version == 2 ? 6 : 10;
    // A zero byte where an identifier should start is padding, so the frames end there.
    while (pos + headerBytes <= tag.size() && tag[pos] != 0) {
        const uint8_t* f = &tag[pos];
        const std::string id(reinterpret_cast<const char*>(f), version == 2 ? 3 : 4);
        size_t frameSize;
        // Frame sizes are three bytes in version 2, a plain 32-bit number in version 3 and seven
        // bits a byte in version 4.
        if (version == 2)
            frameSize = size_t(f[3]) << 16 | size_t(f[4]) << 8 | f[5];
        else if (version == 3)
            frameSize = be32(f + 4);
        else
            frameSize = size_t(f[4]) << 21 | size_t(f[5]) << 14 | size_t(f[6]) << 7 | f[7];
        const bool plain = version == 2 || (f[9] & (version == 3 ? 0xC0 : 0x4F)) == 0;  // not compressed or encrypted
        pos += headerBytes;
        if (frameSize > tag.size() - pos)
            break;
        const uint8_t* body = &tag[pos];
        // Moves on before the checks below, so each continue lands on the next frame.
        pos += frameSize;
        auto name = keyNames().find(id);
        if (!plain || name == keyNames().end() || frameSize < 2 || body[0] > 3)
            continue;
        std::string value;
        if (id == "COMM" || id == "COM") {
            if (frameSize < 5)
                continue;
            size_t used = 0;
            // The encoding byte and a three-letter language come before the description; its
            // length tells where the comment itself begins.
            decodeText(body[0], body + 4, frameSize - 4, &used);  // the short description
            value = decodeText(body[0], body + 4 + used, frameSize - 4 - used);
        } else {
            value = decodeText(body[0], body + 1, frameSize - 1);
        }
        bool seen = false;  // the first frame of a kind counts
        for (const auto& entry : out)
            seen = seen || entry.first == name->second;
        // An empty value does not claim its name, so a later frame can still supply it.
        if (!value.empty() && !seen)
            out.emplace_back(name->second, value);
    }
    return out;
}

} // namespace toolbox::files
