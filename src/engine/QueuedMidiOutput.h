#pragma once

#include "engine/MidiDeviceSystem.h"
#include "engine/MidiEventQueue.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace quarniva
{

/**
    An open MIDI output as the device manager hands it out: the audio thread never
    calls the device. What the graph sends is put, with its time, into a fixed-size
    lock-free queue (SysEx bytes included), and a sending thread of the output's own
    passes it to the device.

    Two ways of sending, chosen per output:
    - at once (keepTiming off): the sending thread sends as soon as it can, which gives
      the lowest average latency; every message of a buffer leaves together.
    - keeping timing: each message is sent at its callback's time plus one buffer period
      plus its sample position, so the delay through the graph is constant and the
      spacing within a buffer is kept.

    A message that does not fit the queue is counted (getNumDropped), never lost without
    a count. Other threads (the note-offs sent when an output closes) use
    sendBlockOfMessagesNow: a short side queue under a lock the audio thread never takes;
    those messages are sent after whatever was handed over before them.

    Stopping the background thread first sends everything still queued, so an output
    closed while its queue holds messages loses none (messages still unsent when the
    device does not take them within the time-out are counted as dropped).

    Threads: sendBlockOfMessages on the audio thread (no allocation, no lock, never waits);
    sendBlockOfMessagesNow on any other thread; the rest on the message thread. The
    wrapped device is called only by the sending thread (and by the stopping thread once
    the sending thread has ended).
*/
class QueuedMidiOutput : public MidiDeviceSystem::Output
{
public:
    /** Room for a SysEx of 64 KB and a few buffers of ordinary traffic. */
    static constexpr int defaultCapacityBytes = 1 << 18;

    explicit QueuedMidiOutput (std::unique_ptr<MidiDeviceSystem::Output> device,
                               int capacityBytes = defaultCapacityBytes);
    ~QueuedMidiOutput() override;

    MidiDeviceSystem::Output& getDevice() const noexcept { return *device; }

    juce::String getName() const override;
    void sendBlockOfMessages (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing) override;
    void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override;
    juce::int64 getHandedOverCount() const noexcept override { return mainPushed.load(); }
    void sendBlockOfMessagesAfter (const juce::MidiBuffer& buffer, juce::int64 handedOver) override;

    /** Starts the sending thread. */
    void startBackgroundThread() override;
    /** Sends everything queued, then stops the sending thread (waits up to 5 s). */
    void stopBackgroundThread() override;

    void setKeepsTiming (bool shouldKeepTiming) noexcept { keepTiming.store (shouldKeepTiming); }
    bool keepsTiming() const noexcept { return keepTiming.load(); }

    /** Messages that found no room in the queue, or were left unsent at stop. */
    int getNumDropped() const noexcept { return dropped.load(); }

    /** Waits until every message handed over so far has been given to the device.
        False on time-out. Not on the audio thread. */
    bool waitUntilSent (int timeoutMs) const;

private:
    class Sender;
    struct SideMessage
    {
        juce::MidiMessage message;
        juce::int64 afterMain; // how many audio-thread messages go before it
    };

    void runSender();
    bool sendDueMessages (bool sendEverything);
    void wake() noexcept;

    std::unique_ptr<MidiDeviceSystem::Output> device;
    MidiEventQueue queue;
    std::atomic<bool> keepTiming { false };
    std::atomic<int> dropped { 0 };
    std::atomic<juce::int64> mainPushed { 0 }, sidePushed { 0 }, numSent { 0 };

    std::mutex sideLock; // never taken by the audio thread
    std::deque<SideMessage> sideQueue;

    // The sending side: the sending thread, or whoever sends once it has ended.
    std::mutex sendingLock;
    juce::int64 mainPopped = 0;
    juce::HeapBlock<juce::uint8> scratch;
    juce::MidiBuffer batch;

    std::unique_ptr<Sender> sender;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueuedMidiOutput)
};

} // namespace quarniva
