#include "blocks/routing/MIDIDelay.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/RoutingHelpers.h"

#include <cstring>

namespace quarniva
{

//==============================================================================
MIDIDelay::PendingQueue::PendingQueue (size_t bytesToReserve)
{
    bytes.reserve (bytesToReserve);
}

juce::int64 MIDIDelay::PendingQueue::dueAt (size_t pos) const noexcept
{
    juce::int64 due;
    std::memcpy (&due, bytes.data() + pos, sizeof (due));
    return due;
}

size_t MIDIDelay::PendingQueue::sizeAt (size_t pos) const noexcept
{
    juce::uint16 numBytes;
    std::memcpy (&numBytes, bytes.data() + pos + sizeof (juce::int64), sizeof (numBytes));
    return numBytes;
}

void MIDIDelay::PendingQueue::add (juce::int64 due, const juce::uint8* data, int numBytes)
{
    numBytes = juce::jlimit (0, 0xffff, numBytes);

    if (numBytes == 0)
        return;

    const auto oldSize = bytes.size();
    const auto recordSize = headerSize + (size_t) numBytes;

    // Messages mostly arrive in due order; only after the delay was shortened does one
    // have to go before others.
    auto pos = oldSize;

    if (count > 0 && dueAt (lastRecord) > due)
    {
        pos = 0;

        while (pos < oldSize && dueAt (pos) <= due)
            pos += headerSize + sizeAt (pos);
    }

    bytes.resize (oldSize + recordSize);
    auto* base = bytes.data();
    std::memmove (base + pos + recordSize, base + pos, oldSize - pos);

    const auto size16 = (juce::uint16) numBytes;
    std::memcpy (base + pos, &due, sizeof (due));
    std::memcpy (base + pos + sizeof (due), &size16, sizeof (size16));
    std::memcpy (base + pos + headerSize, data, (size_t) numBytes);

    lastRecord = pos == oldSize ? pos : lastRecord + recordSize;
    ++count;
}

void MIDIDelay::PendingQueue::removeFront (size_t numBytesToRemove) noexcept
{
    if (numBytesToRemove == 0)
        return;

    const auto remaining = bytes.size() - numBytesToRemove;
    std::memmove (bytes.data(), bytes.data() + numBytesToRemove, remaining);
    bytes.resize (remaining); // shrinking a vector keeps its storage
    lastRecord = count > 0 ? lastRecord - numBytesToRemove : 0;
}

//==============================================================================
MIDIDelay::MIDIDelay (const BlockType& type)
    : InternalPlugin (type),
      pending (pendingReserveBytes)
{
    delayParameter = addBlockParameter<juce::AudioParameterInt> ("delay", "Delay", 1, 2000, 100,
                                                                 juce::AudioParameterIntAttributes().withLabel (" ms"));
}

void MIDIDelay::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();
    const auto sampleRate = getSampleRate();

    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    const auto& input = *inBuffers.getUnchecked (0);

    routing::forEachEvent (input, [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto offset = (juce::int64) (delayParameter->get() * sampleRate / 1000.0 + meta.samplePosition);
        pending.add (samplesProcessed + offset, meta.data, meta.numBytes);
    });

    pending.takeDue (samplesProcessed + numSamples, [&] (juce::int64 due, const juce::uint8* data, int numBytes)
    {
        midi[delayOutput]->addEvent (data, numBytes, (int) (due - samplesProcessed));
    });

    samplesProcessed += numSamples;

    midi[thruOutput]->addEvents (input, 0, numSamples, 0);

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
class MIDIDelay::MIDIDelayEditor : public InternalPluginEditor
{
public:
    explicit MIDIDelayEditor (MIDIDelay& block)
        : InternalPluginEditor (block)
    {
        delay.setSliderStyle (juce::Slider::LinearHorizontal);
        delay.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
        delay.setRange (1.0, 2000.0, 1.0);
        delay.setSkewFactorFromMidPoint (200.0);
        delay.setTextValueSuffix (" ms");
        bindings.bind (delay, block.getDelayParameter());
        addAndMakeVisible (delay);

        label.attachToComponent (&delay, true);
        addAndMakeVisible (label);

        setResizeLimits (400, 50, 400, 50);
        setSize (400, 50);
    }

    void resized() override
    {
        delay.setBounds (80, 20, getWidth() - 90, 20);
    }

private:
    juce::Slider delay;
    juce::Label label { "delayLabel", "Delay time" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIDelayEditor)
};

juce::AudioProcessorEditor* MIDIDelay::createEditor()
{
    return new MIDIDelayEditor (*this);
}

} // namespace quarniva
