#pragma once

#include "support/TestProcessorBase.h"

namespace quarniva::test
{

/** A processor that is not an internal block, like an external plug-in: one MIDI port
    each way (when it accepts/produces MIDI), some audio channels. It leaves the MIDI
    buffer as it is (pass-through) and adds what a test queued. */
class PlainProcessor : public TestProcessorBase
{
public:
    PlainProcessor (bool acceptsMidiToUse, bool producesMidiToUse, int numAudioIns = 2, int numAudioOuts = 2)
        : TestProcessorBase (makeBuses (numAudioIns, numAudioOuts)),
          accepts (acceptsMidiToUse), produces (producesMidiToUse)
    {
        pending.ensureSize (1024);
    }

    void queue (const juce::MidiMessage& m, int samplePosition) { pending.addEvent (m, samplePosition); }

    int blocksProcessed = 0;

    const juce::String getName() const override { return "Plain"; }
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        ++blocksProcessed;

        if (produces)
        {
            midi.addEvents (pending, 0, -1, 0);
            pending.clear();
        }
    }
    bool acceptsMidi() const override { return accepts; }
    bool producesMidi() const override { return produces; }

private:
    static BusesProperties makeBuses (int ins, int outs)
    {
        BusesProperties buses;
        if (ins > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (ins), true);
        if (outs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::canonicalChannelSet (outs), true);
        return buses;
    }

    const bool accepts, produces;
    juce::MidiBuffer pending;
};

} // namespace quarniva::test
