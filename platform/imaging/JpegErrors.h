// libjpeg reports errors through callbacks that must not return; ours jump back to the call
// that started the operation, which turns the error into an ImagingError. Functions that call
// setjmp keep no C++ objects with destructors of their own, so the jump skips none.
#pragma once

#include "platform/imaging/Image.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace platform::imaging {

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int32_t status;      // the status an error at the current stage stands for
    char message[JMSG_LENGTH_MAX];
};

// Installs the manager in cinfo's error slot; status is the code of errors until changed.
jpeg_error_mgr* initJpegErrors(JpegErrorManager& manager, int32_t status);

} // namespace platform::imaging
