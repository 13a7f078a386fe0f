// The per-output driver: builds the processing chain and either hands it to the decode driver
// (-D, --peak, --play) or encodes it to AAC or ALAC into the output.
#pragma once

#include "core/ISource.h"
#include "core/Options.h"

#include <memory>
#include <string>
#include <vector>

void encodeFile(std::shared_ptr<ISource>& source, const std::wstring& outputName, const Options& options);

// The channel order that feeds the codec from a source in WAVE mask order: entry i is the
// 1-based source channel of codec channel i. codecLabels are the labels of the codec layout
// derived from the mask.
std::vector<uint32_t> codecChannelOrder(const ChannelLabels& codecLabels, uint32_t mask);
