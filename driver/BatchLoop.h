// The work of a run: the files options name, the inputs (all opened before anything is
// written), and one encode per track, or one for all with --concat.
#pragma once

#include "core/ISource.h"
#include "core/InputTrack.h"
#include "core/Options.h"

#include <memory>
#include <string>
#include <vector>

// Runs the batch over the input names. Errors leave as exceptions, except a track whose output
// is the output of an earlier track: it is refused with a message, the batch goes on, and the
// result is false.
bool runBatch(Options& options, int argc, wchar_t** argv);

// The raw PCM description of a --raw-format text ("S16LE", "U8", "F32B", ...). Throws
// "Invalid --raw-format spec", "Bits per sample too large" or "Invalid bits per sample".
AudioStreamBasicDescription rawFormatFromSpec(const wchar_t* spec, uint32_t rate, uint32_t channels);

// The input with --start, --end and --delay applied; the input itself when none is given.
std::shared_ptr<ISeekableSource> applyStartEndDelay(const std::shared_ptr<ISeekableSource>& input,
                                                    const Options& options);

// The clean-up at the end of a batch: the inputs are released and a playback still running is
// played to its end.
void finishBatch();
