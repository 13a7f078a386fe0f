// The moov-first pass of an M4A encode: the sink has written its media into a temporary file;
// the pass writes ftyp, moov and a reserve into the output, then copies every chunk of every
// track behind them in time order, so that players can start before the whole file is read.
#pragma once

#include "m4a/MP4SinkBase.h"

#include <cstdint>
#include <string>

// Copies the sink's movie into outputName ("-" is standard output, which must be a disk file)
// and finishes it; MP4SinkBase::finishOutput runs it. The sink must have been made with a
// temporary file and have its tags and bit rates written; afterwards its file object holds no file and close() only marks it closed.
// Library errors arrive as std::runtime_error "libmp4kit: ..."; an output that cannot be opened
// or written fails with the system's text.
void optimizeMP4File(MP4SinkBase& sink, const std::wstring& outputName, bool verbose);

// t in time scale `from` expressed in time scale `to`: exact in 64-bit integers when the product
// fits, else rounded in double precision. A scale `from` of 0 throws the library's
// "division by zero".
uint64_t convertTimeScale(uint64_t t, uint32_t from, uint32_t to);
