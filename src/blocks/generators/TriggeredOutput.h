#pragma once

#include "blocks/framework/MidiHandOverQueue.h"
#include "engine/MidiBufferOps.h"

#include <atomic>
#include <cstddef>

namespace quarniva::generators
{

/**
    The output of a block that sends its messages on a trigger or from its editor: first
    what the editor queued since the previous buffer, at the buffer's start (a buffer
    without samples has no position for them, so they wait for the next), then the block's
    messages once per trigger, at the trigger's position.

    build (juce::MidiMessage* messages) fills up to maxMessages messages and returns how
    many; it runs once, and only when there are triggers. Audio thread.

    Everything is written within the room out's storage has: editor messages that do not
    fit wait for the next buffer, triggered ones that do not fit are left out and counted
    in dropped.
*/
template <std::size_t maxMessages, typename Build>
void writeTriggeredOutput (juce::MidiBuffer& out, int numSamples, MidiHandOverQueue& editorQueue,
                           const juce::MidiBuffer& triggers, std::atomic<juce::uint32>& dropped, Build&& build) noexcept
{
    if (numSamples > 0)
        editorQueue.drainInto (out, 0);

    if (triggers.isEmpty())
        return;

    juce::MidiMessage messages[maxMessages];
    const auto count = build (messages);
    const auto room = MidiBufferOps::roomOf (out);
    constexpr auto eventOverhead = sizeof (juce::int32) + sizeof (juce::uint16);

    for (const auto meta : triggers)
    {
        for (int i = 0; i < count; ++i)
        {
            if ((size_t) out.data.size() + (size_t) messages[i].getRawDataSize() + eventOverhead > room)
            {
                dropped.fetch_add (1, std::memory_order_relaxed);
                continue;
            }

            out.addEvent (messages[i].getRawData(), messages[i].getRawDataSize(), meta.samplePosition);
        }
    }
}

} // namespace quarniva::generators
