#pragma once

#include "blocks/framework/BlockRegistry.h"

namespace quarniva
{

/**
    "MIDI Random Generator": emits sets of random channel messages, one on each of its
    nine output ports: the eight typed ports of TypedOutputPorts, then one of a random
    channel type. A set goes out for every message reaching the input (trigger mode) or,
    in interval mode, at random moments, on average "probability" times a second and at
    most once a buffer. Each message lies at a random position of the buffer, never on its
    last sample. Channel and data bytes are random or fixed by the parameters (or taken
    from the trigger in trigger mode).

    Every data byte is held within 0 to 127. A system-message trigger gives port 8 ("Same
    as input trigger") nothing, as it has no channel type to copy, and counts as channel 1.
    Before the block has a sample rate, interval mode emits nothing.

    The block has no editor of its own: the generic parameter editor shows its parameters.

    Threads: processBlock on the audio thread (allocates nothing, takes no lock); the
    parameters change on the message thread and are read once per use without a lock;
    setSeed on the message thread while the block is not processing.
*/
class MIDIRandomGenerator : public InternalPlugin
{
public:
    explicit MIDIRandomGenerator (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    /** An editor of its own: the generic one cut the parameters' names short. */
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    class MIDIRandomGeneratorEditor;

    /** The port of a random channel type, after the eight typed ports. */
    static constexpr int randomTypePort = 8;

    struct Values
    {
        int channel = 0;            // 0 to 15
        juce::uint8 data1 = 0, data2 = 0;
    };

    /** Emits one set into the output buffers; trigger (its bytes and size) may be null.
        numSamples is the buffer's length. Audio thread. */
    void sendMessage (juce::MidiBuffer** midi, const juce::uint8* trigger, int triggerSize, int numSamples) noexcept;

    /** Chooses one message's channel and data bytes. Audio thread. */
    Values pickRandomData (const juce::uint8* trigger, int triggerSize) noexcept;

    /** Starts the generator's sequence again from seed, for repeatable runs. */
    void setSeed (juce::int64 seed) { random.setSeed (seed); }

    juce::AudioParameterBool& getUseInputAsClockParameter() const { return *useInputAsClock; }
    juce::AudioParameterFloat& getProbabilityParameter() const    { return *probability; }
    juce::AudioParameterBool& getChannelRandomParameter() const   { return *isChanRand; }
    juce::AudioParameterInt& getChannelParameter() const          { return *chanNum; }
    juce::AudioParameterBool& getData1RandomParameter() const     { return *isData1Rand; }
    juce::AudioParameterInt& getData1Parameter() const            { return *data1Num; }
    juce::AudioParameterBool& getData2RandomParameter() const     { return *isData2Rand; }
    juce::AudioParameterInt& getData2Parameter() const            { return *data2Num; }

private:
    /** A whole number from 0 to n - 1; 0, without a draw, when n is 0 or less. */
    int drawBelow (int n) noexcept { return n > 0 ? random.nextInt (n) : 0; }

    juce::Random random;

    juce::AudioParameterBool* useInputAsClock = nullptr;
    juce::AudioParameterFloat* probability = nullptr;
    juce::AudioParameterBool* isChanRand = nullptr;
    juce::AudioParameterInt* chanNum = nullptr;
    juce::AudioParameterBool* isData1Rand = nullptr;
    juce::AudioParameterInt* data1Num = nullptr;
    juce::AudioParameterBool* isData2Rand = nullptr;
    juce::AudioParameterInt* data2Num = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIRandomGenerator)
};

} // namespace quarniva
