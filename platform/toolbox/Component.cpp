// Component registry and codec instance calls.
#include "platform/toolbox/CoreFoundationObjects.h"
#include "platform/toolbox/HandleSet.h"
#include "platform/toolbox/Registry.h"

#include <mutex>
#include <new>

using namespace toolbox;

// The object an AudioCodec handle points at. The property calls hold mutex while they use codec,
// so calls on one instance run one after another. codec is non-null in every registered record,
// because AudioComponentInstanceNew registers a record after its codec exists.
struct ComponentInstanceRecord {
    std::mutex mutex;
    std::unique_ptr<CodecInstance> codec;
};

namespace {

HandleSet<ComponentInstanceRecord>& liveInstances()
{
    static auto* set = new HandleSet<ComponentInstanceRecord>;  // outlives every instance
    return *set;
}

// Looks the pointer up in the live set without dereferencing it, so a null or already disposed
// handle ends in a parameter error.
bool valid(AudioCodec codec) { return codec && liveInstances().contains(codec); }

} // namespace

extern "C" {

AudioComponent AudioComponentFindNext(AudioComponent previous, const AudioComponentDescription* description)
{
    // A null description is not a wildcard: it finds nothing here and counts as 0 in
    // AudioComponentCount.
    if (!description)
        return nullptr;
    return RegistryImpl::instance().findNext(previous, *description);
}

UInt32 AudioComponentCount(const AudioComponentDescription* description)
{
    if (!description)
        return 0;
    return RegistryImpl::instance().count(*description);
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance)
{
    // These refusals leave *outInstance as it was; the failures further down leave it null.
    if (!component || !outInstance || !RegistryImpl::instance().contains(component))
        return kAudio_ParamError;
    *outInstance = nullptr;
    auto instance = std::unique_ptr<ComponentInstanceRecord>(new (std::nothrow) ComponentInstanceRecord);
    if (!instance)
        return kAudioCodecIllegalOperationError;
    // The component's engine is shared, while the codec made from it belongs to this instance
    // alone.
    instance->codec = component->engine->newInstance();
    if (!instance->codec)
        return kAudioCodecIllegalOperationError;
    *outInstance = instance.release();
    // Registered last, once the record is complete, since the codec calls accept whatever this set
    // contains.
    liveInstances().add(*outInstance);
    return kAudio_NoError;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance)
{
    // Removing the handle is both the check and the claim on it: a second dispose finds nothing to
    // remove and fails before the delete.
    if (!instance || !liveInstances().remove(instance))
        return kAudio_ParamError;
    delete instance;
    return kAudio_NoError;
}

OSStatus AudioComponentGetVersion(AudioComponent component, UInt32* outVersion)
{
    if (!component || !outVersion || !RegistryImpl::instance().contains(component))
        return kAudio_ParamError;
    *outVersion = component->version;
    return kAudio_NoError;
}

OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDescription)
{
    if (!component || !outDescription || !RegistryImpl::instance().contains(component))
        return kAudio_ParamError;
    *outDescription = component->description;
    return kAudio_NoError;
}

OSStatus AudioComponentCopyName(AudioComponent component, CFStringRef* outName)
{
    if (!component || !outName || !RegistryImpl::instance().contains(component))
        return kAudio_ParamError;
    *outName = cf::makeString(component->name);
    return kAudio_NoError;
}

AudioComponent AudioComponentRegister(const AudioComponentDescription* description, CFStringRef name,
                                      UInt32 version, AudioComponentFactoryFunction factory)
{
    if (!description || !factory)
        return nullptr;
    // Only factories of this library hand out a plug-in record we can use.
    auto* plugIn = static_cast<const PlugIn*>(factory(description));
    // The magic is tested before make is looked at, so a record without it is refused before its
    // function pointer is used.
    if (!plugIn || plugIn->magic != PlugIn::kMagic || !plugIn->make)
        return nullptr;
    std::shared_ptr<const ComponentEngine> engine = plugIn->make();
    if (!engine)
        return nullptr;
    // The fallback name has to be read from the engine here, before the next statement moves the
    // engine into the registry.
    std::string text = name ? cf::toUtf8(name) : std::string(engine->name());
    return RegistryImpl::instance().add(*description, std::move(text), version, std::move(engine));
}

OSStatus AudioCodecGetPropertyInfo(AudioCodec codec, AudioCodecPropertyID id, UInt32* size, Boolean* writable)
{
    if (!valid(codec))
        return kAudio_ParamError;
    std::lock_guard lock(codec->mutex);
    bool canWrite = false;
    // The codec reports into a local bool because the caller's Boolean is another type and may be
    // null; it is written on success alone.
    OSStatus status = codec->codec->getPropertyInfo(id, size, &canWrite);
    if (status == kAudio_NoError && writable)
        *writable = canWrite;
    return status;
}

OSStatus AudioCodecGetProperty(AudioCodec codec, AudioCodecPropertyID id, UInt32* ioSize, void* data)
{
    if (!valid(codec) || !ioSize)
        return kAudio_ParamError;
    std::lock_guard lock(codec->mutex);
    return codec->codec->getProperty(id, ioSize, data);
}

OSStatus AudioCodecSetProperty(AudioCodec codec, AudioCodecPropertyID id, UInt32 size, const void* data)
{
    if (!valid(codec))
        return kAudio_ParamError;
    std::lock_guard lock(codec->mutex);
    return codec->codec->setProperty(id, size, data);
}

void* ACMP4AACHighEfficiencyEncoderFactory(const AudioComponentDescription*)
{
    // The record has static storage, so the caller must not free it. The const_cast merely fits
    // the void* return type; AudioComponentRegister turns the pointer back into a const PlugIn.
    // The description passed in plays no part.
    static const PlugIn plugIn{PlugIn::kMagic, &makeAacHighEfficiencyEncoder};
    return const_cast<PlugIn*>(&plugIn);
}

} // extern "C"
