// Every format the run-time libsndfile reads that no earlier reader took (AIFF, CAF, Ogg Vorbis
// and Opus, Sun/NeXT, W64 and the rest), with the channel map libsndfile knows and the tags of
// CAF 'info' chunks, Ogg comments and AIFF ID3 chunks.
#pragma once

#include "core/ITagParser.h"
#include "core/ISource.h"
#include "input/DecoderModules.h"

#include <cstdio>
#include <memory>
#include <string>

class LibSndfileSource : public ISeekableSource, public ITagParser {
public:
    // name is the file's name for the warning about a W64 file shorter than its header says.
    explicit LibSndfileSource(const std::shared_ptr<FILE>& fp, const std::wstring& name = {});
    ~LibSndfileSource() override;

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_chanmap.empty() ? nullptr : &m_chanmap; }
    uint64_t getPosition() override;
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;
    const TagMap& getTags() override { return m_tags; }

private:
    int fd() const;
    void readCAFTags();
    void readOggTags(bool opus);

    std::shared_ptr<SNDFILE> m_sndfile;
    uint64_t m_length = 0;
    std::string m_major_ext;
    std::shared_ptr<FILE> m_fp;
    ChannelLabels m_chanmap;
    TagMap m_tags;
    LibSndfileModule& m_module;
    AudioStreamBasicDescription m_asbd{};
    // One of the library's three frame readers, bound to the sample kind at construction.
    sf_count_t (LibSndfileSource::*m_reader)(void*, sf_count_t) = nullptr;
    sf_count_t readInt(void* buffer, sf_count_t n) { return m_module.readf_int(m_sndfile.get(), static_cast<int*>(buffer), n); }
    sf_count_t readFloat(void* buffer, sf_count_t n) { return m_module.readf_float(m_sndfile.get(), static_cast<float*>(buffer), n); }
    sf_count_t readDouble(void* buffer, sf_count_t n) { return m_module.readf_double(m_sndfile.get(), static_cast<double*>(buffer), n); }
};
