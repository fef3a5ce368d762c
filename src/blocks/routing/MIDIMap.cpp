/*
 * Rewrites control changes through a list of source-to-destination controller mappings, keeps
 * named copies of that list, and saves and restores it as XML. Every edit passes through
 * sanitised() and then publish(), which rebuilds a per-controller table of destination bytes and
 * installs it in liveRoutes. processBlock reads only that installed table and never the mappings
 * vector itself. State is written under a tag built from the block's name, with one CurrentPreset
 * child holding a Mapping element per entry.
 */
#include "blocks/routing/MIDIMap.h"

#include "blocks/routing/MIDIMapEditor.h"
#include "engine/MidiBufferOps.h"

namespace quarniva
{

namespace
{
    constexpr const char* customTagPrefix = "CUSTOMPLUGINSETTINGS";
    constexpr const char* currentPresetTag = "CurrentPreset";
    constexpr const char* mappingTag = "Mapping";
    constexpr const char* sourceAttribute = "sourceC";
    constexpr const char* destAttribute = "destC";

    /** An integer attribute, 0 when absent. Read as a double and range-checked, so that
        any number of digits converts without overflow; beyond the block's range it stays
        beyond it, for sanitised() to neutralise. */
    juce::int32 readNumber (const juce::XmlElement& xml, const char* attribute)
    {
        // NaN fails both comparisons and comes out as -1000000. A saved 300 passes through as 300,
        // and a source of 300 is then set to -1 by sanitised().
        const auto value = xml.getDoubleAttribute (attribute, 0.0);

        if (! (value > -1.0e6 && value < 1.0e6))
            return value > 0.0 ? 1000000 : -1000000;

        return (juce::int32) value;
    }
}

MIDIMap::MIDIMap (const BlockType& type)
    : InternalPlugin (type)
{
    publish();
}

//==============================================================================
void MIDIMap::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    const LiveObject<Routes>::Reader reader (liveRoutes);

    // A missing or empty table adds no events to the output.
    if (const auto* routes = reader.get(); routes != nullptr && ! routes->destinations.empty())
    {
        auto& out = *midi[0];

        for (const auto meta : *inBuffers.getUnchecked (0))
        {
            // Only control changes of at least three bytes are looked at; no other message is
            // copied.
            if (meta.numBytes < 3 || (meta.data[0] & 0xf0) != 0xb0)
                continue;

            const auto controller = (size_t) (meta.data[1] & 0x7f);

            // Controller c's destinations run from destinations[start[c]] up to, but not
            // including, destinations[start[c + 1]].
            for (auto i = routes->start[controller]; i < routes->start[controller + 1]; ++i)
            {
                // Within the room the buffer already has: growing it would allocate.
                if (! MidiBufferOps::hasRoomFor (out, 3))
                {
                    droppedMessages.fetch_add (1, std::memory_order_relaxed);
                    // Continues rather than stopping, so every further destination that does not
                    // fit is counted too.
                    continue;
                }

                // The status byte is kept, so the channel stays the same; the value is masked to
                // seven bits.
                const juce::uint8 bytes[] { meta.data[0], routes->destinations[i], (juce::uint8) (meta.data[2] & 0x7f) };
                out.addEvent (bytes, 3, meta.samplePosition);
            }
        }
    }

    endProcessing (midi, numSamples);
}

//==============================================================================
MIDIMap::MappingTuple MIDIMap::sanitised (MappingTuple mapping) noexcept
{
    if (mapping.source < -1 || mapping.source > 127)
        mapping.source = -1;

    if (mapping.dest < 0 || mapping.dest > 128)
        mapping.dest = 0;

    return mapping;
}

void MIDIMap::publish()
{
    // Sources -1 ("none") and filtered destinations produce nothing and are left out; the
    // bytes kept are the destination controllers, below 128 by sanitised().
    auto routes = std::make_unique<Routes>();

    for (int source = 0; source < 128; ++source)
    {
        // Example: the list {7,11}, {1,1}, {7,0}, {7,8} gives destinations [0, 10, 7], start[1] =
        // 0, start[2] through start[7] = 1 and start[8] = 3, so controller 7 leaves as 10 then 7.
        // There are at most maxMappings bytes, so the uint16 offsets cannot overflow.
        routes->start[(size_t) source] = (juce::uint16) routes->destinations.size();

        for (const auto& m : mappings)
            if (m.source == source && m.dest > 0 && m.dest <= 128)
                routes->destinations.push_back ((juce::uint8) (m.dest - 1));
    }

    // The end marker for controller 127's range.
    routes->start[128] = (juce::uint16) routes->destinations.size();
    liveRoutes.install (std::move (routes));
}

void MIDIMap::setMappings (MappingsModel newMappings)
{
    // Entries beyond maxMappings are cut off here; setStateInformation refuses such lists before
    // getting this far.
    if ((int) newMappings.size() > maxMappings)
        newMappings.resize ((size_t) maxMappings);

    for (auto& m : newMappings)
        m = sanitised (m);

    mappings = std::move (newMappings);
    publish();
}

void MIDIMap::addMapping()
{
    if ((int) mappings.size() >= maxMappings)
        return;

    mappings.push_back ({});
    publish();
}

void MIDIMap::setMapping (int row, MappingTuple mapping)
{
    // A row equal to the length appends, but only while the list is below maxMappings.
    if (row < 0 || row > (int) mappings.size() || row >= maxMappings)
        return;

    if (row == (int) mappings.size())
        mappings.push_back (sanitised (mapping));
    else
        mappings[(size_t) row] = sanitised (mapping);

    publish();
}

void MIDIMap::removeMapping (int row)
{
    if (row < 0 || row >= (int) mappings.size())
        return;

    mappings.erase (mappings.begin() + row);
    publish();
}

//==============================================================================
bool MIDIMap::savePreset (const juce::String& presetName)
{
    if (presetName.isEmpty())
        return false;

    // An existing preset of this name is overwritten.
    presets[presetName] = mappings;
    return true;
}

bool MIDIMap::loadPreset (const juce::String& presetName)
{
    const auto found = presets.find (presetName);

    if (found == presets.end())
        return false;

    // Goes through setMappings, so the copy is sanitised and published like any new list.
    setMappings (found->second);
    return true;
}

bool MIDIMap::deletePreset (const juce::String& presetName)
{
    return presets.erase (presetName) > 0;
}

juce::StringArray MIDIMap::getPresetNames() const
{
    juce::StringArray names;

    for (const auto& entry : presets)
        if (entry.first.isNotEmpty())
            names.add (entry.first);

    return names;
}

//==============================================================================
void MIDIMap::getStateInformation (juce::MemoryBlock& destData)
{
    // The tag joins the prefix and the block's name without spaces; setStateInformation compares
    // against it ignoring case.
    juce::XmlElement xml (customTagPrefix + name.removeCharacters (" "));
    auto* current = xml.createNewChildElement (currentPresetTag);

    for (const auto& m : mappings)
    {
        auto* entry = current->createNewChildElement (mappingTag);
        entry->setAttribute (sourceAttribute, (int) m.source);
        entry->setAttribute (destAttribute, (int) m.dest);
    }

    copyXmlToBinary (xml, destData);
}

void MIDIMap::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // A tag that does not match leaves the current list and the state problem untouched.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (customTagPrefix + name.removeCharacters (" ")))
        return;

    const auto* current = xml->getChildByName (currentPresetTag);

    if (current == nullptr)
        return;

    // A longer list than the block holds is refused whole: cut short, it would map
    // differently from what was saved without anyone noticing.
    if (current->getNumChildElements() > maxMappings)
    {
        setStateProblem (name + ": " + TRANS ("the saved list has more than") + " " + juce::String (maxMappings)
                         + " " + TRANS ("mappings and was not loaded"));
        return;
    }

    // Clears any problem reported by an earlier refused restore once this list is accepted.
    setStateProblem ({});

    // The state is the whole list: restoring into a live block (a preset recalled, a
    // document reloaded) replaces its list rather than adding to it.
    MappingsModel restored;

    for (const auto* entry : current->getChildIterator())
        restored.push_back ({ readNumber (*entry, sourceAttribute), readNumber (*entry, destAttribute) });

    setMappings (std::move (restored));

    // An open editor is told to redisplay the replaced list.
    if (auto* editor = dynamic_cast<MIDIMapEditor*> (getActiveEditor()))
        editor->showMappings();
}

juce::AudioProcessorEditor* MIDIMap::createEditor()
{
    return new MIDIMapEditor (*this);
}

} // namespace quarniva
