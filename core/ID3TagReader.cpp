/*
 * Turns the frames of an ID3v2 tag into a TagMap. The overload taking a reference does the work:
 * it walks the frame list once, picks a branch by frame ID, gathers the values in a raw map and
 * passes that map to normalizeTags at the end. The pointer overload and readID3Chunk both lead
 * there, the latter after TagLib has parsed the AIFF container behind the descriptor.
 */
#include "core/ID3TagReader.h"

#include "core/TagLibStream.h"
#include "core/TagValues.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>

namespace {

// TagLib's wide strings hold UTF-16 units; its own UTF-8 encoder pairs surrogates correctly.
std::string utf8(const TagLib::String& s)
{
    return s.to8Bit(true);
}

// Puts a descriptor back where it was when the guard was made.
class PositionGuard {
public:
    // A seek of zero bytes from the current place reports the position. If it yields a negative
    // value, the destructor leaves the descriptor alone.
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
        // Null when the frame is not of a text class, whatever its ID says, so each branch tests
        // it before use.
        auto text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
        if (id == "TXXX") {
            if (!text)
                continue;
            TagLib::StringList fields = text->fieldList();
            if (fields.isEmpty() || fields.front().isEmpty())
                continue;
            // The description, then its values; a description without a value stores an empty one.
            std::vector<std::string> values;
            // Fields "MOOD", "calm", "warm" give the key MOOD with two values; a lone "MOOD" skips
            // the loop.
            for (auto field = std::next(fields.begin()); field != fields.end(); ++field)
                values.push_back(utf8(*field));
            addTagValue(raw, utf8(fields[0]), joinTagValues(values));
        } else if (id == "TCON") {
            // Genres given by their ID3v1 numbers come back as names.
            if (!text)
                continue;
            std::vector<std::string> genres;
            const TagLib::PropertyMap properties = text->asProperties();
            for (const TagLib::String& genre : properties["GENRE"])
                genres.push_back(utf8(genre));
            addTagValue(raw, "genre", joinTagValues(genres));
        } else if (id == "APIC") {
            auto picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
            if (!picture || picture->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover)
                continue;
            TagLib::ByteVector data = picture->picture();
            // Plain assignment, so a later front cover replaces an earlier one. The length is
            // passed because image bytes may contain zeros.
            raw["COVER ART"] = std::string(data.data(), data.size());
        } else if (const char* name = lookupID3v2FrameName(id.c_str())) {
            // A version 2.4 text frame holds several strings, each a value of its own.
            if (text) {
                std::vector<std::string> values;
                for (const TagLib::String& field : text->fieldList())
                    values.push_back(utf8(field));
                addTagValue(raw, name, joinTagValues(values));
            } else {
                addTagValue(raw, name, utf8(frame->toString()));
            }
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
    // Declared first and so destroyed last, after the stream and file that move the descriptor.
    PositionGuard guard(fd);
    util::seekDescriptor(fd, 0, SEEK_SET);
    TagLibX::FDIOStreamReader stream(fd);
    TagLib::RIFF::AIFF::File file(&stream, false);
    // The tag belongs to file, so the map is built in full before the locals go away.
    return readID3v2Tags(file.tag());
}
