#include "blocks/generators/MidiMonitorEventQueue.h"

namespace quarniva
{

MidiMonitorEventQueue::MidiMonitorEventQueue (int capacityBytes)
    : fifo (capacityBytes), ring ((size_t) capacityBytes)
{
}

void MidiMonitorEventQueue::copyIn (int start, const void* source, int numBytes) noexcept
{
    const auto size = fifo.getTotalSize();
    const auto first = juce::jmin (numBytes, size - start);
    memcpy (ring + start, source, (size_t) first);
    memcpy (ring.getData(), static_cast<const juce::uint8*> (source) + first, (size_t) (numBytes - first));
}

void MidiMonitorEventQueue::copyOut (int start, void* destination, int numBytes) const noexcept
{
    const auto size = fifo.getTotalSize();
    const auto first = juce::jmin (numBytes, size - start);
    memcpy (destination, ring + start, (size_t) first);
    memcpy (static_cast<juce::uint8*> (destination) + first, ring.getData(), (size_t) (numBytes - first));
}

bool MidiMonitorEventQueue::push (const Stamp& stamp, const juce::uint8* data) noexcept
{
    const auto total = (int) sizeof (Stamp) + stamp.numBytes;

    if (stamp.numBytes <= 0 || fifo.getFreeSpace() < total)
    {
        ++dropped;
        return false;
    }

    int start1, size1, start2, size2;
    fifo.prepareToWrite (total, start1, size1, start2, size2);
    copyIn (start1, &stamp, (int) sizeof (Stamp));
    copyIn ((start1 + (int) sizeof (Stamp)) % fifo.getTotalSize(), data, stamp.numBytes);
    fifo.finishedWrite (total);
    return true;
}

bool MidiMonitorEventQueue::readNext (Stamp& stamp)
{
    if (fifo.getNumReady() < (int) sizeof (Stamp))
        return false;

    int start, size1, start2, size2;
    fifo.prepareToRead ((int) sizeof (Stamp), start, size1, start2, size2);
    copyOut (start, &stamp, (int) sizeof (Stamp));

    if (stamp.numBytes > scratchSize)
    {
        scratch.malloc ((size_t) stamp.numBytes);
        scratchSize = stamp.numBytes;
    }

    copyOut ((start + (int) sizeof (Stamp)) % fifo.getTotalSize(), scratch.getData(), stamp.numBytes);
    fifo.finishedRead ((int) sizeof (Stamp) + stamp.numBytes);
    return true;
}

} // namespace quarniva
