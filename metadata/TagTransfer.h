// Hands an output what it can store besides the audio: the input's tags less the technical
// ones, its chapters, the encoding application, the command-line tags and the cover images.
#pragma once

#include <string>

class ISink;
class ISource;
struct Options;

// source is the track's source as opened (never a filter of the chain), so that its tag and
// chapter sides can be found. A sink that stores no tags gets nothing; a tag store that keeps
// no images or chapters (IArtworkChapterStore) gets tags only. Later tags replace earlier ones
// of the same key: --long-tag over --tag over the encoding application over the source's tags.
void transferTags(ISource* source, ISink* sink, const Options& options,
                  const std::wstring& encoderDescription);

// True when a source tag is technical (gapless and loudness data, cuesheets, rip logs, container
// brands ...) and is not carried into outputs.
bool isIgnoredTagKey(const std::string& key);
