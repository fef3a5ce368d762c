/*
 * Implements the loopback device system. Input and output names live in string lists under one
 * critical section, and each output name owns a Record that is created once and kept for the
 * system's life. An open LoopbackInput registers itself in openInputs. feed stamps a message and
 * pushes it, under the system lock, to each started input of that name, and that input's own
 * thread drains its queue into the callback. The atomic pending counts messages queued but not yet
 * handed to a callback, and waitUntilDelivered polls it. An open LoopbackOutput appends what it
 * sends to its Record, which the readers take under the record's spin lock.
 */
#include "engine/LoopbackMidiDeviceSystem.h"

#include <array>
#include <deque>

namespace quarniva
{

//==============================================================================
struct LoopbackMidiDeviceSystem::Record
{
    // The fixed array keeps short messages free of allocation, and size alone decides which
    // storage data() reads.
    struct Entry
    {
        std::array<juce::uint8, maxRecordedBytes> bytes {};
        std::vector<juce::uint8> longBytes; // only for messages longer than bytes
        int size = 0;
        double timeMs = 0.0;

        // A slot that once held a long message keeps its longBytes, but a later short message in
        // that slot sets size to maxRecordedBytes or less, so the stale vector is never read.
        const juce::uint8* data() const noexcept { return size > maxRecordedBytes ? longBytes.data() : bytes.data(); }
    };

    // All outputCapacity entries are built up front, so add never grows the vector and only count
    // moves.
    explicit Record (const juce::String& n) : name (n), entries ((size_t) outputCapacity) {}

    // Short messages are copied into preallocated entries; only a long SysEx allocates.
    void add (const juce::uint8* data, int size, double timeMs)
    {
        // The sending thread takes only this spin lock. Readers take the system lock first and
        // then this one, always in that order.
        const juce::SpinLock::ScopedLockType sl (spin);

        // Once the record is full, messages are only counted: with outputCapacity 16384, the
        // 16385th message raises dropped to 1 and is not stored until clearReceived resets both
        // counters.
        if (count >= outputCapacity)
        {
            ++dropped;
            return;
        }

        auto& e = entries[(size_t) count++];

        if (size > maxRecordedBytes)
            e.longBytes.assign (data, data + size);
        else
            std::copy (data, data + size, e.bytes.begin());

        e.size = size;
        e.timeMs = timeMs;
    }

    juce::String name;
    juce::SpinLock spin;
    std::vector<Entry> entries;
    // count is the number of valid entries from index 0; both counters are guarded by spin.
    int count = 0, dropped = 0;
};

//==============================================================================
class LoopbackMidiDeviceSystem::LoopbackInput : public MidiDeviceSystem::Input,
                                                private juce::Thread
{
public:
    // Registering under the system lock makes the input visible to feed, but push refuses messages
    // until start() sets started.
    LoopbackInput (LoopbackMidiDeviceSystem& s, const juce::String& n, InputCallback& cb)
        : juce::Thread ("Loopback MIDI input " + n), system (s), name (n), callback (cb)
    {
        const juce::ScopedLock sl (system.lock);
        system.openInputs.add (this);
    }

    // Deregistering first means feed can no longer reach this input; stop() then joins the thread
    // and takes leftover messages out of pending.
    ~LoopbackInput() override
    {
        {
            const juce::ScopedLock sl (system.lock);
            system.openInputs.removeFirstMatchingValue (this);
        }
        stop();
    }

    juce::String getName() const override { return name; }

    // started is set under the same lock that push checks. The thread starts only if it is not
    // already running, so start after stop runs it again.
    void start() override
    {
        const juce::ScopedLock sl (system.lock);
        started = true;
        if (! isThreadRunning())
            startThread (juce::Thread::Priority::high);
    }

    // Clearing started before joining stops new pushes; signalling wake lets a waiting thread see
    // the exit flag at once instead of after its 100 ms wait.
    void stop() override
    {
        {
            const juce::ScopedLock sl (system.lock);
            started = false;
        }

        signalThreadShouldExit();
        wake.signal();
        stopThread (5000);

        // Messages still queued will never reach the callback, so they come off pending, or
        // waitUntilDelivered would time out.
        const juce::ScopedLock sl (queueLock);
        system.pending -= (int) queue.size();
        queue.clear();
    }

    // Called with the system lock held.
    bool push (const juce::MidiMessage& message)
    {
        // A stopped input refuses the message, so feed does not count it and pending is not
        // raised.
        if (! started)
            return false;

        {
            const juce::ScopedLock sl (queueLock);
            queue.push_back (message);
            // pending rises under queueLock together with the push, so the subtraction in stop()
            // matches what is really queued.
            ++system.pending;
        }
        wake.signal();
        return true;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // The 100 ms timeout rechecks the exit flag even without a signal; after each wake the
            // inner loop drains every queued message.
            wake.wait (100);

            for (;;)
            {
                juce::MidiMessage message;
                {
                    const juce::ScopedLock sl (queueLock);
                    // Only one message is taken under queueLock, which is released before the
                    // callback, so feed can keep pushing while a slow callback runs.
                    if (queue.empty() || threadShouldExit())
                        break;
                    message = queue.front();
                    queue.pop_front();
                }

                callback.handleIncomingMidiMessage (*this, message);
                // pending falls only after the callback has returned, so a true result from
                // waitUntilDelivered means the callbacks have finished.
                --system.pending;
            }
        }
    }

    LoopbackMidiDeviceSystem& system;
    const juce::String name;
    InputCallback& callback;
    bool started = false; // guarded by the system lock
    juce::CriticalSection queueLock;
    std::deque<juce::MidiMessage> queue;
    juce::WaitableEvent wake;
};

//==============================================================================
class LoopbackMidiDeviceSystem::LoopbackOutput : public MidiDeviceSystem::Output
{
public:
    // Opens are counted under the system lock for the destructor's check and getNumOpenOutputs.
    LoopbackOutput (LoopbackMidiDeviceSystem& s, Record& r) : system (s), record (r)
    {
        const juce::ScopedLock sl (system.lock);
        ++system.numOpenOutputs;
    }

    ~LoopbackOutput() override
    {
        const juce::ScopedLock sl (system.lock);
        --system.numOpenOutputs;
    }

    juce::String getName() const override { return record.name; }

    // Every message of the block gets the same time, and sample positions are not kept.
    void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        for (const auto meta : buffer)
            record.add (meta.data, meta.numBytes, now);
    }

    // Nothing to start: add records each message on the calling thread.
    void startBackgroundThread() override {}
    void stopBackgroundThread() override {}

private:
    LoopbackMidiDeviceSystem& system;
    Record& record;
};

//==============================================================================
LoopbackMidiDeviceSystem::LoopbackMidiDeviceSystem() = default;

LoopbackMidiDeviceSystem::~LoopbackMidiDeviceSystem()
{
    // Every device opened from here must have been closed first.
    jassert (openInputs.isEmpty() && numOpenOutputs == 0);
}

void LoopbackMidiDeviceSystem::addInput (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    inputNames.addIfNotAlreadyThere (name);
}

// A record is made only the first time a name appears; adding a name again after removeOutput
// reuses its record and what it already holds.
void LoopbackMidiDeviceSystem::addOutput (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    outputNames.addIfNotAlreadyThere (name);

    if (findRecord (name) == nullptr)
        records.add (new Record (name));
}

void LoopbackMidiDeviceSystem::removeInput (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    inputNames.removeString (name);
}

// The name's record stays, so getReceived still reports what an output of this name was sent.
void LoopbackMidiDeviceSystem::removeOutput (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    outputNames.removeString (name);
}

int LoopbackMidiDeviceSystem::feed (const juce::String& inputName, const juce::MidiMessage& message)
{
    auto stamped = message;
    // The stamp is in seconds, as the callback contract asks: a counter of 12500.0 ms becomes
    // 12.5.
    stamped.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);

    const juce::ScopedLock sl (lock);
    int taken = 0;

    // Several open inputs can share a name; each queues its own copy and delivers it on its own
    // thread.
    for (auto* input : openInputs)
        if (input->getName() == inputName && input->push (stamped))
            ++taken;

    return taken;
}

// Polls every 1 ms. pending counts the messages of all inputs, so this waits for every input. With
// pending at 0 it returns true even for a timeout of 0.
bool LoopbackMidiDeviceSystem::waitUntilDelivered (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (pending.load() > 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (1);
    }

    return true;
}

// Every caller holds the system lock; a linear scan by name.
LoopbackMidiDeviceSystem::Record* LoopbackMidiDeviceSystem::findRecord (const juce::String& outputName) const
{
    for (auto* r : records)
        if (r->name == outputName)
            return r;
    return nullptr;
}

// Each entry is turned into a MidiMessage while both locks are held, so the result does not change
// with later sends.
std::vector<LoopbackMidiDeviceSystem::Received> LoopbackMidiDeviceSystem::getReceived (const juce::String& outputName) const
{
    std::vector<Received> result;
    const juce::ScopedLock sl (lock);

    if (auto* r = findRecord (outputName))
    {
        const juce::SpinLock::ScopedLockType spin (r->spin);
        for (int i = 0; i < r->count; ++i)
        {
            auto& e = r->entries[(size_t) i];
            result.push_back ({ juce::MidiMessage (e.data(), e.size), e.timeMs });
        }
    }

    return result;
}

int LoopbackMidiDeviceSystem::getNumDropped (const juce::String& outputName) const
{
    const juce::ScopedLock sl (lock);

    if (auto* r = findRecord (outputName))
    {
        const juce::SpinLock::ScopedLockType spin (r->spin);
        return r->dropped;
    }

    return 0;
}

// Only the counters are reset; each entry keeps its storage, and the next add writes into slot 0.
void LoopbackMidiDeviceSystem::clearReceived()
{
    const juce::ScopedLock sl (lock);

    for (auto* r : records)
    {
        const juce::SpinLock::ScopedLockType spin (r->spin);
        r->count = 0;
        r->dropped = 0;
    }
}

int LoopbackMidiDeviceSystem::getNumOpenInputs() const
{
    const juce::ScopedLock sl (lock);
    return openInputs.size();
}

int LoopbackMidiDeviceSystem::getNumOpenOutputs() const
{
    const juce::ScopedLock sl (lock);
    return numOpenOutputs;
}

juce::StringArray LoopbackMidiDeviceSystem::getInputNames()
{
    const juce::ScopedLock sl (lock);
    return inputNames;
}

juce::StringArray LoopbackMidiDeviceSystem::getOutputNames()
{
    const juce::ScopedLock sl (lock);
    return outputNames;
}

std::unique_ptr<MidiDeviceSystem::Input> LoopbackMidiDeviceSystem::openInput (const juce::String& name,
                                                                             InputCallback& callback)
{
    // The name list is checked under the lock, and the new input then registers itself in its
    // constructor.
    if (! getInputNames().contains (name))
        return {};

    return std::make_unique<LoopbackInput> (*this, name, callback);
}

std::unique_ptr<MidiDeviceSystem::Output> LoopbackMidiDeviceSystem::openOutput (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    if (! outputNames.contains (name))
        return {};

    // findRecord cannot be null here: every name in outputNames came through addOutput, which made
    // its record, and records are never removed.
    return std::make_unique<LoopbackOutput> (*this, *findRecord (name));
}

} // namespace quarniva
