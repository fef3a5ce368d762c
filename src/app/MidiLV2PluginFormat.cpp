#include "app/MidiLV2PluginFormat.h"

namespace quarniva
{

namespace
{
    // The framework probes plug-ins at this rate and block size when it scans.
    constexpr double probeSampleRate = 44100.0;
    constexpr int probeBlockSize = 512;

    bool handlesMidi (const juce::AudioPluginInstance* instance)
    {
        return instance != nullptr && (instance->acceptsMidi() || instance->producesMidi());
    }

    bool scanIsBeingAbandoned()
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            if (job->shouldExit())
                return true;

        return juce::Thread::currentThreadShouldExit();
    }
}

MidiLV2PluginFormat::MidiLV2PluginFormat() = default;
MidiLV2PluginFormat::~MidiLV2PluginFormat() = default;

void MidiLV2PluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                               const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> described;
    juce::LV2PluginFormat::findAllTypesForFile (described, fileOrIdentifier);

    for (auto* description : described)
        if (takesPartInMidi (*description))
            results.add (new juce::PluginDescription (*description));
}

bool MidiLV2PluginFormat::takesPartInMidi (const juce::PluginDescription& description)
{
    auto* messageManager = juce::MessageManager::getInstance();

    if (messageManager->isThisTheMessageThread())
    {
        const juce::AudioPluginFormat& format = *this;

        if (format.requiresUnblockedMessageThreadDuringCreation (description))
            return false;

        try
        {
            juce::String error;
            const auto instance = createInstanceFromDescription (description, probeSampleRate, probeBlockSize, error);
            return handlesMidi (instance.get());
        }
        catch (...)
        {
            return false;
        }
    }

    // The instance is created, asked and deleted on the message thread; this thread
    // only waits for the answer. The shared state outlives a wait that gives up.
    struct Probe
    {
        juce::WaitableEvent answered;
        std::atomic<bool> midi { false };
    };

    auto probe = std::make_shared<Probe>();

    createPluginInstanceAsync (description, probeSampleRate, probeBlockSize,
                               [probe] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&)
                               {
                                   probe->midi = handlesMidi (instance.get());
                                   instance.reset();
                                   probe->answered.signal();
                               });

    while (! probe->answered.wait (50))
        if (scanIsBeingAbandoned())
            return false;

    return probe->midi;
}

} // namespace quarniva
