/*
 * Moves raw MIDI bytes from producer threads to the audio thread through a MidiRing. add and
 * addGroup write under producerLock, and each message is stamped with its length. On the one
 * draining thread, drainInto and drain take published messages out without locking.
 */
#include "blocks/framework/MidiHandOverQueue.h"
#include "engine/MidiBufferOps.h"

namespace quarniva
{

MidiHandOverQueue::MidiHandOverQueue (int capacityBytes)
    : ring (capacityBytes)
{
}

bool MidiHandOverQueue::add (const juce::uint8* data, int numBytes)
{
    // Empty or negative lengths are refused before the lock is taken, so nothing zero-sized is
    // ever queued.
    if (numBytes <= 0)
        return false;

    const juce::ScopedLock sl (producerLock);
    return ring.push ({ (juce::uint32) numBytes }, data);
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

        // recordBytes gives the ring space each message will take. The sum can then be checked
        // against free space once, before anything is staged.
        total += ring.recordBytes (messages[i].getRawDataSize());
    }

    const juce::ScopedLock sl (producerLock);

    // An empty group yields false. The free-space check is made under the lock, so no other
    // producer can fill the ring between this check and the staging below.
    if (total == 0 || ring.getFreeBytes() < total)
        return false;

    // Published at once: the reader sees the whole group or none of it.
    for (int i = 0; i < numMessages; ++i)
    {
        if (! ring.stage ({ (juce::uint32) messages[i].getRawDataSize() }, messages[i].getRawData()))
        {
            ring.discardStaged();
            return false;
        }
    }

    ring.publish();
    return true;
}

void MidiHandOverQueue::drainInto (juce::MidiBuffer& destination, int samplePosition) noexcept
{
    const auto roomBytes = MidiBufferOps::roomOf (destination);

    // A MidiBuffer event takes its bytes plus a position and a length.
    constexpr int eventOverhead = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

    ring.forEachReady ([&] (const Stamp& stamp, const juce::uint8* data)
    {
        const auto numBytes = (int) stamp.numBytes;
        // Example: a three-byte note-on needs 3 + 6 = 9 bytes. With 1000 bytes already used and
        // room for 1024, it fits.
        const auto needed = (size_t) (numBytes + eventOverhead);
        const auto fits = (size_t) destination.data.size() + needed <= roomBytes;
        const auto neverFits = needed > roomBytes && destination.isEmpty();

        // Returning false stops the walk here, leaving this message and all those after it queued
        // for the next call.
        if (! fits && ! neverFits)
            return false;

        destination.addEvent (data, numBytes, samplePosition);
        return true;
    });
}

} // namespace quarniva
