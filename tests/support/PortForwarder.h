#pragma once

#include "engine/MultiPortMidiProcessor.h"
#include "support/TestProcessorBase.h"

namespace quarniva::test
{

/**
    A multi-port node of the engine's own kind, without the block framework: every input
    port's events go on at the output port of the same number, or are dropped when there
    is no such output. Bypassed, it emits nothing. Subclasses give it a role by overriding
    the multi-port processBlock. Audio thread: processBlock; the rest on the message thread.
*/
class PortForwarder : public TestProcessorBase,
                      public MultiPortMidiProcessor
{
public:
    PortForwarder (int ins, int outs) : TestProcessorBase (BusesProperties()), numIns (ins), numOuts (outs) {}

    int getNumMidiIns() const override { return numIns; }
    int getNumMidiOuts() const override { return numOuts; }

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // The graph hands a multi-port processor all its port buffers at once instead.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer** midi) override
    {
        for (int i = numOuts; i < numIns; ++i)
            midi[i]->clear();
    }

    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer** midi) override
    {
        for (int i = 0; i < juce::jmax (numIns, numOuts); ++i)
            midi[i]->clear();
    }

private:
    const int numIns, numOuts;
};

} // namespace quarniva::test
