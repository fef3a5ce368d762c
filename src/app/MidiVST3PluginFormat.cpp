#include "app/MidiVST3PluginFormat.h"

#include "app/VST3ModuleExaminer.h"

namespace quarniva
{

MidiVST3PluginFormat::MidiVST3PluginFormat() = default;
MidiVST3PluginFormat::~MidiVST3PluginFormat() = default;

void MidiVST3PluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                                const juce::String& fileOrIdentifier)
{
    if (! fileMightContainThisPluginType (fileOrIdentifier))
    {
        noteExamined (fileOrIdentifier, false);
        return;
    }

    const auto outcome = VST3ModuleExaminer::examine (fileOrIdentifier);
    noteExamined (fileOrIdentifier, outcome.midiClassNames.isEmpty()
                                        && outcome.result.getErrorMessage() == VST3ModuleExaminer::notMidiMessage);

    if (outcome.midiClassNames.isEmpty())
        return;

    // The framework describes every class of the module; keep the admitted ones, in
    // its order. Its names are the same trimmed class names, unique in the module.
    juce::OwnedArray<juce::PluginDescription> described;
    juce::VST3PluginFormat::findAllTypesForFile (described, fileOrIdentifier);

    for (auto* description : described)
        if (outcome.midiClassNames.contains (description->name))
            results.add (new juce::PluginDescription (*description));
}

void MidiVST3PluginFormat::createPluginInstance (const juce::PluginDescription& description,
                                                 double initialSampleRate, int initialBufferSize,
                                                 PluginCreationCallback callback)
{
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    const auto admitted = fileMightContainThisPluginType (description.fileOrIdentifier)
                            && VST3ModuleExaminer::examine (description.fileOrIdentifier, description.name)
                                   .midiClassNames.contains (description.name);

    if (admitted)
    {
        // Called on the message thread, so the framework creates the instance at once.
        instance = frameworkFormat.createInstanceFromDescription (description, initialSampleRate,
                                                                  initialBufferSize, error);
    }
    else
    {
        // A description the framework cannot load makes it give its own failure message.
        auto unloadable = description;
        unloadable.fileOrIdentifier = {};
        instance = frameworkFormat.createInstanceFromDescription (unloadable, initialSampleRate,
                                                                  initialBufferSize, error);
        jassert (instance == nullptr);
        instance.reset();
    }

    callback (std::move (instance), error);
}

} // namespace quarniva
