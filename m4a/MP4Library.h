// What the drivers need of the MP4 library itself, without its headers.
#pragma once

#include <cstddef>
#include <cstdint>

// The library never prints: its messages reach the user only as exception texts. Called once,
// before the first file is opened.
void silenceMP4Library();

// True when the bytes start with the signature of an image type a cover item can be tagged with.
bool isKnownArtworkImage(const uint8_t* data, size_t size);
