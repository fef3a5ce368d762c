#include "blocks/routing/MIDIDelay.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/RoutingHelpers.h"
#include "engine/MidiBufferOps.h"

#include <cstring>

namespace quarniva
{

//==============================================================================
MIDIDelay::PendingQueue::PendingQueue (size_t capacity)
    : rings { Ring ((int) capacity, 0xffff), Ring ((int) capacity, 0xffff) }
{
}

bool MIDIDelay::PendingQueue::add (juce::int64 due, const juce::uint8* data, int numBytes, size_t keepFree) noexcept
{
    numBytes = juce::jlimit (0, 0xffff, numBytes);

    if (numBytes == 0 || recordSize (numBytes) + keepFree > getFreeBytes())
        return false;

    const Stamp stamp { due, (juce::uint16) numBytes };
    auto& ring = rings[current];

    if (count == 0 || due >= lastDue)
    {
        if (! ring.push (stamp, data))
            return false;

        lastDue = due;
    }
    else
    {
        // Goes before messages already waiting: after the last one due at or before it.
        auto& other = rings[1 - current];
        bool placed = false;

        ring.forEachReady ([&] (const Stamp& waiting, const juce::uint8* bytes)
        {
            if (! placed && waiting.due > due)
                placed = other.stage (stamp, data);

            other.stage (waiting, bytes);
        });

        if (! placed)
            other.stage (stamp, data);

        other.publish();
        current = 1 - current;
    }

    ++count;
    return true;
}

//==============================================================================
MIDIDelay::MIDIDelay (const BlockType& type)
    : InternalPlugin (type),
      pending (pendingCapacityBytes)
{
    delayParameter = addBlockParameter<juce::AudioParameterInt> ("delay", "Delay", 1, 2000, 100,
                                                                 juce::AudioParameterIntAttributes().withLabel (" ms"));
}

namespace
{
    // The room kept for note-offs: one for every note-on that may wait or sound unended.
    constexpr auto noteOffRoom = (size_t) (16 * 128 * MIDIDelay::maxStackedNotes) * (sizeof (juce::int64) + sizeof (juce::uint16) + 3);
}

void MIDIDelay::queue (const juce::MidiMessageMetadata& meta, double sampleRate, bool endsOnly) noexcept
{
    const auto due = samplesProcessed + (juce::int64) (delayParameter->get() * sampleRate / 1000.0 + meta.samplePosition);
    const auto status = meta.numBytes > 0 ? (int) meta.data[0] : 0;
    const auto isNote = meta.numBytes >= 3 && (status & 0xe0) == 0x80;

    if (! isNote)
    {
        // The pedal's messages keep their order on a channel whatever the delay
        // becomes: a shortened delay must not lift it before it went down.
        const auto movesPedal = meta.numBytes >= 3 && (status & 0xf0) == 0xb0 && (meta.data[1] == 64 || meta.data[1] == 121);
        const auto channel = (size_t) (status & 0x0f);
        const auto holdsPedal = movesPedal && meta.data[1] == 64 && meta.data[2] >= 64;

        if (endsOnly && (! movesPedal || holdsPedal || ! pedalHeld[channel]))
            return;

        auto pedalDue = due;

        if (movesPedal)
            pedalDue = juce::jmax (due, lastPedalDue[channel]);

        if (! pending.add (pedalDue, meta.data, meta.numBytes, endsOnly ? 0 : noteOffRoom))
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
        }
        else if (movesPedal)
        {
            lastPedalDue[channel] = pedalDue;
            pedalHeld[channel] = holdsPedal;
        }

        return;
    }

    const auto key = (size_t) ((status & 0x0f) * 128 + (meta.data[1] & 0x7f));
    auto& count = unended[key];
    auto& noteOnDue = lastNoteOnDue[key];
    const auto isNoteOn = (status & 0xf0) == 0x90 && meta.data[2] > 0;

    if (isNoteOn)
    {
        if (endsOnly)
            return;

        // Kept out of the note-offs' room, and only as many as that room provides for.
        if (count < maxStackedNotes && pending.add (due, meta.data, meta.numBytes, noteOffRoom))
        {
            noteOnDue = count > 0 ? juce::jmax (noteOnDue, due) : due;
            ++count;
        }
        else
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
        }
    }
    else if (count > 0)
    {
        // The room kept guarantees this one fits. A delay shortened since the note-on
        // would bring it out first: it then goes right after the note-on.
        if (pending.add (juce::jmax (due, noteOnDue), meta.data, meta.numBytes))
            --count;
    }
    else if (! endsOnly && ! pending.add (due, meta.data, meta.numBytes, noteOffRoom))
    {
        // A note-off for no note this block holds (one struck before the block was
        // wired, say) still goes through, like any other message, as room allows.
        dropped.fetch_add (1, std::memory_order_relaxed);
    }
}

void MIDIDelay::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);
    const auto sampleRate = getSampleRate();

    const auto& input = *inBuffers.getUnchecked (0);

    routing::forEachEvent (input, [&] (const juce::MidiMessageMetadata& meta) { queue (meta, sampleRate, false); });

    auto& delayed = *midi[delayOutput];

    pending.takeDue (samplesProcessed + numSamples, [&] (juce::int64 due, const juce::uint8* data, int numBytes)
    {
        // What does not fit the output's room waits for the next buffer, in order.
        if (! MidiBufferOps::hasRoomFor (delayed, numBytes))
            return false;

        delayed.addEvent (data, numBytes, (int) juce::jmax ((juce::int64) 0, due - samplesProcessed));
        return true;
    });

    samplesProcessed += numSamples;

    midi[thruOutput]->addEvents (input, 0, numSamples, 0);

    endProcessing (midi, numSamples);
}

void MIDIDelay::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    InternalPlugin::prepareToPlay (sampleRate, maximumBlockSize);
    pending.clear();
    samplesProcessed = 0;
    unended.fill (0);
    lastNoteOnDue.fill (0);
    lastPedalDue.fill (0);
    pedalHeld.fill (false);
}

void MIDIDelay::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    // Nothing leaves and the clock stands still, but the ends of what waits here are kept:
    // a note-on queued before the switch would otherwise sound on after it.
    InternalPlugin::processBlockBypassed (audio, midi);
    const auto sampleRate = getSampleRate();

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta) { queue (meta, sampleRate, true); });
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
