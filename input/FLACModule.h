// The FLAC library's module lives with the other decoder libraries.
#pragma once

#include "input/DecoderModules.h"
