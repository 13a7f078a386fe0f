/*
 * Copies metadata from an opened source and from the options into a sink's tag store. Dynamic
 * casts find out what the source and the sink support, and a step whose interface is absent is
 * skipped. The order of the steps sets precedence: source tags go in first and the options' tags
 * last, so that the later value of a key wins. The key filter applies to source tags only.
 */
#include "metadata/TagTransfer.h"

#include "core/ArtworkChapterStore.h"
#include "core/ISink.h"
#include "core/ISource.h"
#include "core/ITagParser.h"
#include "core/Options.h"
#include "core/StringUtils.h"
#include "core/TagVocabulary.h"
#include "metadata/ArtworkResizer.h"

#include <regex>
#include <vector>

namespace {

// Matched against the whole key with blanks, hyphens and underscores removed and lower-cased.
const std::vector<std::regex>& ignoredTagPatterns()
{
    // Compiled once, on the first call, and shared by later ones.
    static const std::vector<std::regex> kIgnoredTagPatterns = [] {
        std::vector<std::regex> v;
        for (const char* p : {"accuraterip.*", "compatiblebrands", "ctdb.*confidence", "cuesheet",
                              "cuetrack.*", "encodedby", "encodingapplication", "itunnorm",
                              "itunpgap", "itunsmpb", "log", "majorbrand", "minorversion",
                              "replaygain.*"})
            v.emplace_back(p, std::regex::ECMAScript);
        return v;
    }();
    return kIgnoredTagPatterns;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isCoverArtKey(const std::string& key)
{
    static const std::string cover = "cover art";
    if (key.size() != cover.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (lowerAscii(key[i]) != cover[i])
            return false;
    return true;
}

} // namespace

bool isIgnoredTagKey(const std::string& key)
{
    std::string compact;
    for (char c : key)
        if (c != ' ' && c != '-' && c != '_')
            compact += lowerAscii(c);
    // The whole compact key must match: "REPLAYGAIN_TRACK_GAIN" becomes "replaygaintrackgain" and
    // is ignored, while "Catalog" is kept although it ends in "log".
    for (const std::regex& pattern : ignoredTagPatterns())
        if (std::regex_match(compact, pattern))
            return true;
    return false;
}

void transferTags(ISource* source, ISink* sink, const Options& options,
                  const std::wstring& encoderDescription)
{
    ITagStore* store = dynamic_cast<ITagStore*>(sink);
    if (!store)
        return;
    IArtworkChapterStore* extras = dynamic_cast<IArtworkChapterStore*>(store);

    if (ITagParser* parser = dynamic_cast<ITagParser*>(source)) {
        for (const auto& [key, value] : parser->getTags()) {
            if (isCoverArtKey(key)) {
                // Source cover art is an image, never a text tag; --artwork files replace it.
                if (extras && options.copy_artwork && options.artworks.empty()) {
                    std::vector<uint8_t> image(value.begin(), value.end());
                    // A size of 0 keeps the image bytes as they came.
                    if (options.artwork_size)
                        resizeArtwork(image.data(), image.size(), options.artwork_size, image);
                    extras->addArtwork(image);
                }
                continue;
            }
            if (!isIgnoredTagKey(key))
                store->setTag(key, value);
        }
    }

    if (IChapterParser* chapters = dynamic_cast<IChapterParser*>(source);
        extras && chapters && !chapters->getChapters().empty())
        extras->setChapters(chapters->getChapters());

    // The source's own tag of this name is dropped by isIgnoredTagKey; this one takes its place,
    // and the option tags below can still replace it.
    store->setTag("encoding application",
                  util::wideToUtf8(options.banner + L", " + encoderDescription));

    // Codes for which the lookup finds no name are skipped silently.
    for (const auto& [code, value] : options.tags)
        if (const char* name = lookupITunesAtomName(code))
            store->setTag(name, value);

    // These keys bypass isIgnoredTagKey, so a tag dropped from the source can still be set by
    // hand.
    for (const auto& [key, value] : options.long_tags)
        store->setTag(key, value);

    // copy_artwork and artwork_size play no part here: these images are added byte for byte.
    if (extras)
        for (const auto& artwork : options.artworks)
            extras->addArtwork(std::vector<uint8_t>(artwork.begin(), artwork.end()));
}
