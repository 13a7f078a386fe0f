/*
 * Resizes an interleaved image by averaging the input area that lies under each output pixel.
 * coverage() works out, for one axis, which input pixels an output pixel touches and by how much;
 * scaleImageArea() applies the column spans to every input row and then the row spans to the
 * narrowed rows. Values stay in floats between the two passes, so they are rounded only once, at
 * the end.
 */
#include "platform/imaging/AreaScaler.h"

#include <algorithm>
#include <cmath>

namespace platform::imaging {

namespace {

// The input pixels one output pixel covers along one axis, with their weights (summing to 1).
struct Span {
    uint32_t first;
    std::vector<float> weights;
};

// For 5 pixels into 2 the ratio is 2.5: output 0 covers 0 to 2.5 with weights 0.4, 0.4 and 0.2,
// and output 1 covers 2.5 to 5 with 0.2, 0.4 and 0.4. Pixel 2 is shared between them.
std::vector<Span> coverage(uint32_t inSize, uint32_t outSize)
{
    std::vector<Span> spans(outSize);
    const double ratio = double(inSize) / outSize;
    for (uint32_t i = 0; i < outSize; ++i) {
        const double begin = i * ratio, end = (i + 1) * ratio;
        uint32_t first = uint32_t(std::floor(begin));
        // Rounding can put end slightly above inSize, and its ceiling would then name a pixel
        // beyond the input; the cap prevents that.
        uint32_t last = std::min(inSize, uint32_t(std::ceil(end)));
        if (last <= first)
            last = first + 1;
        Span& span = spans[i];
        span.first = first;
        for (uint32_t k = first; k < last; ++k) {
            double overlap = std::min(end, double(k + 1)) - std::max(begin, double(k));
            span.weights.push_back(float(std::max(0.0, overlap) / ratio));
        }
    }
    return spans;
}

} // namespace

Image scaleImageArea(const Image& source, uint32_t width, uint32_t height)
{
    const uint32_t channels = source.channels;
    // The loops below index the pixels without further checks, so the buffer must match the
    // dimensions exactly. The zero tests also keep coverage() from dividing by zero.
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0 || channels == 0 ||
        source.pixels.size() != size_t(source.width) * source.height * channels)
        throw ImagingError(kInvalidArgument, "scaler: invalid image or size");
    checkImageSize(width, height);

    // Rows first (into floats, one row of the output width per input row), then columns.
    const std::vector<Span> columns = coverage(source.width, width);
    const std::vector<Span> rows = coverage(source.height, height);
    const size_t outStride = size_t(width) * channels;
    // Holds one narrowed row for each input row, so its size depends on the input height and not
    // on the output height.
    std::vector<float> narrowed(outStride * source.height);
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t* in = source.pixels.data() + size_t(y) * source.width * channels;
        float* out = narrowed.data() + outStride * y;
        for (uint32_t x = 0; x < width; ++x) {
            const Span& span = columns[x];
            for (uint32_t c = 0; c < channels; ++c) {
                float sum = 0;
                for (size_t k = 0; k < span.weights.size(); ++k)
                    sum += span.weights[k] * in[(span.first + k) * channels + c];
                out[size_t(x) * channels + c] = sum;
            }
        }
    }

    Image result;
    result.width = width;
    result.height = height;
    result.channels = channels;
    result.pixels.resize(outStride * height);
    std::vector<float> accumulator(outStride);
    for (uint32_t y = 0; y < height; ++y) {
        const Span& span = rows[y];
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        // Adds whole weighted rows one after another, so memory is read in order instead of
        // jumping a row for each sample.
        for (size_t k = 0; k < span.weights.size(); ++k) {
            const float weight = span.weights[k];
            const float* in = narrowed.data() + outStride * (span.first + k);
            for (size_t i = 0; i < outStride; ++i)
                accumulator[i] += weight * in[i];
        }
        uint8_t* out = result.pixels.data() + outStride * y;
        // lround takes halves away from zero, so 127.5 becomes 128, and the clamp keeps the value
        // within a byte before the cast.
        for (size_t i = 0; i < outStride; ++i)
            out[i] = uint8_t(std::clamp(std::lround(accumulator[i]), 0L, 255L));
    }
    return result;
}

} // namespace platform::imaging
