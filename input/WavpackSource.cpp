/*
 * Decodes WavPack through a run-time library that reads the files by way of callbacks on their
 * descriptors. The constructor opens the main file and, if it can, the correction file, then
 * settles the sample format: from the WAV header kept in the first block, or else from the
 * library's own figures. That format decides which of two readers readSamples calls, one writing
 * 32-bit samples in place and one narrowing to 16 bits. Reading the stored header moves the
 * descriptor the library also uses, so the position is restored before decoding goes on. Damage
 * and early ends are passed to the damage report during reading.
 */
#include "input/WavpackSource.h"

#include "core/TagValues.h"
#include "core/TagVocabulary.h"
#include "core/WaveSource.h"
#include "core/Win32.h"
#include "input/FLACSource.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace {

// The library's stream ids are descriptors plus one, so that a null id means "no file".
void* idOf(const std::shared_ptr<FILE>& fp)
{
    return fp ? reinterpret_cast<void*>(intptr_t(util::fileDescriptor(fp.get())) + 1) : nullptr;
}
int fdOf(void* id) { return int(reinterpret_cast<intptr_t>(id) - 1); }

int32_t readBytes(void* id, void* data, int32_t count)
{
    if (count <= 0)
        return 0;
    return int32_t(util::readFully(fdOf(id), data, size_t(count)));
}

// The byte is not stored anywhere: stepping the descriptor back by one makes the next read fetch
// it again from the file, so c has to be the byte just read.
int pushBackByte(void* id, int c)
{
    util::seekDescriptor(fdOf(id), -1, SEEK_CUR);
    return c;
}

int canSeek(void* id) { return win32::isDiskFile(fdOf(id)); }

// A failed query and a position of 4 GiB or more both give 0xFFFFFFFF, as the plain cast would
// wrap: 4 GiB + 10 would come out as 10.
uint32_t getPos32(void* id)
{
    const int64_t pos = util::seekDescriptor(fdOf(id), 0, SEEK_CUR);
    return pos < 0 || pos >= (int64_t(1) << 32) ? 0xFFFFFFFFu : uint32_t(pos);
}
int setPosAbs32(void* id, uint32_t pos) { return util::seekDescriptor(fdOf(id), pos, SEEK_SET) < 0 ? -1 : 0; }
int setPosRel32(void* id, int32_t delta, int mode)
{
    return util::seekDescriptor(fdOf(id), delta, mode) < 0 ? -1 : 0;
}
uint32_t getLength32(void* id)
{
    const int64_t size = util::fileLength(fdOf(id));
    return size < 0 || size >= (int64_t(1) << 32) ? 0xFFFFFFFFu : uint32_t(size);
}

int64_t getPos64(void* id) { return util::seekDescriptor(fdOf(id), 0, SEEK_CUR); }
int setPosAbs64(void* id, int64_t pos) { return util::seekDescriptor(fdOf(id), pos, SEEK_SET) < 0 ? -1 : 0; }
int setPosRel64(void* id, int64_t delta, int mode)
{
    return util::seekDescriptor(fdOf(id), delta, mode) < 0 ? -1 : 0;
}
int64_t getLength64(void* id) { return util::fileLength(fdOf(id)); }

WavpackStreamReader kReader32{readBytes, getPos32, setPosAbs32, setPosRel32, pushBackByte,
                              getLength32, canSeek, nullptr};
// With no close callback the library leaves the descriptors open; they belong to m_fp and
// m_wvc_fp. The other null entries are for writing and truncating.
WavpackStreamReader64 kReader64{readBytes, nullptr, getPos64, setPosAbs64, setPosRel64, pushBackByte,
                                getLength64, canSeek, nullptr, nullptr};

// The library's two-step string getters: a size query, then the text up to its first NUL.
template <typename Getter>
std::string fetchText(Getter get)
{
    const int size = get(nullptr, 0);
    if (size <= 0)
        return {};
    // The extra zeroed byte guarantees a terminator, whatever the getter writes into the first
    // size bytes.
    std::vector<char> text(size_t(size) + 1, 0);
    get(text.data(), size + 1);
    return std::string(text.data());
}

// An APEv2 text item holds its values one after another, separated by NUL bytes.
template <typename Getter>
std::string fetchValues(Getter get)
{
    const int size = get(nullptr, 0);
    if (size <= 0)
        return {};
    std::vector<char> text(size_t(size) + 1, 0);
    get(text.data(), size + 1);
    std::vector<std::string> values;
    // Each step skips one value and its NUL. For "A", NUL, "B" the size is 3: start goes 0, 2, 4
    // and yields two values, the last one ended by the extra zero byte.
    for (size_t start = 0; start < size_t(size);) {
        std::string value(text.data() + start);
        start += value.size() + 1;
        values.push_back(std::move(value));
    }
    return joinTagValues(values);
}

} // namespace

WavpackSource::WavpackSource(const std::wstring& path) : m_module(WavpackModule::instance()), m_damage(path, L"WavPack")
{
    if (!m_module.loaded())
        throw std::runtime_error("libwavpack not loaded");
    m_fp = win32::fopen(path, L"rb");
    try {
        m_wvc_fp = win32::fopen(path + L"c", L"rb");
    } catch (...) {
        // No correction file: the lossy part alone is decoded.
    }
    const int flags = OPEN_TAGS | OPEN_NORMALIZE | OPEN_DSD_AS_PCM | (m_wvc_fp ? OPEN_WVC : 0);
    char error[256] = {};
    WavpackContext* context =
        m_module.OpenFileInputEx64
            ? m_module.OpenFileInputEx64(&kReader64, idOf(m_fp), idOf(m_wvc_fp), error, flags, 0)
            : m_module.OpenFileInputEx(&kReader32, idOf(m_fp), idOf(m_wvc_fp), error, flags, 0);
    if (!context)
        throw std::runtime_error("WavpackOpenFileInputEx() failed");
    m_context.reset(context, m_module.CloseFile);

    if (!readStoredFormat())
        deriveFormat();
    // A header the library accepts may still claim no bits, or more than a sample holds.
    if (m_asbd.mChannelsPerFrame == 0 || m_asbd.mBytesPerFrame == 0 || m_asbd.mBitsPerChannel == 0 ||
        m_asbd.mBitsPerChannel > 32)
        throw std::runtime_error("WavpackOpenFileInputEx() failed");
    // Must follow the choice of format. With 2 channels and 4 bytes per frame a sample has 2
    // bytes, which the default 32-bit reader would overrun.
    if (m_asbd.mBytesPerFrame / m_asbd.mChannelsPerFrame == 2)
        m_reader = &WavpackSource::readSamples16;
    // The library reports an unknown total as -1, in either width.
    if (m_module.GetNumSamples64) {
        m_length = uint64_t(m_module.GetNumSamples64(context));
    } else {
        const uint32_t total = m_module.GetNumSamples(context);
        // The 32-bit marker needs mapping, or it would pass for a real length of 4294967295
        // frames.
        m_length = total == 0xFFFFFFFFu ? kUnknownLength : total;
    }
    m_chanmap = labelsFromChannelMask(uint32_t(m_module.GetChannelMask(context)), m_asbd.mChannelsPerFrame);
    readTags();
}

// Members are destroyed in reverse order of declaration, which would release both files before
// m_context; the explicit reset turns that round.
WavpackSource::~WavpackSource()
{
    // The library context goes first, while both files are still open.
    m_context.reset();
}

// Reads the first block whole, lets the library find the wrapper inside it, and parses that spot
// of the file as a WAV header. Returns false, leaving m_asbd alone, when the file does not start
// with a block, the block holds no wrapper or the header is refused; the caller then derives the
// format.
bool WavpackSource::readStoredFormat()
{
    const int fd = util::fileDescriptor(m_fp.get());
    const int64_t saved = util::seekDescriptor(fd, 0, SEEK_CUR);
    bool found = false;
    uint8_t head[32];
    if (util::seekDescriptor(fd, 0, SEEK_SET) == 0 && util::readFully(fd, head, sizeof head) == 32 &&
        std::memcmp(head, "wvpk", 4) == 0) {
        const uint32_t ckSize = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 |
                                uint32_t(head[7]) << 24;
        // Bounds the allocation below, since the size comes straight from the file. Size bytes 00
        // 10 00 00 are little-endian for 4096, giving a block of 4104 bytes.
        if (ckSize >= 32 && ckSize <= 16777216) {
            // The block is the 8-byte preamble plus ckSize bytes; the library parses all of it.
            std::vector<uint8_t> block(size_t(ckSize) + 8);
            uint32_t size = 0;
            void* wrapper = nullptr;
            if (util::seekDescriptor(fd, 0, SEEK_SET) == 0 &&
                util::readFully(fd, block.data(), block.size()) == int64_t(block.size()) &&
                (wrapper = m_module.GetWrapperLocation(block.data(), &size)) != nullptr) {
                // The block was read from the start of the file, so an offset within it is also a
                // file offset.
                const int64_t offset = static_cast<uint8_t*>(wrapper) - block.data();
                if (util::seekDescriptor(fd, offset, SEEK_SET) == offset) {
                    try {
                        // Only the format counts: the data size is of the PCM, not of this file.
                        WaveSource wave(m_fp, true);
                        m_asbd = wave.getSampleFormat();
                        found = true;
                    } catch (const std::runtime_error&) {
                        // A header the WAV reader refuses only loses the stored format.
                    }
                }
            }
        }
    }
    // The library goes on reading through this descriptor and expects it where it left it.
    util::seekDescriptor(fd, saved, SEEK_SET);
    return found;
}

// Describes what the readers deliver: 2-byte containers for 16-bit float, 4-byte ones for
// everything else. Stereo 16-bit integer therefore has 8 bytes per frame and is aligned high,
// while 32-bit samples fill their container and are packed.
void WavpackSource::deriveFormat()
{
    WavpackContext* context = m_context.get();
    const int mode = m_module.GetMode(context);
    const unsigned bits = unsigned(m_module.GetBitsPerSample(context));
    const unsigned channels = unsigned(m_module.GetNumChannels(context));
    const bool isFloat = (mode & MODE_FLOAT) != 0;
    const bool half = isFloat && bits == 16;
    const unsigned bytesPerSample = half ? 2 : 4;
    m_asbd = {};
    m_asbd.mSampleRate = m_module.GetSampleRate(context);
    m_asbd.mFormatID = kAudioFormatLinearPCM;
    m_asbd.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                          ((half || bits == 32) ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh);
    m_asbd.mBytesPerPacket = m_asbd.mBytesPerFrame = channels * bytesPerSample;
    m_asbd.mFramesPerPacket = 1;
    m_asbd.mChannelsPerFrame = channels;
    m_asbd.mBitsPerChannel = bits;
}

void WavpackSource::readTags()
{
    WavpackContext* context = m_context.get();
    TagMap tags;
    const int textItems = m_module.GetNumTagItems(context);
    for (int i = 0; i < textItems; ++i) {
        const std::string name =
            fetchText([&](char* buf, int size) { return m_module.GetTagItemIndexed(context, i, buf, size); });
        if (name.empty())
            continue;
        tags[name] = fetchValues(
            [&](char* buf, int size) { return m_module.GetTagItem(context, name.c_str(), buf, size); });
    }
    // Replaces the whole map, so it has to run before the cover is stored below.
    m_tags = normalizeTags(tags);

    const int binaryItems = m_module.GetNumBinaryTagItems(context);
    for (int i = 0; i < binaryItems; ++i) {
        const std::string name = fetchText(
            [&](char* buf, int size) { return m_module.GetBinaryTagItemIndexed(context, i, buf, size); });
        if (strcasecmp(name.c_str(), "Cover Art (Front)") != 0)
            continue;
        const int size = m_module.GetBinaryTagItem(context, name.c_str(), nullptr, 0);
        if (size <= 0)
            continue;
        std::vector<char> item(static_cast<size_t>(size));
        m_module.GetBinaryTagItem(context, name.c_str(), item.data(), size);
        // A file name, a NUL, then the image; an item without the NUL holds no image.
        auto nul = std::find(item.begin(), item.end(), '\0');
        if (nul != item.end())
            m_tags["COVER ART"].assign(nul + 1, item.end());
    }
}

uint64_t WavpackSource::getPosition()
{
    if (m_module.GetSampleIndex64)
        return uint64_t(m_module.GetSampleIndex64(m_context.get()));
    return uint32_t(m_module.GetSampleIndex(m_context.get()));
}

bool WavpackSource::isSeekable() { return win32::isDiskFile(util::fileDescriptor(m_fp.get())); }

void WavpackSource::seekTo(int64_t frame)
{
    const int ok = m_module.SeekSample64 ? m_module.SeekSample64(m_context.get(), frame)
                                         : m_module.SeekSample(m_context.get(), uint32_t(frame));
    if (!ok)
        throw std::runtime_error("WavpackSeekSample()");
}

size_t WavpackSource::readSamples(void* buffer, size_t nframes)
{
    // Taken before decoding moves the position, so damage is logged at the frame where this read
    // began.
    const uint64_t start = getPosition();
    const size_t n = (this->*m_reader)(buffer, nframes);
    // The library decodes a damaged block as silence and counts it.
    if (m_module.GetNumErrors) {
        const int errors = m_module.GetNumErrors(m_context.get());
        // The library's count is cumulative. Going from 2 to 5 logs three blocks here, and
        // m_errors then keeps them from being logged again.
        for (; m_errors < errors; ++m_errors)
            m_damage.noteDamage(start);
    }
    // A read that yields no frames is taken as the end of the stream. With an unknown total there
    // is nothing to compare the position with.
    if (n == 0) {
        if (m_length != kUnknownLength)
            m_damage.noteCutOff(start, m_length);
        m_damage.flush();
    }
    return n;
}

size_t WavpackSource::readSamples32(void* buffer, size_t nframes)
{
    const uint32_t n = m_module.UnpackSamples(m_context.get(), static_cast<int32_t*>(buffer), uint32_t(nframes));
    // Rounds the depth up to whole bytes, since samples arrive in the low bytes of each 32-bit
    // value: 20 bits give a width of 24 and a shift of 8. The shift moves them to the high end,
    // and going through uint32_t keeps it defined for negative samples.
    const unsigned width = (m_asbd.mBitsPerChannel + 7) & ~7u;
    if (n > 0 && width < 32) {
        const unsigned shift = 32 - width;
        int32_t* samples = static_cast<int32_t*>(buffer);
        const size_t count = size_t(n) * m_asbd.mChannelsPerFrame;
        for (size_t i = 0; i < count; ++i)
            samples[i] = int32_t(uint32_t(samples[i]) << shift);
    }
    return n;
}

// The library writes 32 bits per sample, twice what the caller's buffer holds, so it decodes into
// m_scratch first: 1024 stereo frames need 8192 bytes there.
size_t WavpackSource::readSamples16(void* buffer, size_t nframes)
{
    const size_t need = nframes * m_asbd.mChannelsPerFrame * 4;
    if (m_scratch.size() < need)
        m_scratch.resize(need);
    int32_t* wide = reinterpret_cast<int32_t*>(m_scratch.data());
    const uint32_t n = m_module.UnpackSamples(m_context.get(), wide, uint32_t(nframes));
    int16_t* out = static_cast<int16_t*>(buffer);
    const size_t count = size_t(n) * m_asbd.mChannelsPerFrame;
    // Keeps the low 16 bits unchanged, which preserves both integers and half-float patterns: -2
    // is 0xFFFFFFFE, becomes 0xFFFE and is -2 again.
    for (size_t i = 0; i < count; ++i)
        out[i] = int16_t(uint16_t(uint32_t(wide[i]) & 0xFFFF));
    return n;
}
