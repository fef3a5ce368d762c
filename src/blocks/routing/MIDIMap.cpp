#include "blocks/routing/MIDIMap.h"

#include "blocks/routing/MIDIMapEditor.h"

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

    const LiveObject<MappingsModel>::Reader reader (liveMappings);

    if (const auto* list = reader.get(); list != nullptr && ! list->empty())
    {
        auto& out = *midi[0];

        for (const auto meta : *inBuffers.getUnchecked (0))
        {
            if (meta.numBytes < 3 || (meta.data[0] & 0xf0) != 0xb0)
                continue;

            const auto controller = (int) meta.data[1];

            for (const auto& mapping : *list)
            {
                // The installed list is sanitised; checked again so that no number can
                // ever put a byte of 128 or more into a data position.
                if (mapping.source == controller && mapping.dest > 0 && mapping.dest <= 128)
                {
                    const juce::uint8 bytes[] { meta.data[0], (juce::uint8) (mapping.dest - 1), (juce::uint8) (meta.data[2] & 0x7f) };
                    out.addEvent (bytes, 3, meta.samplePosition);
                }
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
    liveMappings.install (std::make_unique<MappingsModel> (mappings));
}

void MIDIMap::setMappings (MappingsModel newMappings)
{
    for (auto& m : newMappings)
        m = sanitised (m);

    mappings = std::move (newMappings);
    publish();
}

void MIDIMap::addMapping()
{
    mappings.push_back ({});
    publish();
}

void MIDIMap::setMapping (int row, MappingTuple mapping)
{
    if (row < 0 || row > (int) mappings.size())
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

    presets[presetName] = mappings;
    return true;
}

bool MIDIMap::loadPreset (const juce::String& presetName)
{
    const auto found = presets.find (presetName);

    if (found == presets.end())
        return false;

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

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (customTagPrefix + name.removeCharacters (" ")))
        return;

    const auto* current = xml->getChildByName (currentPresetTag);

    if (current == nullptr)
        return;

    // The state is the whole list: restoring into a live block (a preset recalled, a
    // document reloaded) replaces its list rather than adding to it.
    MappingsModel restored;

    for (const auto* entry : current->getChildIterator())
        restored.push_back ({ readNumber (*entry, sourceAttribute), readNumber (*entry, destAttribute) });

    setMappings (std::move (restored));

    if (auto* editor = dynamic_cast<MIDIMapEditor*> (getActiveEditor()))
        editor->showMappings();
}

juce::AudioProcessorEditor* MIDIMap::createEditor()
{
    return new MIDIMapEditor (*this);
}

} // namespace quarniva
