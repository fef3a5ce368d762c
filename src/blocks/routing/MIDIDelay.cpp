#include "blocks/routing/MIDIDelay.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/RoutingHelpers.h"
#include "engine/MidiBufferOps.h"

#include <algorithm>
#include <cstring>

namespace quarniva
{

//==============================================================================
MIDIDelay::PendingQueue::PendingQueue (size_t capacity)
    : ring (juce::jmax (headerSize + 1, capacity)),
      wrappedCopy (0xffff) // the longest message a record holds
{
}

void MIDIDelay::PendingQueue::read (size_t position, void* dest, size_t numBytes) const noexcept
{
    position = wrap (position);
    const auto first = juce::jmin (numBytes, ring.size() - position);
    std::memcpy (dest, ring.data() + position, first);
    std::memcpy (static_cast<juce::uint8*> (dest) + first, ring.data(), numBytes - first);
}

void MIDIDelay::PendingQueue::write (size_t position, const void* source, size_t numBytes) noexcept
{
    position = wrap (position);
    const auto first = juce::jmin (numBytes, ring.size() - position);
    std::memcpy (ring.data() + position, source, first);
    std::memcpy (ring.data(), static_cast<const juce::uint8*> (source) + first, numBytes - first);
}

MIDIDelay::PendingQueue::Header MIDIDelay::PendingQueue::readHeader (size_t position) const noexcept
{
    juce::uint8 bytes[headerSize];
    read (position, bytes, headerSize);

    juce::int64 due;
    juce::uint16 numBytes;
    std::memcpy (&due, bytes, sizeof (due));
    std::memcpy (&numBytes, bytes + sizeof (due), sizeof (numBytes));
    return { due, numBytes };
}

const juce::uint8* MIDIDelay::PendingQueue::contiguousData (size_t position, size_t numBytes) noexcept
{
    position = wrap (position);

    if (position + numBytes <= ring.size())
        return ring.data() + position;

    // A message across the ring's end is handed out from a copy.
    read (position, wrappedCopy.data(), juce::jmin (numBytes, wrappedCopy.size()));
    return wrappedCopy.data();
}

void MIDIDelay::PendingQueue::straighten() noexcept
{
    std::rotate (ring.begin(), ring.begin() + (std::ptrdiff_t) head, ring.end());
    head = 0;
}

bool MIDIDelay::PendingQueue::add (juce::int64 due, const juce::uint8* data, int numBytes, size_t keepFree) noexcept
{
    numBytes = juce::jlimit (0, 0xffff, numBytes);

    if (numBytes == 0)
        return false;

    const auto recordSize = headerSize + (size_t) numBytes;

    if (used + recordSize + keepFree > ring.size())
        return false;

    juce::uint8 header[headerSize];
    const auto size16 = (juce::uint16) numBytes;
    std::memcpy (header, &due, sizeof (due));
    std::memcpy (header + sizeof (due), &size16, sizeof (size16));

    if (count == 0 || due >= lastDue)
    {
        write (head + used, header, headerSize);
        write (head + used + headerSize, data, (size_t) numBytes);
        lastDue = due;
    }
    else
    {
        // Goes before messages already waiting: after the last one due at or before it.
        size_t offset = 0;

        while (offset < used)
        {
            const auto h = readHeader (head + offset);

            if (h.due > due)
                break;

            offset += headerSize + h.numBytes;
        }

        straighten();
        auto* base = ring.data();
        std::memmove (base + offset + recordSize, base + offset, used - offset);
        std::memcpy (base + offset, header, headerSize);
        std::memcpy (base + offset + headerSize, data, (size_t) numBytes);
    }

    used += recordSize;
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

void MIDIDelay::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);
    const auto sampleRate = getSampleRate();

    const auto& input = *inBuffers.getUnchecked (0);

    // The room kept for note-offs: one for every note-on that may wait or sound unended.
    constexpr auto noteOffRoom = (size_t) (16 * 128 * maxStackedNotes) * (sizeof (juce::int64) + sizeof (juce::uint16) + 3);

    routing::forEachEvent (input, [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto due = samplesProcessed + (juce::int64) (delayParameter->get() * sampleRate / 1000.0 + meta.samplePosition);
        const auto status = meta.numBytes > 0 ? (int) meta.data[0] : 0;
        const auto isNote = meta.numBytes >= 3 && (status & 0xe0) == 0x80;

        if (! isNote)
        {
            if (! pending.add (due, meta.data, meta.numBytes, noteOffRoom))
                dropped.fetch_add (1, std::memory_order_relaxed);

            return;
        }

        auto& count = unended[(size_t) ((status & 0x0f) * 128 + (meta.data[1] & 0x7f))];
        const auto isNoteOn = (status & 0xf0) == 0x90 && meta.data[2] > 0;

        if (isNoteOn)
        {
            // Kept out of the note-offs' room, and only as many as that room provides for.
            if (count < maxStackedNotes && pending.add (due, meta.data, meta.numBytes, noteOffRoom))
                ++count;
            else
                dropped.fetch_add (1, std::memory_order_relaxed);
        }
        else if (count > 0)
        {
            // The room kept guarantees this one fits.
            if (pending.add (due, meta.data, meta.numBytes))
                --count;
        }
        else if (! pending.add (due, meta.data, meta.numBytes, noteOffRoom))
        {
            // A note-off for no note this block holds (one struck before the block was
            // wired, say) still goes through, like any other message, as room allows.
            dropped.fetch_add (1, std::memory_order_relaxed);
        }
    });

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
