/*
 * A message with no bytes, or one the full ring refuses, is counted as dropped and not queued.
 */
#include "blocks/generators/MidiMonitorEventQueue.h"

namespace quarniva
{

MidiMonitorEventQueue::MidiMonitorEventQueue (int capacityBytes)
    : ring (capacityBytes)
{
}

bool MidiMonitorEventQueue::push (const Stamp& stamp, const juce::uint8* data) noexcept
{
    if (stamp.numBytes <= 0 || ! ring.push (stamp, data))
    {
        ++dropped;
        return false;
    }

    return true;
}

} // namespace quarniva
