// Base of every filter: holds the upstream stage and forwards every operation to it.
// A filter overrides readSamples always, and the others where it changes them.
#pragma once

#include "core/ISource.h"

#include <memory>

class FilterBase : public ISource {
public:
    explicit FilterBase(const std::shared_ptr<ISource>& src) : m_src(src) {}

    uint64_t length() override { return m_src->length(); }
    const AudioStreamBasicDescription& getSampleFormat() override
    {
        return m_src->getSampleFormat();
    }
    const ChannelLabels* getChannels() override { return m_src->getChannels(); }
    uint64_t getPosition() override { return m_src->getPosition(); }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        return m_src->readSamples(buffer, nframes);
    }

protected:
    std::shared_ptr<ISource> m_src;
};
