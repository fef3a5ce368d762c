#pragma once

#include "engine/MidiDeviceSystem.h"

#include <atomic>

namespace quarniva
{

/**
    Where a MIDI output node keeps the output device it sends through.

    The device is set on the message thread while the audio thread may be sending
    through the previous one, and the device manager closes and deletes devices on
    the message thread too. The slot makes both safe without the audio thread ever
    waiting: the device pointer is atomic, and the audio thread marks itself busy
    around each send. set() swaps the pointer and then waits (on the message thread)
    until no send that might still use the old device is in progress. Because the
    audio thread raises its busy mark before it reads the pointer, and set() stores
    the pointer before it reads the mark (both sequentially consistent), a send either
    sees the new pointer or is waited for.

    Every slot is listed process-wide, so that the device manager can detach a device
    from all of them (detachEverywhere) before it deletes it: no node can hold a closed
    device, whatever the order of graph edits, device closing and change messages.

    Threads: send() on the audio thread (never blocks, never allocates); everything
    else on the message thread (or any thread that is not the audio thread).
*/
class MidiOutputSlot
{
public:
    MidiOutputSlot();
    ~MidiOutputSlot();

    /** Installs the device to send through (not owned), or null. When this returns,
        no send through the previous device is in progress or can start. */
    void set (MidiDeviceSystem::Output* device);

    MidiDeviceSystem::Output* get() const noexcept { return device.load(); }

    /** Audio thread: hands the buffer's events with their timing to the current device,
        if any. Returns false when there is none. */
    bool send (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing) noexcept;

    /** Detaches the device from every slot that holds it; call before deleting it. */
    static void detachEverywhere (MidiDeviceSystem::Output* device);

private:
    std::atomic<MidiDeviceSystem::Output*> device { nullptr };
    std::atomic<int> sending { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiOutputSlot)
};

} // namespace quarniva
