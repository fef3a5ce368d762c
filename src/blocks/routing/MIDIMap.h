#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/LiveObject.h"

#include <array>
#include <atomic>
#include <map>
#include <vector>

namespace quarniva
{

/**
    "MIDI Map": rewrites control changes through a list of mappings. A control change
    whose controller is a mapping's source leaves as a control change on the mapping's
    destination controller, same channel and value, once per matching mapping in list
    order; everything else is removed. Named copies of the list are kept in a preset table
    that lives as long as the block (it is not saved).

    The list is edited on the message thread; every edit installs a fresh copy for the
    audio thread (LiveObject), so processing never walks a list while it changes. A
    restore replaces the list. Out-of-range numbers in a restored state are made harmless:
    a destination outside 0 to 128 is "filtered", a source outside -1 to 127 matches
    nothing.

    The list holds at most maxMappings entries: a restored state with more is refused
    whole (the block keeps its list and getStateProblem says why), and edits stop adding
    at the limit. Processing looks a controller's destinations up directly, so the work
    per message is what that controller produces; what does not fit the output buffer's
    room is dropped and counted (getDroppedMessages).

    Threads: processBlock on the audio thread (no lock, no allocation); everything else
    on the message thread.
*/
class MIDIMap : public InternalPlugin
{
public:
    /** One mapping. source: controller 0 to 127, or -1 for none chosen (matches nothing).
        dest: 0 for "filtered" (produces nothing), else the controller number plus 1. */
    struct MappingTuple
    {
        juce::int32 source = -1;
        juce::int32 dest = 0;

        bool operator== (const MappingTuple& other) const noexcept { return source == other.source && dest == other.dest; }
        bool operator!= (const MappingTuple& other) const noexcept { return ! operator== (other); }
    };

    using MappingsModel = std::vector<MappingTuple>;

    /** The longest list the block holds, from an edit or from a document. */
    static constexpr int maxMappings = 512;

    /** The preset table: name to a copy of a mapping list, names in sorted order. */
    using PresetsModel = std::map<juce::String, MappingsModel>;

    explicit MIDIMap (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    class MIDIMapEditor;
    class MappingListBoxModel;

    //==============================================================================
    /** The current list, as the editor edits it. */
    const MappingsModel& getMappings() const noexcept { return mappings; }

    /** Replaces the whole list (out-of-range numbers made harmless as in a restore). */
    void setMappings (MappingsModel newMappings);

    /** Appends the entry (no source, filtered). */
    void addMapping();

    /** Sets a row's entry; a row equal to the list's length appends. Other rows are ignored. */
    void setMapping (int row, MappingTuple mapping);

    /** Removes a row's entry, shifting the later ones up. Rows outside the list are ignored. */
    void removeMapping (int row);

    //==============================================================================
    /** Keeps a copy of the current list under presetName, replacing one of that name. False for
        an empty name. */
    bool savePreset (const juce::String& presetName);

    /** Makes the copy named presetName the current list. False when there is none. */
    bool loadPreset (const juce::String& presetName);

    /** Removes the copy named presetName. False when there is none. */
    bool deletePreset (const juce::String& presetName);

    /** The names of the preset table, in its order. */
    juce::StringArray getPresetNames() const;

    /** A tuple with its numbers made harmless: see the class comment. */
    static MappingTuple sanitised (MappingTuple mapping) noexcept;

    /** Messages left out because the output buffer had no room for them. */
    juce::uint32 getDroppedMessages() const noexcept { return droppedMessages.load(); }

private:
    /** The list as processing reads it: each source's destination bytes, in list order. */
    struct Routes
    {
        std::array<juce::uint16, 129> start {};
        std::vector<juce::uint8> destinations;
    };

    void publish();

    PresetsModel presets;
    MappingsModel mappings;
    LiveObject<Routes> liveRoutes;
    std::atomic<juce::uint32> droppedMessages { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIMap)
};

} // namespace quarniva
