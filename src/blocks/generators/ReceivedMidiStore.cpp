/*
 * Keeps received messages in whichever of two rings is being written, and hands the full one to
 * the reader by switching the written ring under a spin lock. Both add and the swap hold the same
 * lock, so a swap never happens in the middle of an add.
 */
#include "blocks/generators/ReceivedMidiStore.h"

namespace quarniva
{

ReceivedMidiStore::ReceivedMidiStore (int capacityBytes)
    : capacity (capacityBytes), rings { Ring (capacityBytes), Ring (capacityBytes) }
{
}

void ReceivedMidiStore::add (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes <= 0)
        return;

    const juce::SpinLock::ScopedLockType lock (swapLock);
    auto& ring = rings[writing];

    // A message larger than the ring could never fit, however much was discarded, so it is counted
    // as dropped and not stored.
    if (numBytes > ring.getMaxMessageBytes())
    {
        dropped.fetch_add (1);
        return;
    }

    int pushedOut = 0;

    // Oldest messages are discarded until the new one fits together with its bookkeeping bytes.
    // Each discarded message is counted as dropped once the push is done.
    for (; ring.getFreeBytes() < ring.recordBytes (numBytes); ++pushedOut)
        ring.discardNext();

    ring.push ({ (juce::uint32) numBytes }, data);
    dropped.fetch_add (pushedOut);
}

ReceivedMidiStore::Ring& ReceivedMidiStore::swapRings() noexcept
{
    const juce::SpinLock::ScopedLockType lock (swapLock);
    auto& full = rings[writing];
    // From here on the audio thread writes the other ring, and the caller reads the one returned.
    writing = 1 - writing;
    return full;
}

} // namespace quarniva
