#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Filter": lets through the messages whose channel and data bytes lie inside three
    ranges and sorts them by type onto eight typed outputs; output 8 carries everything
    that passes.

    Outputs: 0 note-on, 1 note-off (and note-on with velocity 0), 2 channel pressure,
    3 polyphonic key pressure, 4 control change, 5 program change, 6 pitch bend,
    7 system exclusive, 8 thru. Messages without a channel (status 0xF0 and above) are not
    held to the channel range: the range can only name channels 1 to 16, and the SysEx and
    thru outputs are there to carry such messages. The data ranges test the data bytes of
    every message that has them; a system exclusive message's closing 0xF7 is not a data
    byte and is not tested.

    processBlock runs on the audio thread and reads the parameters without a lock.
*/
class MIDITypeFilter : public InternalPlugin
{
public:
    explicit MIDITypeFilter (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor; its controls follow the parameters by polling. Message thread. */
    class MIDITypeFilterEditor;

    /** The output index of a message: 0 to 7 for the typed outputs, 8 for anything else. */
    static int getTypeIndex (const juce::uint8* data, int numBytes) noexcept;

    juce::AudioParameterInt& getChannelRangeMin() const { return *channelRangeMin; }
    juce::AudioParameterInt& getChannelRangeMax() const { return *channelRangeMax; }
    juce::AudioParameterInt& getData1RangeMin() const   { return *data1RangeMin; }
    juce::AudioParameterInt& getData1RangeMax() const   { return *data1RangeMax; }
    juce::AudioParameterInt& getData2RangeMin() const   { return *data2RangeMin; }
    juce::AudioParameterInt& getData2RangeMax() const   { return *data2RangeMax; }

    static constexpr int thruOutput = 8;

private:
    bool passes (const juce::uint8* data, int numBytes) const noexcept;

    juce::AudioParameterInt* channelRangeMin = nullptr;
    juce::AudioParameterInt* channelRangeMax = nullptr;
    juce::AudioParameterInt* data1RangeMin = nullptr;
    juce::AudioParameterInt* data1RangeMax = nullptr;
    juce::AudioParameterInt* data2RangeMin = nullptr;
    juce::AudioParameterInt* data2RangeMax = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDITypeFilter)
};

} // namespace quarniva
