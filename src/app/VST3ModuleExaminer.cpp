/*
 * Opens a VST3 module's binary directly and decides which of its audio-effect classes take part in
 * MIDI. examine() enters the module through ModuleBinary and walks the factory's classes. For each
 * new name it creates the component with a HostContext that only names the host, counts its
 * default-active event channels, and terminates it. A class with event channels is listed; the
 * first created class without any ends the whole examination with notMidiMessage.
 */
#include "app/VST3ModuleExaminer.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant",
                                     "-Wextra-semi", "-Wsign-conversion", "-Wunused-parameter")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cstring>
#include <sys/utsname.h>

namespace quarniva
{

const juce::String VST3ModuleExaminer::notMidiMessage ("Not a MIDI plugin");

namespace
{
    using namespace Steinberg;

    // Interface identifiers are compared as raw TUID bytes.
    bool sameId (const void* a, const void* b)
    {
        return std::memcmp (a, b, sizeof (TUID)) == 0;
    }

    // What a component is initialised with: it names the host and creates nothing.
    class HostContext final : public Vst::IHostApplication
    {
    public:
        // Answers only the base and host-application interfaces, adding a reference for the caller
        // as COM-style lookups require.
        tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
        {
            if (sameId (requested, FUnknown_iid) || sameId (requested, Vst::IHostApplication_iid))
            {
                addRef();
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return (uint32) ++refCount; }

        // The count starts at 1 for the creator; the object deletes itself when the last reference
        // goes.
        uint32 PLUGIN_API release() override
        {
            const auto remaining = --refCount;

            if (remaining == 0)
                delete this;

            return (uint32) remaining;
        }

        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const juce::String hostName ("Quarniva Plexadra");
            std::memset (name, 0, sizeof (Vst::String128));

            // At most 127 characters are copied, so the memset leaves the last of the 128 slots as
            // the terminator.
            for (int i = 0; i < hostName.length() && i < 127; ++i)
                name[i] = (Vst::TChar) hostName[i];

            return kResultOk;
        }

        // Refuses every request, so a component cannot create host objects through this context.
        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kResultFalse;
        }

    private:
        std::atomic<int32> refCount { 1 };
    };

    // Releases a COM-style reference when it goes out of scope.
    template <typename Interface>
    struct Reference
    {
        ~Reference()   { if (object != nullptr) object->release(); }
        Interface* object = nullptr;
    };

    // Sums channelCount over buses flagged default-active, counting a negative count as zero. For
    // example, one active event input of 16 channels plus one inactive input of 1 channel gives
    // 16.
    int countDefaultActiveChannels (Vst::IComponent& component, Vst::MediaType type, Vst::BusDirection direction)
    {
        int channels = 0;
        const auto numBuses = component.getBusCount (type, direction);

        for (int32 i = 0; i < numBuses; ++i)
        {
            Vst::BusInfo info {};

            if (component.getBusInfo (type, direction, i, info) == kResultOk
                 && (info.flags & Vst::BusInfo::kDefaultActive) != 0)
                channels += juce::jmax (0, (int) info.channelCount);
        }

        return channels;
    }

    enum class Verdict { takesPartInMidi, noEventBuses, notCreated };

    Verdict examineClass (IPluginFactory& factory, const PClassInfo& info, HostContext& host)
    {
        Reference<Vst::IComponent> component;

        // The Reference releases the component on every return below.
        if (factory.createInstance (info.cid, Vst::IComponent_iid, (void**) &component.object) != kResultOk
             || component.object == nullptr)
            return Verdict::notCreated;

        if (component.object->initialize (&host) != kResultOk)
            return Verdict::notCreated;

        // The audio channel counts go into the description, which the framework fills in.
        const auto eventIns  = countDefaultActiveChannels (*component.object, Vst::kEvent, Vst::kInput);
        const auto eventOuts = countDefaultActiveChannels (*component.object, Vst::kEvent, Vst::kOutput);

        component.object->terminate();

        return eventIns > 0 || eventOuts > 0 ? Verdict::takesPartInMidi : Verdict::noEventBuses;
    }

    // The module binary, opened and entered for as long as this object lives.
    class ModuleBinary
    {
    public:
        explicit ModuleBinary (const juce::File& binary)
        {
            if (! library.open (binary.getFullPathName()))
                return;

            using EntryFunction = bool (PLUGIN_API*) (void*);

            // ModuleEntry is optional. When it is exported, a false return closes the library and
            // leaves no factory; entered records that ModuleExit is owed.
            if (auto* entry = (EntryFunction) library.getFunction ("ModuleEntry"))
            {
                if (! entry (library.getNativeHandle()))
                {
                    library.close();
                    return;
                }

                entered = true;
            }

            using FactoryFunction = IPluginFactory* (PLUGIN_API*) ();

            if (auto* getFactory = (FactoryFunction) library.getFunction ("GetPluginFactory"))
                factory = getFactory();
        }

        // Releases in reverse order: the factory, whose code lives in the library, goes before
        // ModuleExit and the close.
        ~ModuleBinary()
        {
            if (factory != nullptr)
                factory->release();

            using ExitFunction = bool (PLUGIN_API*) ();

            if (entered)
                if (auto* exit = (ExitFunction) library.getFunction ("ModuleExit"))
                    exit();

            library.close();
        }

        IPluginFactory* getFactory() const noexcept   { return factory; }

    private:
        juce::DynamicLibrary library;
        IPluginFactory* factory = nullptr;
        bool entered = false;

        JUCE_DECLARE_NON_COPYABLE (ModuleBinary)
    };
}

juce::File VST3ModuleExaminer::getModuleBinary (const juce::File& bundle)
{
   #if JUCE_LINUX || JUCE_BSD
    // On Linux and BSD the binary sits inside the bundle under the machine name: Foo.vst3 on
    // x86_64 gives Foo.vst3/Contents/x86_64-linux/Foo.so. A failed uname gives an empty file,
    // which cannot be opened.
    struct utsname machine {};

    if (uname (&machine) != 0)
        return {};

    return bundle.getChildFile ("Contents")
                 .getChildFile (juce::String (machine.machine) + "-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
   #else
    return bundle;
   #endif
}

VST3ModuleExaminer::Outcome VST3ModuleExaminer::examine (const juce::String& fileOrIdentifier,
                                                         const juce::String& stopAfterName)
{
    Outcome outcome;
    ModuleBinary module (getModuleBinary (juce::File (fileOrIdentifier)));

    if (module.getFactory() == nullptr)
    {
        outcome.result = juce::Result::fail ("No VST3 plug-in factory in " + fileOrIdentifier);
        return outcome;
    }

    auto& factory = *module.getFactory();
    // Created with one reference, which hostReference gives up when examine returns; components
    // that took their own references keep it alive.
    auto* host = new HostContext();
    const Reference<HostContext> hostReference { host };

    juce::StringArray namesSeen;
    const auto numClasses = factory.countClasses();

    for (int32 i = 0; i < numClasses; ++i)
    {
        PClassInfo info;

        // Classes whose info cannot be read, or whose category is not the audio-effect one, are
        // skipped; the compare is bounded by the field size.
        if (factory.getClassInfo (i, &info) != kResultOk
             || std::strncmp (info.category, kVstAudioEffectClass, sizeof (info.category)) != 0)
            continue;

        // Bounded by strnlen, since a full name field has no terminator, then trimmed.
        const auto name = juce::String::fromUTF8 (info.name, (int) strnlen (info.name, sizeof (info.name))).trim();

        // Compared ignoring case, so only the first class of each name is examined.
        if (namesSeen.contains (name, true))
            continue;

        namesSeen.add (name);

        switch (examineClass (factory, info, *host))
        {
            case Verdict::takesPartInMidi:
                outcome.midiClassNames.add (name);
                break;

            // Ends at once: MIDI names found so far stay in the outcome, but the result is a
            // failure.
            case Verdict::noEventBuses:
                outcome.result = juce::Result::fail (notMidiMessage);
                return outcome;

            // A class that cannot be created or initialised is neither listed nor counted against
            // the module.
            case Verdict::notCreated:
                break;
        }

        // Stops after examining the class with exactly this name; an empty name lets every class
        // be examined.
        if (stopAfterName.isNotEmpty() && name == stopAfterName)
            break;
    }

    return outcome;
}

} // namespace quarniva
