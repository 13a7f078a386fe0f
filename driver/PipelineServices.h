// The services the drivers take from the input, filter-chain and metadata stages: opening an
// input (with the batch's cache), building the processing chain, reordering channels for the
// codec and copying tags into a sink. The drivers reach those stages only through here.
#pragma once

#include "core/ISink.h"
#include "core/ISource.h"
#include "driver/Options.h"

#include <memory>
#include <string>
#include <vector>

// The raw PCM description (used for every input when raw is set) and the WAV reader's
// ignore-length flag, for the inputs opened from now on.
void configureInputs(const AudioStreamBasicDescription& rawFormat, bool raw, bool ignoreLength, bool verbose);

// Opens an input ("-" is standard input). The same path text gives the same source until the
// cache is cleared. Throws when the file cannot be opened or read.
std::shared_ptr<ISeekableSource> openInput(const std::wstring& path);

// Releases every source opened so far (their files close with the last reference).
void clearInputCache();

// Appends source and the processing stages the options ask for to chain; the last element is
// what the driver reads.
void setupFilterChain(const std::shared_ptr<ISource>& source, std::vector<std::shared_ptr<ISource>>& chain,
                      const Options& options);

// A stage that outputs channel i from upstream channel order[i] (1-based) and reports the
// labels of layoutTag.
std::shared_ptr<ISource> makeChannelMapper(const std::shared_ptr<ISource>& upstream,
                                           const std::vector<uint32_t>& order, uint32_t layoutTag);

// Copies the input's tags, the command-line tags and the encoder line into a sink that keeps
// tags; does nothing for other sinks.
void transferTags(const std::shared_ptr<ISource>& input, const std::shared_ptr<ISink>& sink,
                  const Options& options, const std::wstring& encoderDescription);

// The source delivered as interleaved float32.
std::shared_ptr<ISource> makeFloatConverter(const std::shared_ptr<ISource>& upstream);
