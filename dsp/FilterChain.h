// Builds the chain of filters between an opened input and the encoder or the decode driver's
// sink, from the options, in a fixed order of stages.
#pragma once

#include "core/ISource.h"

#include <memory>
#include <vector>

struct Options;

using FilterChain = std::vector<std::shared_ptr<ISource>>;

// On return *chain (empty on entry) holds the input at index 0, each later element a filter on
// the one before, and at the back the stage to read. On failure the partial chain is discarded
// by the caller.
void setupFilterChain(std::shared_ptr<ISeekableSource> src, FilterChain* chain,
                      const Options& opts);

// Appends the stages to a chain that already holds the input (or a stage built on it). src is
// the input itself: its format is announced in the closing format line.
void buildFilterChain(std::shared_ptr<ISeekableSource> src, FilterChain* chain,
                      const Options& opts, bool normalize);
