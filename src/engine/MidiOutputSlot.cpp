/*
 * Lists every live slot process-wide under one lock, which set() also takes, so a swap and a
 * detach never interleave; set() exchanges the pointer, then spins on the busy count that send()
 * raises around each use.
 */
#include "engine/MidiOutputSlot.h"

#include <thread>

namespace quarniva
{

namespace
{
    // Every live slot; guards set() and detachEverywhere() against each other.
    struct Registry
    {
        juce::CriticalSection lock;
        juce::Array<MidiOutputSlot*> slots;
    };

    Registry& registry()
    {
        // Constructed on first use, so it exists before any slot registers.
        static Registry r;
        return r;
    }
}

MidiOutputSlot::MidiOutputSlot()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    r.slots.add (this);
}

MidiOutputSlot::~MidiOutputSlot()
{
    auto& r = registry();
    const juce::ScopedLock sl (r.lock);
    r.slots.removeFirstMatchingValue (this);
}

void MidiOutputSlot::set (MidiDeviceSystem::Output* newDevice)
{
    const juce::ScopedLock sl (registry().lock);

    // Installing the same device again returns at once, with nothing to wait for.
    if (device.exchange (newDevice) == newDevice)
        return;

    // A send that read the old pointer finishes within one block of messages.
    while (sending.load() != 0)
        std::this_thread::yield();
}

bool MidiOutputSlot::send (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing) noexcept
{
    // Raised before the pointer is read, so set() either sees this mark or this send sees the new
    // pointer.
    sending.fetch_add (1);

    auto* current = device.load();
    if (current != nullptr)
        current->sendBlockOfMessages (buffer, timing);

    sending.fetch_sub (1);
    return current != nullptr;
}

void MidiOutputSlot::detachEverywhere (MidiDeviceSystem::Output* deviceToDetach)
{
    if (deviceToDetach == nullptr)
        return;

    auto& r = registry();
    const juce::ScopedLock sl (r.lock);

    // set() takes the registry lock again; juce::CriticalSection is re-entrant on the same thread.
    for (auto* slot : r.slots)
        if (slot->get() == deviceToDetach)
            slot->set (nullptr);
}

} // namespace quarniva
