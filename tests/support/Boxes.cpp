/*
 * Walks the size and type headers of boxes in a byte buffer and looks boxes up by path. boxes()
 * reads one level, children() runs it again on a container's body, and findAll() repeats that for
 * each part of the path. The bodies point into the caller's buffer and are not copied, so the
 * buffer must outlive the boxes.
 */
#include "tests/support/Boxes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace testsupport {

std::vector<Box> boxes(const uint8_t* data, uint64_t size, uint64_t base)
{
    std::vector<Box> out;
    uint64_t pos = 0;
    while (pos + 8 <= size) {
        Box b;
        b.offset = base + pos;
        b.size = be32(data + pos);
        b.type.assign(reinterpret_cast<const char*>(data + pos + 4), 4);
        // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
        // range.
        if (b.size == 1 && pos + 16 <= size) {
            b.size = be64(data + pos + 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = size - pos;
        }
        // A box shorter than its header or longer than the range ends the walk; the boxes before
        // it are kept.
        if (b.size < b.header || pos + b.size > size)
            break;
        b.body = data + pos + b.header;
        out.push_back(b);
        pos += b.size;
    }
    return out;
}

namespace {

// Where a container's children begin inside its body.
uint64_t childOffset(const std::string& type)
{
    if (type == "meta")
        return 4;
    if (type == "stsd")
        return 8;
    if (type == "mp4a" || type == "alac")
        return 28; // sound sample entry, version 0
    return 0;
}

} // namespace

std::vector<Box> children(const Box& box)
{
    uint64_t skip = childOffset(box.type);
    if (box.bodySize() < skip)
        return {};
    // Offsets stay relative to the file: an stsd at 100 with an 8-byte header has its first child
    // at 116.
    return boxes(box.body + skip, box.bodySize() - skip, box.offset + box.header + skip);
}

std::vector<Box> findAll(const Bytes& file, const std::string& path)
{
    std::vector<Box> level = boxes(file.data(), file.size());
    std::istringstream parts(path);
    std::string part;
    std::vector<std::string> names;
    while (std::getline(parts, part, '.'))
        names.push_back(part);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        int want = -1;
        if (auto br = name.find('['); br != std::string::npos) {
            // The index counts from 0, and stoi stops at the closing bracket.
            want = std::stoi(name.substr(br + 1));
            name = name.substr(0, br);
        }
        std::vector<Box> matched;
        int seen = 0;
        for (const Box& b : level)
            if (b.type == name && (want < 0 || seen++ == want))
                matched.push_back(b);
        if (i + 1 == names.size())
            return matched;
        if (matched.empty())
            return {};
        // Only the first match is entered, so "trak.mdia" never looks inside a second trak.
        level = children(matched.front());
    }
    // Reached only when the path is empty.
    return {};
}

bool has(const Bytes& file, const std::string& path)
{
    return !findAll(file, path).empty();
}

Box find(const Bytes& file, const std::string& path)
{
    auto all = findAll(file, path);
    EXPECT_FALSE(all.empty()) << path;
    return all.empty() ? Box{} : all.front();
}

std::vector<std::string> topLevel(const Bytes& file)
{
    std::vector<std::string> types;
    for (const Box& b : boxes(file.data(), file.size()))
        types.push_back(b.type);
    return types;
}

} // namespace testsupport
