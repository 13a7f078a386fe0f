#include "platform/imaging/JpegErrors.h"

#include <jerror.h>

namespace platform::imaging {

namespace {

void jumpOnError(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings are mostly harmless damage that the decoder repairs, but data that ends early would
// give an image whose rest is filled with gray: that is an error.
void filterMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        jumpOnError(cinfo);
}

} // namespace

jpeg_error_mgr* initJpegErrors(JpegErrorManager& manager, int32_t status)
{
    jpeg_error_mgr* base = jpeg_std_error(&manager.base);
    base->error_exit = jumpOnError;
    base->emit_message = filterMessage;
    manager.status = status;
    manager.message[0] = '\0';
    return base;
}

} // namespace platform::imaging
