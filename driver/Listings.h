// The two listings that end a run: the optional libraries that load (--check) and the formats
// the AAC encoders offer (--formats).
#pragma once

#include <cstdint>

// One line per run-time library that loads, through the Log.
void listLibraries();

// Every sample rate and channel layout the encoder of codec ('aac ' or 'aach') takes, with the
// CBR bit rates it offers for them, to standard output.
void listAacFormats(uint32_t codec);
