// One toolbox channel label per channel, in stream (interleaving) order.
#pragma once

#include "platform/toolbox/api/AudioToolboxTypes.h"

#include <vector>

using ChannelLabels = std::vector<AudioChannelLabel>;
