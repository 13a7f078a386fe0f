#include "metadata/ArtworkResizer.h"

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "platform/imaging/AreaScaler.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegEncoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace imaging = platform::imaging;

namespace {

[[noreturn]] void throwStepError(int32_t status, const std::string& callText, const std::string& text)
{
    if (text.empty())
        win32::throwError(util::utf8ToWideLenient(callText), uint32_t(status));
    throw std::runtime_error(callText + ": " + text);
}

// Runs one step of the resize; a failure of the imaging layer is reported with the step's call
// text and the layer's own description of what went wrong.
template <typename Step>
auto imagingStep(const char* callText, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const imaging::ImagingError& e) {
        throwStepError(e.status(), callText, e.what());
    } catch (const std::bad_alloc&) {
        checkHResult(imaging::kOutOfMemory, callText);
        throw;
    }
}

} // namespace

void checkHResult(int32_t status, const std::string& callText)
{
    if (status >= 0)
        return;
    throwStepError(status, callText, imaging::statusText(status));
}

void resizeArtwork(const void* data, size_t size, uint32_t limit, std::vector<uint8_t>& output)
{
    // The header is enough for the size test; pixels are decoded only for an image that shrinks.
    const imaging::ImageHeader header = imagingStep(
        "factory->CreateDecoderFromStream(stream, 0, WICDecodeMetadataCacheOnDemand, &decoder)",
        [&] { return imaging::readImageHeader(data, size); });
    const uint32_t width = header.width, height = header.height;
    if (width <= limit || height <= limit)
        return;

    const double scale = double(limit) / std::min(width, height);
    const uint32_t newWidth = uint32_t(scale * width);
    const uint32_t newHeight = uint32_t(scale * height);
    imagingStep("scaler->Initialize(source, newWidth, newHeight, WICBitmapInterpolationModeFant)", [&] {
        if (newWidth == 0 || newHeight == 0)
            throw imaging::ImagingError(imaging::kInvalidArgument, imaging::statusText(imaging::kInvalidArgument));
        imaging::checkImageSize(newWidth, newHeight);
    });

    // Decoding, scaling and encoding happen as the scaled image is written into the encoder.
    std::vector<uint8_t> jpeg = imagingStep("sink->WriteSource(scaler, 0)", [&] {
        imaging::Image image = imaging::decodeImage(data, size);
        if (image.width != width || image.height != height)
            throw imaging::ImagingError(imaging::kBadImage, "the image size changed while it was decoded");
        return imaging::encodeJpeg(imaging::scaleImageArea(image, newWidth, newHeight), 0.95f);
    });
    output = std::move(jpeg);
}
