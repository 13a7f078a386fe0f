// Native FLAC and Ogg FLAC files through the run-time FLAC library: 32-bit left-justified
// integer PCM, the Vorbis comments as tags, the front cover, and the channel mask comment.
// Frames the library reports damaged, and a stream that ends before the total its header
// announces, are logged once per file (see DamageReport.h).
#pragma once

#include "core/DamageReport.h"
#include "core/FIFO.h"
#include "core/ITagParser.h"
#include "core/ISource.h"
#include "input/DecoderModules.h"

#include <cstdio>
#include <memory>

class FLACSource : public ISeekableSource, public ITagParser {
public:
    // Throws when the file is not FLAC (or the library is absent); the file is read from its
    // current position, which must be the start. name is the file's name for the warnings.
    explicit FLACSource(const std::shared_ptr<FILE>& fp, const std::wstring& name = {});
    ~FLACSource() override;

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_chanmap.empty() ? nullptr : &m_chanmap; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;
    const TagMap& getTags() override { return m_tags; }

private:
    int fd() const;

    static FLAC__StreamDecoderReadStatus staticReadCallback(const FLAC__StreamDecoder*, FLAC__byte* buffer,
                                                            size_t* bytes, void* client);
    static FLAC__StreamDecoderSeekStatus staticSeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                            void* client);
    static FLAC__StreamDecoderTellStatus staticTellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                            void* client);
    static FLAC__StreamDecoderLengthStatus staticLengthCallback(const FLAC__StreamDecoder*,
                                                                FLAC__uint64* length, void* client);
    static FLAC__bool staticEofCallback(const FLAC__StreamDecoder*, void* client);
    static FLAC__StreamDecoderWriteStatus staticWriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[], void* client);
    static void staticMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                       void* client);
    static void staticErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client);

    FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    void metadataCallback(const FLAC__StreamMetadata* block);
    void handleStreamInfo(const FLAC__StreamMetadata_StreamInfo& info);
    void handleVorbisComment(const FLAC__StreamMetadata_VorbisComment& comment);

    bool m_eof = false;
    bool m_error = false;
    bool m_initialized = false;
    // An error was reported since the last frame: the errors of one damaged spot count once,
    // and only when audio follows them or the stream is whole (else they are the cut).
    bool m_damage_here = false;
    uint64_t m_frame_end = 0;  // the sample after the last frame the library delivered
    DamageReport m_damage;
    std::shared_ptr<FLAC__StreamDecoder> m_decoder;
    uint64_t m_length = 0;
    uint64_t m_position = 0;
    std::shared_ptr<FILE> m_fp;
    ChannelLabels m_chanmap;
    TagMap m_tags;
    util::FIFO<int32_t> m_fifo{256, 1};
    AudioStreamBasicDescription m_asbd{};
    FLACModule& m_module;
};

// Labels of the channel-mask bits, lowest first (bit i gives label i + 1), at most limit labels.
ChannelLabels labelsFromChannelMask(uint32_t mask, size_t limit = 32);
