/*
 * Converts toolbox layouts, WAVE masks and layout tags into one another or into text, with a list
 * of channel labels in stream order as the common form. labelsFromLayout expands descriptions, a
 * bitmap or a predefined tag, the last by binary search in kLayoutTagLabels; its overload with a
 * size checks the extent of the record and then delegates to it. aacLayoutTagFromMask goes from
 * mask to tag through a table of its own. Input that cannot be mapped throws std::runtime_error,
 * while a label without a name just reads as a question mark.
 */
#include "core/ChannelLayout.h"

#include "core/StringUtils.h"

#include <algorithm>
#include <stdexcept>

// Each mask has as many bits set as the stream has channels: five channels, index 4, give 0x37,
// which labelsFromBitmap turns into labels 1, 2, 3, 5 and 6.
const uint32_t kDefaultChannelMasks[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

namespace {

// Indexed by the label value itself, so an entry inserted in the middle would rename the labels
// behind it.
const char* const kChannelLabelNames[] = {"?",  "L",   "R",   "C",   "LFE", "Ls",  "Rs",
                                          "Lc", "Rc",  "Cs",  "Lsd", "Rsd", "Ts",  "Vhl",
                                          "Vhc", "Vhr", "Tbl", "Tbc", "Tbr"};
const char* const kRearAndWideNames[] = {"Rls", "Rrs", "Lw", "Rw"}; // labels 33-36

struct MaskToTag {
    uint32_t mask;
    AudioChannelLayoutTag tag;
};

// The low 16 bits of a tag equal the number of bits set in its mask. The channel order differs,
// though: mask bits run L R C, while these tags put C in front of L and R, so samples in mask
// order need reordering to match the tag.
const MaskToTag kAacMaskToTag[14] = {
    {0x4, 0x00640001}, // mono
    {0x3, 0x00650002}, // L R
    {0x7, 0x00720003}, // C L R
    {0x33, 0x006C0004}, // L R Ls Rs
    {0x107, 0x00740004}, // C L R Cs
    {0x1C4, 0x00740004}, // C L R Cs
    {0x37, 0x00780005}, // C L R Ls Rs
    {0x3F, 0x007C0006}, // C L R Ls Rs LFE
    {0x137, 0x008D0006}, // C L R Ls Rs Cs
    {0x13F, 0x008E0007}, // C L R Ls Rs Cs LFE
    {0x637, 0x008F0007}, // C L R Ls Rs Rls Rrs
    {0xFF, 0x007F0008}, // C Lc Rc L R Ls Rs LFE
    {0x63F, 0x00B70008}, // C L R Ls Rs Rls Rrs LFE
    {0x737, 0x00900008}, // C L R Ls Rs Rls Rrs Cs
};

} // namespace

// The binary search in labelsFromLayout would miss a row placed out of tag order. Rows with fewer
// than eight labels are filled up with zeros, so the count has to come from the tag.
const LayoutTagLabels kLayoutTagLabels[74] = {
    {0x00640001, {42}},
    {0x00650002, {1, 2}},
    {0x00670002, {1, 2}},
    {0x006A0002, {1, 2}},
    {0x006C0004, {1, 2, 5, 6}},
    {0x006D0005, {1, 2, 5, 6, 3}},
    {0x006E0006, {1, 2, 5, 6, 3, 9}},
    {0x006F0008, {1, 2, 5, 6, 3, 9, 10, 11}},
    {0x00710003, {1, 2, 3}},
    {0x00720003, {3, 1, 2}},
    {0x00730004, {1, 2, 3, 9}},
    {0x00740004, {3, 1, 2, 9}},
    {0x00750005, {1, 2, 3, 5, 6}},
    {0x00760005, {1, 2, 5, 6, 3}},
    {0x00770005, {1, 3, 2, 5, 6}},
    {0x00780005, {3, 1, 2, 5, 6}},
    {0x00790006, {1, 2, 3, 4, 5, 6}},
    {0x007A0006, {1, 2, 5, 6, 3, 4}},
    {0x007B0006, {1, 3, 2, 5, 6, 4}},
    {0x007C0006, {3, 1, 2, 5, 6, 4}},
    {0x007D0007, {1, 2, 3, 4, 5, 6, 9}},
    {0x007E0008, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0x007F0008, {3, 7, 8, 1, 2, 5, 6, 4}},
    {0x00800008, {1, 2, 3, 4, 5, 6, 33, 34}},
    {0x00810008, {1, 2, 5, 6, 3, 4, 7, 8}},
    {0x00830003, {1, 2, 9}},
    {0x00840004, {1, 2, 5, 6}},
    {0x00850003, {1, 2, 4}},
    {0x00860004, {1, 2, 4, 9}},
    {0x00870005, {1, 2, 4, 5, 6}},
    {0x00880004, {1, 2, 3, 4}},
    {0x00890005, {1, 2, 3, 4, 9}},
    {0x008A0005, {1, 2, 5, 6, 4}},
    {0x008B0006, {1, 2, 5, 6, 3, 9}},
    {0x008C0007, {1, 2, 5, 6, 3, 33, 34}},
    {0x008D0006, {3, 1, 2, 5, 6, 9}},
    {0x008E0007, {3, 1, 2, 5, 6, 9, 4}},
    {0x008F0007, {3, 1, 2, 5, 6, 33, 34}},
    {0x00900008, {3, 1, 2, 5, 6, 33, 34, 9}},
    {0x00940007, {1, 2, 5, 6, 3, 7, 8}},
    {0x00950002, {3, 4}},
    {0x00960003, {1, 3, 2}},
    {0x00970004, {1, 3, 2, 9}},
    {0x00980004, {1, 3, 2, 4}},
    {0x00990004, {1, 2, 9, 4}},
    {0x009A0005, {1, 3, 2, 9, 4}},
    {0x009B0006, {1, 3, 2, 5, 6, 9}},
    {0x009C0007, {1, 3, 2, 5, 6, 33, 34}},
    {0x009D0007, {1, 3, 2, 5, 6, 4, 9}},
    {0x009E0007, {1, 3, 2, 5, 6, 4, 12}},
    {0x009F0007, {1, 3, 2, 5, 6, 4, 14}},
    {0x00A00008, {1, 3, 2, 5, 6, 4, 33, 34}},
    {0x00A10008, {1, 3, 2, 5, 6, 4, 7, 8}},
    {0x00A20008, {1, 3, 2, 5, 6, 4, 10, 11}},
    {0x00A30008, {1, 3, 2, 5, 6, 4, 35, 36}},
    {0x00A40008, {1, 3, 2, 5, 6, 4, 13, 15}},
    {0x00A50008, {1, 3, 2, 5, 6, 4, 9, 12}},
    {0x00A60008, {1, 3, 2, 5, 6, 4, 9, 14}},
    {0x00A70008, {1, 3, 2, 5, 6, 4, 12, 14}},
    {0x00A80004, {3, 1, 2, 4}},
    {0x00A90005, {3, 1, 2, 9, 4}},
    {0x00AA0006, {7, 8, 1, 2, 5, 6}},
    {0x00AB0006, {3, 1, 2, 33, 34, 12}},
    {0x00AC0006, {3, 9, 1, 2, 33, 34}},
    {0x00AD0007, {7, 8, 1, 2, 5, 6, 4}},
    {0x00AE0007, {3, 1, 2, 33, 34, 12, 4}},
    {0x00AF0007, {3, 9, 1, 2, 33, 34, 4}},
    {0x00B00007, {7, 3, 8, 1, 2, 5, 6}},
    {0x00B10008, {7, 3, 8, 1, 2, 5, 6, 4}},
    {0x00B20008, {7, 8, 1, 2, 5, 6, 33, 34}},
    {0x00B30008, {7, 3, 8, 1, 2, 5, 9, 6}},
    {0x00B60007, {3, 1, 2, 5, 6, 4, 9}},
    {0x00B70008, {3, 1, 2, 5, 6, 33, 34, 4}},
    {0x00B80008, {3, 1, 2, 5, 6, 4, 13, 15}},
};

const char* channelLabelName(AudioChannelLabel label)
{
    if (label < std::size(kChannelLabelNames))
        return kChannelLabelNames[label];
    // Labels 19 to 32 and those above 36 have no entry in either table.
    if (label >= 33 && label <= 36)
        return kRearAndWideNames[label - 33];
    return "?";
}

namespace chanmap {

// Labels 3 1 2 5 6 4 give "5.1 (C L R Ls Rs LFE)". Mono and Stereo are decided by count alone,
// whatever the two labels are, but a single LFE channel reads "0.1 (LFE)".
std::string describeLayout(const ChannelLabels& labels)
{
    std::string names;
    unsigned lfe = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i)
            names += ' ';
        names += channelLabelName(labels[i]);
        if (labels[i] == kAudioChannelLabel_LFEScreen)
            ++lfe;
    }
    unsigned main = unsigned(labels.size()) - lfe;
    if (lfe == 0 && main == 1)
        return "Mono";
    if (lfe == 0 && main == 2)
        return "Stereo";
    return util::format("%u.%u (%s)", main, lfe, names.c_str());
}

ChannelLabels labelsFromBitmap(uint32_t bitmap)
{
    ChannelLabels labels;
    for (uint32_t i = 0; i < 32; ++i)
        if (bitmap & (1u << i))
            labels.push_back(i + 1);
    return labels;
}

// Reads as many descriptions as the record claims to have, so the caller must know that they are
// in memory. Layouts from file data go through the overload that takes a size.
ChannelLabels labelsFromLayout(const AudioChannelLayout* layout)
{
    if (!layout)
        throw std::runtime_error("Unsupported channel layout");
    AudioChannelLayoutTag tag = layout->mChannelLayoutTag;
    if (tag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        ChannelLabels labels;
        const AudioChannelDescription* d = layout->mChannelDescriptions;
        for (uint32_t i = 0; i < layout->mNumberChannelDescriptions; ++i)
            labels.push_back(d[i].mChannelLabel);
        return labels;
    }
    if (tag == kAudioChannelLayoutTag_UseChannelBitmap)
        return labelsFromBitmap(layout->mChannelBitmap);
    auto end = std::end(kLayoutTagLabels);
    auto it = std::lower_bound(std::begin(kLayoutTagLabels), end, tag,
                               [](const LayoutTagLabels& row, uint32_t t) { return row.tag < t; });
    // The search stops at the first row that is not below the tag, so an unlisted tag such as
    // 0x00820000 lands on row 0x00830003. Only the comparison tells it from a hit.
    if (it == end || it->tag != tag)
        throw std::runtime_error("Unsupported channel layout");
    // For 0x00780005 this copies five labels: 3 1 2 5 6. The count stays within the eight slots
    // because the tag has matched a row of the table.
    return ChannelLabels(it->labels, it->labels + (tag & 0xFFFF));
}

ChannelLabels labelsFromLayout(const AudioChannelLayout* layout, size_t size)
{
    constexpr size_t kHeader = offsetof(AudioChannelLayout, mChannelDescriptions);
    // The size is tested before the tag is read, and it also keeps the subtraction below from
    // wrapping around.
    if (!layout || size < kHeader)
        throw std::runtime_error("Unsupported channel layout");
    // Dividing the space left, instead of multiplying the claimed count, cannot overflow however
    // large the count is. A remainder too short for a whole description does not count as one.
    if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions &&
        (size - kHeader) / sizeof(AudioChannelDescription) < layout->mNumberChannelDescriptions)
        throw std::runtime_error("Unsupported channel layout");
    return labelsFromLayout(layout);
}

// Mask 0x60F has the side bits 0x600 but no back bits 0x30, so it becomes 0x3F and yields
// 0x007C0006. 0x63F has both pairs, stays as it is and matches its own row. The match must be
// exact: one speaker bit too many throws.
AudioChannelLayoutTag aacLayoutTagFromMask(uint32_t mask)
{
    // A side pair without a back pair is encoded as the back pair.
    if ((mask & 0x630) == 0x600)
        mask = (mask & ~0x630u) | 0x30;
    for (const auto& row : kAacMaskToTag)
        if (row.mask == mask)
            return row.tag;
    throw std::runtime_error("No channel mapping to AAC defined");
}

} // namespace chanmap
