// The process-wide registry of components and converter factories behind the C interface.
#pragma once

#include "platform/toolbox/engine/Engine.h"

#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// An AudioComponent handle: one registration, as the caller described it.
struct OpaqueAudioComponent {
    AudioComponentDescription description;
    std::string name;
    UInt32 version;
    std::shared_ptr<const toolbox::ComponentEngine> engine;
};

namespace toolbox {

// A factory record handed out by this library's exported component factories.
struct PlugIn {
    static constexpr UInt32 kMagic = fourcc("lvpi");
    UInt32 magic;
    std::shared_ptr<const ComponentEngine> (*make)();
};

class RegistryImpl final : public Registry {
public:
    // The registry with every built-in engine registered (on first use).
    static RegistryImpl& instance();

    void addComponent(std::shared_ptr<const ComponentEngine> component) override;
    void addConverterFactory(std::shared_ptr<const ConverterFactory> factory) override;

    AudioComponent add(const AudioComponentDescription& description, std::string name, UInt32 version,
                       std::shared_ptr<const ComponentEngine> engine);
    AudioComponent findNext(AudioComponent previous, const AudioComponentDescription& description) const;
    bool contains(AudioComponent component) const;
    UInt32 count(const AudioComponentDescription& description) const;

    // The engine for a conversion, by the lookup rules of engine/Engine.h.
    OSStatus newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                          std::unique_ptr<ConverterEngine>* engine) const;

private:
    RegistryImpl() = default;
    static bool matches(const AudioComponentDescription& registered, const AudioComponentDescription& wanted);

    mutable std::shared_mutex m_mutex;
    std::deque<std::unique_ptr<OpaqueAudioComponent>> m_components;
    std::vector<std::shared_ptr<const ConverterFactory>> m_factories;
};

// Built-in engines of this library.
void registerPcmConverter(Registry& registry);
void registerAacLowComplexityEncoder(Registry& registry);
std::shared_ptr<const ComponentEngine> makeAacHighEfficiencyEncoder();

} // namespace toolbox
