/*
 * Narrows the framework's LV2 scanning to plug-ins whose instance accepts or produces MIDI.
 * findAllTypesForFile takes the base format's descriptions and probes each one by creating an
 * instance. It copies out only the descriptions that handle MIDI, and tells noteExamined whether
 * the identifier was left out because its instances handled none. On the message thread, probeMidi
 * creates the instance directly. On any other thread it asks for creation on the message thread
 * and polls for the answer, giving up when the scan is being abandoned. The library's output
 * during the path search goes to the scan log.
 */
#include "app/MidiLV2PluginFormat.h"

#include "app/ScopedOutputToLog.h"
#include "blocks/framework/AppSettings.h"

namespace quarniva
{

namespace
{
    // The framework probes plug-ins at this rate and block size when it scans.
    constexpr double probeSampleRate = 44100.0;
    constexpr int probeBlockSize = 512;

    bool handlesMidi (const juce::AudioPluginInstance& instance)
    {
        return instance.acceptsMidi() || instance.producesMidi();
    }

    // A scan run as a thread pool job is stopped through the job's own exit flag, so that flag is
    // checked before the current thread's.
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

juce::File MidiLV2PluginFormat::getLibraryLogFile()
{
    if (auto* settings = AppSettings::getUserSettings())
        return settings->getFile().getSiblingFile ("PluginScan.log");

    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("PluginScan.log");
}

juce::StringArray MidiLV2PluginFormat::searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch,
                                                              bool recursive, bool allowAsync)
{
    // The guard is held for the whole base call, so everything the library prints during the
    // search is redirected, and nothing after it.
    const ScopedOutputToLog quiet (getLibraryLogFile());
    return juce::LV2PluginFormat::searchPathsForPlugins (directoriesToSearch, recursive, allowAsync);
}

void MidiLV2PluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                               const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> described;
    juce::LV2PluginFormat::findAllTypesForFile (described, fileOrIdentifier);

    // This becomes true only when an instance was created and handled no MIDI. A description that
    // failed to create does not set it, so such a file is not recorded as left out for lacking
    // MIDI.
    bool anyWithoutMidi = false;

    for (auto* description : described)
    {
        const auto probe = probeMidi (*description);

        // The entries are copied because `described` owns its descriptions and deletes them when
        // this method returns.
        if (probe == Probe::midi)
            results.add (new juce::PluginDescription (*description));

        anyWithoutMidi = anyWithoutMidi || probe == Probe::noMidi;
    }

    // For example, one description probing noMidi and one probing notCreated leave results empty
    // with anyWithoutMidi true, so the file is noted as left out. If either one had probed midi,
    // the flag passed would be false.
    noteExamined (fileOrIdentifier, results.isEmpty() && anyWithoutMidi);
}

MidiLV2PluginFormat::Probe MidiLV2PluginFormat::probeMidi (const juce::PluginDescription& description)
{
    auto* messageManager = juce::MessageManager::getInstance();

    if (messageManager->isThisTheMessageThread())
    {
        const juce::AudioPluginFormat& format = *this;

        // This branch runs on the message thread itself. A plug-in that needs that thread free
        // while it is created cannot be made synchronously here, so it counts as not created.
        if (format.requiresUnblockedMessageThreadDuringCreation (description))
            return Probe::notCreated;

        // An exception thrown while the plug-in is created or queried is reported as notCreated
        // rather than being passed on to the scanner.
        try
        {
            juce::String error;
            const auto instance = createInstanceFromDescription (description, probeSampleRate, probeBlockSize, error);

            if (instance == nullptr)
                return Probe::notCreated;

            return handlesMidi (*instance) ? Probe::midi : Probe::noMidi;
        }
        catch (...)
        {
            return Probe::notCreated;
        }
    }

    // The instance is created, asked and deleted on the message thread; this thread
    // only waits for the answer. The shared state outlives a wait that gives up.
    struct Answer
    {
        juce::WaitableEvent given;
        std::atomic<Probe> probe { Probe::notCreated };
    };

    // The answer is shared with the callback, so the callback can still write to it and signal
    // after this method has stopped waiting and returned.
    auto answer = std::make_shared<Answer>();

    createPluginInstanceAsync (description, probeSampleRate, probeBlockSize,
                               [answer] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&)
                               {
                                   if (instance != nullptr)
                                       answer->probe = handlesMidi (*instance) ? Probe::midi : Probe::noMidi;

                                   // The instance is released before the signal, so it is already
                                   // gone when the waiting thread reads the answer.
                                   instance.reset();
                                   answer->given.signal();
                               });

    // The wait uses 50 ms slices, so an abandoned scan stops waiting within about that time and
    // returns notCreated. The callback still completes later against the shared answer.
    while (! answer->given.wait (50))
        if (scanIsBeingAbandoned())
            return Probe::notCreated;

    // This reads the atomic value that the callback stored before signalling. It stays notCreated
    // if no instance was made.
    return answer->probe;
}

} // namespace quarniva
