/*
 * Sets the library's log verbosity to zero and treats an implicit signature result as unknown.
 */
#include "m4a/MP4Library.h"

#include "mp4kit/mp4log.h"
#include "mp4kit/mp4tables.h"

void silenceMP4Library()
{
    mp4kit::impl::log.setVerbosity(0);
}

bool isKnownArtworkImage(const uint8_t* data, size_t size)
{
    return mp4kit::impl::ImageTypeOfSignature(data, size) != mp4kit::impl::BT_IMPLICIT;
}
