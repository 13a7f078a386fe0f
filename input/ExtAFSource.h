// Files that the toolbox's audio-file service opens (CAF, AIFF/AIFF-C, ADTS, MP3), decoded by the
// toolbox into the pipeline's PCM.
#pragma once

#include "core/ISource.h"
#include "core/ITagParser.h"
#include "coreaudio/AudioObjects.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace audiofile {
// Callbacks of AudioFileOpenWithCallbacks; the client data is a C runtime descriptor.
OSStatus read(void* cookie, SInt64 pos, UInt32 count, void* data, UInt32* nread);
SInt64 size(void* cookie);
// The applier of CFDictionaryApplyFunction over a toolbox info dictionary; ctx is a TagMap.
void infoDictionaryApplier(const void* key, const void* value, void* ctx);
std::wstring cfStringToWide(CFStringRef s);
} // namespace audiofile

// Owns an extended audio file; disposed with ExtAudioFileDispose when the last copy goes.
class DamageReport;

class ExtAudioFileX {
public:
    ExtAudioFileX() = default;
    ExtAudioFileX(ExtAudioFileRef file, bool owned);
    operator ExtAudioFileRef() const { return m_file.get(); }
    void setClientDataFormat(const AudioStreamBasicDescription& desc);

private:
    std::shared_ptr<OpaqueExtAudioFile> m_file;
};

class ExtAFSource : public ISeekableSource, public ITagParser {
public:
    // name is the file's name for the warning about a stream shorter than its header announces.
    explicit ExtAFSource(const std::shared_ptr<FILE>& fp, const std::wstring& name = {});
    ~ExtAFSource() override;

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_chanmap.empty() ? nullptr : &m_chanmap; }
    uint64_t getPosition() override;
    size_t readSamples(void* buffer, size_t nsamples) override;
    bool isSeekable() override;
    void seekTo(int64_t count) override;
    const TagMap& getTags() override { return m_tags; }

private:
    // packets is the stream's packet count; an MP3 shorter than its Xing header says is logged.
    void readTags(UInt32 fileType, UInt64 packets);

    std::unique_ptr<DamageReport> m_damage;  // named after the file type once it is known
    uint32_t m_damaged_seen = 0;  // damaged packets already noted
    AudioFileX m_af;
    ExtAudioFileX m_eaf;
    uint64_t m_length = 0;
    std::shared_ptr<FILE> m_fp;
    ChannelLabels m_chanmap;
    TagMap m_tags;
    std::vector<uint8_t> m_buffer;
    AudioStreamBasicDescription m_iasbd{};
    AudioStreamBasicDescription m_asbd{};
};
