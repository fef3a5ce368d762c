#include "blocks/framework/MidiHandOverQueue.h"
#include "engine/MidiBufferOps.h"

#include <cstring>

namespace quarniva
{

namespace
{
    /** Ring index of a byte offset inside the two blocks of a fifo scope. */
    template <typename Scope>
    int ringIndex (const Scope& scope, int offset) noexcept
    {
        return offset < scope.blockSize1 ? scope.startIndex1 + offset
                                         : scope.startIndex2 + (offset - scope.blockSize1);
    }
}

MidiHandOverQueue::MidiHandOverQueue (int capacityBytes)
    : capacity (juce::jmax (headerSize + 1, capacityBytes)),
      fifo (capacity + 1),
      ring ((size_t) capacity + 1, true),
      unwrapped ((size_t) capacity, true)
{
}

bool MidiHandOverQueue::add (const juce::uint8* data, int numBytes)
{
    if (numBytes <= 0)
        return false;

    const juce::ScopedLock sl (producerLock);

    if (fifo.getFreeSpace() < headerSize + numBytes)
        return false;

    auto scope = fifo.write (headerSize + numBytes);
    const auto header = (Header) numBytes;
    copyIn (scope, 0, &header, headerSize);
    copyIn (scope, headerSize, data, numBytes);
    return true;
}

bool MidiHandOverQueue::addGroup (std::initializer_list<juce::MidiMessage> messages)
{
    return addGroup (messages.begin(), (int) messages.size());
}

bool MidiHandOverQueue::addGroup (const juce::MidiMessage* messages, int numMessages)
{
    int total = 0;

    for (int i = 0; i < numMessages; ++i)
    {
        if (messages[i].getRawDataSize() <= 0)
            return false;

        total += headerSize + messages[i].getRawDataSize();
    }

    const juce::ScopedLock sl (producerLock);

    if (total == 0 || fifo.getFreeSpace() < total)
        return false;

    // One write: the reader sees the whole group or none of it.
    auto scope = fifo.write (total);
    int offset = 0;

    for (int i = 0; i < numMessages; ++i)
    {
        const auto numBytes = messages[i].getRawDataSize();
        const auto header = (Header) numBytes;
        copyIn (scope, offset, &header, headerSize);
        copyIn (scope, offset + headerSize, messages[i].getRawData(), numBytes);
        offset += headerSize + numBytes;
    }

    return true;
}

void MidiHandOverQueue::drainInto (juce::MidiBuffer& destination, int samplePosition) noexcept
{
    const auto roomBytes = MidiBufferOps::roomOf (destination);

    // A MidiBuffer event takes its bytes plus a position and a length.
    constexpr int eventOverhead = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    const Span span { start1, size1, start2, size2 };
    int done = 0;

    while (done < size1 + size2)
    {
        const auto numBytes = (int) readHeader (span, done);
        const auto needed = (size_t) (numBytes + eventOverhead);
        const auto fits = (size_t) destination.data.size() + needed <= roomBytes;
        const auto neverFits = needed > roomBytes && destination.isEmpty();

        if (! fits && ! neverFits)
            break;

        destination.addEvent (readBody (span, done + headerSize, numBytes), numBytes, samplePosition);
        done += headerSize + numBytes;
    }

    fifo.finishedRead (done);
}

void MidiHandOverQueue::copyIn (juce::AbstractFifo::ScopedWrite& scope, int offset, const void* source, int numBytes) noexcept
{
    auto* bytes = static_cast<const juce::uint8*> (source);

    for (int i = 0; i < numBytes; ++i)
        ring[ringIndex (scope, offset + i)] = bytes[i];
}

void MidiHandOverQueue::copyOut (const Span& scope, int offset, void* destination, int numBytes) noexcept
{
    auto* bytes = static_cast<juce::uint8*> (destination);

    for (int i = 0; i < numBytes; ++i)
        bytes[i] = ring[ringIndex (scope, offset + i)];
}

MidiHandOverQueue::Header MidiHandOverQueue::readHeader (const Span& scope, int offset) noexcept
{
    Header header = 0;
    copyOut (scope, offset, &header, headerSize);
    return header;
}

const juce::uint8* MidiHandOverQueue::readBody (const Span& scope, int offset, int numBytes) noexcept
{
    const auto first = ringIndex (scope, offset);
    const auto last = ringIndex (scope, offset + numBytes - 1);

    if (last >= first && last - first == numBytes - 1)
        return ring + first;

    copyOut (scope, offset, unwrapped.getData(), numBytes);
    return unwrapped.getData();
}

} // namespace quarniva
