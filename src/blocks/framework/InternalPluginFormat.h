#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    The block catalogue: a plug-in format named "Internal" that lists every internal block
    type and the offered MIDI devices as descriptions, and creates blocks and device nodes
    from them.

    The block types come from BlockRegistry (BlockRegistry.h says how to add one). A type
    whose block is not built yet is still listed, but creating it fails with
    "Invalid internal filter name"; the catalogue never hands out a stand-in.

    The device arrays start empty; the application fills them with one description per
    offered MIDI device (category "MIDI Input" or "MIDI Output").

    Threads: everything here runs on the message thread. Creation is synchronous: the
    callback has been called when createPluginInstance returns.
*/
class InternalPluginFormat : public juce::AudioPluginFormat
{
public:
    InternalPluginFormat() = default;

    //==============================================================================
    juce::String getName() const override { return "Internal"; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override { return identifier; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    //==============================================================================
    /** Appends the input devices, the output devices, then the 28 block types in table order. */
    void getAllTypes (juce::OwnedArray<juce::PluginDescription>& results);

    /** A new block (or, for the categories "MIDI Input" and "MIDI Output", a device node for
        the device called name), reporting the given rate and block size; null when the name
        is no block type or its block is not built yet. Names are compared exactly. */
    static std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::String& name,
                                                                      const juce::String& category,
                                                                      double sampleRate, int blockSize);

    /** The one-line help of a type: the category for devices, the table's text for blocks,
        the name itself for anything else. */
    static juce::String getHelp (const juce::String& name, const juce::String& category);

    /** Paints one row of the block list: the current colour as background, the name in
        upper case, and the type's icon at the left. */
    static void paint (juce::Graphics& g, const juce::String& name,
                       juce::Rectangle<int> bounds, const juce::String& category);

    static constexpr const char* creationError = "Invalid internal filter name";

    juce::OwnedArray<juce::PluginDescription> midiInputDescriptions;
    juce::OwnedArray<juce::PluginDescription> midiOutputDescriptions;

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginFormat)
};

} // namespace quarniva
