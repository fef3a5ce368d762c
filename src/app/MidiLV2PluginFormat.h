#pragma once

#include "app/MidiOnlyPluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/** The framework's LV2 format, admitting only plug-ins that accept or produce MIDI.

    Scanning an identifier takes the framework's description, then creates an instance
    and reports the description only if the instance accepts MIDI or produces MIDI. A
    plug-in that cannot be created yields nothing. The instance is always deleted, on
    the message thread where it was created. Loading is the framework's. A plug-in whose
    instance handles no MIDI is remembered as left out for that reason
    (MidiOnlyPluginFormat).

    Scanning runs on whatever thread the scanner uses. Off the message thread, the
    instance is created on the message thread while the scanner waits; a scan that is
    being abandoned stops waiting, so cancelling never hangs on a busy message thread. */
class MidiLV2PluginFormat : public juce::LV2PluginFormat,
                            public MidiOnlyPluginFormat
{
public:
    MidiLV2PluginFormat();
    ~MidiLV2PluginFormat() override;

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;

    /** The framework's search, which has the LV2 library read every bundle again: what
        the library says about them (warnings by the hundred) goes to the scan log, not
        to the terminal. */
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch, bool recursive,
                                             bool allowAsync = false) override;

    /** Where the LV2 library's messages go: "PluginScan.log" beside the settings file
        (in the temporary folder without settings). */
    static juce::File getLibraryLogFile();

private:
    enum class Probe { midi, noMidi, notCreated };
    Probe probeMidi (const juce::PluginDescription&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLV2PluginFormat)
};

} // namespace quarniva
