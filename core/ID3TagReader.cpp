#include "core/ID3TagReader.h"

#include "core/TagLibStream.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"

#include <cstdio>
#include <string>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

namespace {

// TagLib's wide strings hold UTF-16 units; its own UTF-8 encoder pairs surrogates correctly.
std::string utf8(const TagLib::String& s)
{
    return s.to8Bit(true);
}

// Puts a descriptor back where it was when the guard was made.
class PositionGuard {
public:
    explicit PositionGuard(int fd) : m_fd(fd), m_pos(util::seekDescriptor(fd, 0, SEEK_CUR)) {}
    ~PositionGuard()
    {
        if (m_pos >= 0)
            util::seekDescriptor(m_fd, m_pos, SEEK_SET);
    }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    int m_fd;
    int64_t m_pos;
};

} // namespace

TagMap readID3v2Tags(const TagLib::ID3v2::Tag& tag)
{
    TagMap raw;
    const TagLib::ID3v2::FrameList& frames = tag.frameList();
    for (const TagLib::ID3v2::Frame* frame : frames) {
        const TagLib::ByteVector& idBytes = frame->frameID();
        std::string id(idBytes.data(), idBytes.size());
        if (id == "TXXX") {
            auto text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
            if (!text)
                continue;
            TagLib::StringList fields = text->fieldList();
            if (fields.isEmpty() || fields.front().isEmpty())
                continue;
            // A description without a value stores an empty value.
            raw[utf8(fields[0])] = fields.size() > 1 ? utf8(fields[1]) : std::string();
        } else if (id == "TCON") {
            raw["genre"] = utf8(tag.genre());
        } else if (id == "APIC") {
            auto picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (!picture || picture->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover)
                continue;
            TagLib::ByteVector data = picture->picture();
            raw["COVER ART"] = std::string(data.data(), data.size());
        } else if (const char* name = lookupID3v2FrameName(id.c_str())) {
            raw[name] = utf8(frame->toString());
        }
    }
    return normalizeTags(raw);
}

TagMap readID3v2Tags(const TagLib::ID3v2::Tag* tag)
{
    return tag ? readID3v2Tags(*tag) : TagMap();
}

TagMap readID3Chunk(int fd)
{
    PositionGuard guard(fd);
    util::seekDescriptor(fd, 0, SEEK_SET);
    TagLibX::FDIOStreamReader stream(fd);
    TagLib::RIFF::AIFF::File file(&stream, false);
    return readID3v2Tags(file.tag());
}
