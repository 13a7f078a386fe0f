// Shrinking cover images for --artwork-size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Scales the image in [data, data + size) down and re-encodes it as JPEG (quality 0.95) when both
// of its sides exceed limit: the shorter side becomes limit (the products are truncated, so it
// may come out a pixel short) and the longer one keeps the aspect ratio. Otherwise output is not
// touched, so callers fill it with the input bytes first; data may point into output itself.
// Only the image header is read before the size test, so an image that is left alone is never
// decoded. Throws std::runtime_error naming the failing step; output is then unchanged.
void resizeArtwork(const void* data, size_t size, uint32_t limit, std::vector<uint8_t>& output);

// Throws "callText: text" for a negative status (text: the imaging layer's text for it, else
// the system's), or "%08x: callText" when neither knows the code. Returns for 0 and above.
void checkHResult(int32_t status, const std::string& callText);
