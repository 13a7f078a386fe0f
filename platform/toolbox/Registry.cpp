/*
 * Keeps the process-wide lists of components and converter factories and picks an engine for a
 * conversion. The built-in engines register themselves when instance() is first called, and later
 * registrations are appended behind them. Lookups walk the lists in that order, so earlier entries
 * are preferred. One shared mutex guards both lists: adding takes it exclusively, searching takes
 * it shared. A component handle is the address of its entry, and entries are not removed.
 */
#include "platform/toolbox/Registry.h"

#include <mutex>

namespace toolbox {

RegistryImpl& RegistryImpl::instance()
{
    // The initializer of a function-local static runs once even when threads race, so callers get
    // the registry with its built-in engines already in place.
    static RegistryImpl* registry = [] {
        auto* r = new RegistryImpl;  // lives until the process ends
        registerPcmConverter(*r);
        registerAacLowComplexityEncoder(*r);
#ifdef TOOLBOX_HAVE_ALAC
        registerAlacEngines(*r);
#endif
#ifdef TOOLBOX_HAVE_DECODERS
        registerDecoderEngines(*r);
#endif
#ifdef TOOLBOX_HAVE_RESAMPLER
        registerResamplerEngines(*r);
#endif
        return r;
    }();
    return *registry;
}

void RegistryImpl::addComponent(std::shared_ptr<const ComponentEngine> component)
{
    if (!component)
        return;
    add(component->description(), component->name(), component->version(), component);
}

void RegistryImpl::addConverterFactory(std::shared_ptr<const ConverterFactory> factory)
{
    if (!factory)
        return;
    std::unique_lock lock(m_mutex);
    m_factories.push_back(std::move(factory));
}

AudioComponent RegistryImpl::add(const AudioComponentDescription& description, std::string name, UInt32 version,
                                 std::shared_ptr<const ComponentEngine> engine)
{
    auto entry = std::make_unique<OpaqueAudioComponent>();
    entry->description = description;
    entry->name = std::move(name);
    // A version of 0 means unspecified and takes the engine's own.
    entry->version = version ? version : engine->version();
    entry->engine = std::move(engine);
    std::unique_lock lock(m_mutex);
    m_components.push_back(std::move(entry));
    // The entry lives on the heap behind a unique_ptr, so its address stays valid as the deque
    // grows.
    return m_components.back().get();
}

bool RegistryImpl::matches(const AudioComponentDescription& registered, const AudioComponentDescription& wanted)
{
    // Zero is a wildcard on both sides: a search for type 0 finds every type, and an entry
    // registered with subtype 0 answers to any subtype.
    auto field = [](OSType have, OSType want) { return want == 0 || have == 0 || have == want; };
    return field(registered.componentType, wanted.componentType) &&
           field(registered.componentSubType, wanted.componentSubType) &&
           field(registered.componentManufacturer, wanted.componentManufacturer);
}

AudioComponent RegistryImpl::findNext(AudioComponent previous, const AudioComponentDescription& description) const
{
    std::shared_lock lock(m_mutex);
    size_t i = 0;
    // The search goes on behind the previous handle. One that is not in the list ends the
    // enumeration instead of starting it over.
    if (previous) {
        while (i < m_components.size() && m_components[i].get() != previous)
            ++i;
        if (i == m_components.size())
            return nullptr;
        ++i;
    }
    for (; i < m_components.size(); ++i)
        if (matches(m_components[i]->description, description))
            return m_components[i].get();
    return nullptr;
}

bool RegistryImpl::contains(AudioComponent component) const
{
    std::shared_lock lock(m_mutex);
    // Compares addresses without following the handle, so a stale pointer can be asked about.
    for (const auto& c : m_components)
        if (c.get() == component)
            return true;
    return false;
}

UInt32 RegistryImpl::count(const AudioComponentDescription& description) const
{
    std::shared_lock lock(m_mutex);
    UInt32 n = 0;
    for (const auto& c : m_components)
        n += matches(c->description, description);
    return n;
}

OSStatus RegistryImpl::newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                                    std::unique_ptr<ConverterEngine>* engine) const
{
    const bool inPcm = in.mFormatID == kAudioFormatLinearPCM;
    const bool outPcm = out.mFormatID == kAudioFormatLinearPCM;
    std::vector<std::shared_ptr<const ComponentEngine>> components;
    std::vector<std::shared_ptr<const ConverterFactory>> factories;
    {
        std::shared_lock lock(m_mutex);
        // Two compressed formats meet neither branch, leave both lists empty and end as
        // unsupported.
        if (inPcm && outPcm) {
            factories = m_factories;
        } else if (inPcm != outPcm) {
            const OSType type = inPcm ? kAudioEncoderComponentType : kAudioDecoderComponentType;
            const OSType subtype = inPcm ? out.mFormatID : in.mFormatID;
            // Compared exactly, unlike in matches(): a zero in the registration is no wildcard
            // here. The copied shared_ptr keeps the engine alive after the lock is released.
            for (const auto& c : m_components)
                if (c->description.componentType == type && c->description.componentSubType == subtype)
                    components.push_back(c->engine);
        }
    }
    // Candidates are asked outside the lock: creating an engine may take a while.
    for (const auto& c : components) {
        OSStatus status = c->newConverter(in, out, engine);
        // Only this status passes the request on. Success or any other error from a candidate is
        // final.
        if (status != kAudioConverterErr_FormatNotSupported)
            return status;
    }
    for (const auto& f : factories) {
        OSStatus status = f->newConverter(in, out, engine);
        if (status != kAudioConverterErr_FormatNotSupported)
            return status;
    }
    return kAudioConverterErr_FormatNotSupported;
}

} // namespace toolbox
