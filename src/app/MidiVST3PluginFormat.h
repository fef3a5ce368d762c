#pragma once

#include "app/MidiOnlyPluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/** The framework's VST3 format, admitting only the classes that take part in MIDI.

    Scanning a module reports, in factory order, the classes whose components have an
    event bus that is active by default, up to the first audio module class without
    one: that class and every later one are left out (VST3ModuleExaminer). Loading
    walks the module the same way, so only a class that scanning could report can be
    loaded; any other fails with the framework's own load-failure message. Everything
    else, including the descriptions themselves, is the framework's. A module whose walk
    ended without any class that takes part in MIDI is remembered as left out for that
    reason (MidiOnlyPluginFormat).

    Scanning runs on whatever thread the scanner uses; loading on the message thread
    (the framework's rule for createPluginInstance). */
class MidiVST3PluginFormat : public juce::VST3PluginFormat,
                             public MidiOnlyPluginFormat
{
public:
    MidiVST3PluginFormat();
    ~MidiVST3PluginFormat() override;

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback) override;

    // The framework's VST3PluginFormat keeps its loader private: a plain instance of it
    // loads what the rule admits.
    juce::VST3PluginFormat frameworkFormat;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiVST3PluginFormat)
};

} // namespace quarniva
