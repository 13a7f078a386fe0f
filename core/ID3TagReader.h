// Tags of ID3v2 tags (MPEG files, the ID3 chunk of AIFF files), in the canonical vocabulary.
#pragma once

#include "core/TagMap.h"

namespace TagLib::ID3v2 {
class Tag;
}

// TXXX frames by description, TCON as "genre", the front cover as "COVER ART" and the text
// frames of the frame table, then normalised. A null tag gives an empty map.
TagMap readID3v2Tags(const TagLib::ID3v2::Tag& tag);
TagMap readID3v2Tags(const TagLib::ID3v2::Tag* tag);

// The ID3 chunk of an open AIFF or AIFF-C file (the first "ID3 " or "id3 " chunk); an empty map
// when there is none. The descriptor's position is put back, also when an error passes.
TagMap readID3Chunk(int fd);
