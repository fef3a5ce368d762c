/*
 * Adds the program's JACK client's MIDI ports to the platform's MIDI devices. Names with the
 * prefix are served by Port slots that the message thread claims, registers with JACK and connects
 * to remembered foreign ports; all other names pass to the platform system. On JACK's process
 * thread, beginCycle marks the cycle in a thread-local, reads each input port into its events
 * buffer and flushes queued output messages at frame 0. Output nodes then write straight into that
 * cycle's buffers, input nodes merge through readCycleInput, and endCycle clears the buffers and
 * counts the cycle. The message thread touches a port again only after waitForCycleBoundary, which
 * watches inCycle and cyclesDone.
 */
#include "engine/JackMidiDeviceSystem.h"

#include "engine/MidiBufferOps.h"
#include "engine/MidiEventQueue.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <map>

namespace quarniva
{

namespace
{
    // The JACK cycle running on this thread, if any: only its input buffers may be read.
    thread_local const JackMidiDeviceSystem* currentCycle = nullptr;

    // Device names are kept apart from the ports' own names by the prefix.
    juce::String portNameOf (const juce::String& deviceName)
    {
        // Everything after the first prefix, so "JACK: synth:out" gives "synth:out"; a name
        // without the prefix gives an empty string.
        return deviceName.fromFirstOccurrenceOf (JackMidiDeviceSystem::prefix, false, false);
    }
}

//==============================================================================
struct JackMidiDeviceSystem::Port
{
    // Each output queue gets portBytes of room; events holds one cycle's input plus slack, and
    // scratch is the room used when merging into a non-empty destination.
    Port() : fromAudio (portBytes), fromOthers (portBytes)
    {
        events.ensureSize ((size_t) portBytes + 64);
        scratch.ensureSize ((size_t) portBytes * 2);
    }

    // Written on the message thread only while the port is not live.
    juce::String deviceName;
    bool isInput = true;
    // Marks the slot as held by an open device; slots are never freed, only reused by claim.
    bool claimed = false;
    // The JACK handle, null while no client is attached or registration failed; live mirrors it
    // while the port may be used in cycles.
    jack_port_t* registered = nullptr;

    // Published to the process thread.
    std::atomic<jack_port_t*> live { nullptr };

    // Process thread.
    juce::MidiBuffer events, scratch;
    // Set by beginCycle for outputs and cleared by endCycle; lastFrame keeps the frames written in
    // a cycle non-decreasing, as JACK wants events in time order.
    void* cycleBuffer = nullptr;
    juce::uint32 cycleFrames = 0, lastFrame = 0;

    // Outputs: what arrives outside a cycle. The audio thread pushes to its own queue;
    // other threads take the lock among themselves, never taken by the process thread.
    // Each message from others carries, as its time, how many of the audio thread's
    // messages go before it.
    MidiEventQueue fromAudio, fromOthers;
    std::mutex othersLock;
    std::atomic<juce::int64> audioPushed { 0 };
    // Counts fromAudio messages written out; a fromOthers message leaves once this reaches its
    // stamp.
    juce::int64 audioPopped = 0; // the process thread's (the releasing thread's once not live)
};

//==============================================================================
class JackMidiDeviceSystem::JackInput : public MidiDeviceSystem::Input
{
public:
    JackInput (JackMidiDeviceSystem& s, Port& p) : system (s), port (p) {}
    // Releasing unregisters the JACK port and frees the slot for the next claim.
    ~JackInput() override { system.release (port); }

    juce::String getName() const override { return port.deviceName; }
    // Nothing to start or stop: events are read each cycle for as long as the port is live.
    void start() override {}
    void stop() override {}

private:
    JackMidiDeviceSystem& system;
    Port& port;
};

class JackMidiDeviceSystem::JackOutput : public MidiDeviceSystem::Output
{
public:
    JackOutput (JackMidiDeviceSystem& s, Port& p) : system (s), port (p) {}
    ~JackOutput() override { system.release (port); }

    juce::String getName() const override { return port.deviceName; }

    void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override
    {
        sendBlockOfMessagesAfter (buffer, -1);
    }

    // The count a caller takes now and later passes to sendBlockOfMessagesAfter.
    juce::int64 getHandedOverCount() const noexcept override { return port.audioPushed.load(); }

    void sendBlockOfMessagesAfter (const juce::MidiBuffer& buffer, juce::int64 handedOver) override
    {
        // After what the audio thread queued before (or before the count the caller took).
        const auto pushed = port.audioPushed.load();
        // Example: with 5 audio messages pushed and handedOver 3, the messages are stamped 3; with
        // handedOver -1 or 9 they are stamped 5.
        const auto after = (double) (handedOver >= 0 ? juce::jmin (handedOver, pushed) : pushed);
        // Only non-audio senders take this lock, so they push into fromOthers one at a time.
        const std::lock_guard<std::mutex> sl (port.othersLock);

        for (const auto metadata : buffer)
            if (! port.fromOthers.push (metadata.data, metadata.numBytes, after))
                ++system.dropped;
    }

    void sendBlockOfMessages (const juce::MidiBuffer& buffer, const BlockTiming&) override
    {
        // Direct path: this thread is running this system's JACK cycle and the port has an output
        // buffer in it.
        if (currentCycle == &system && port.cycleBuffer != nullptr)
        {
            for (const auto metadata : buffer)
            {
                // Example: a 256-frame cycle with lastFrame 100; an event at 300 is clamped to
                // 255, one at 50 is raised to 100.
                const auto last = port.cycleFrames > 0 ? port.cycleFrames - 1 : 0;
                const auto wanted = (juce::uint32) juce::jlimit (0, (int) last, metadata.samplePosition);
                const auto frame = juce::jmax (port.lastFrame, wanted);

                // A failed write, such as a full buffer, counts as dropped and leaves lastFrame
                // unchanged.
                if (jack_midi_event_write (port.cycleBuffer, frame, metadata.data, (size_t) metadata.numBytes) == 0)
                    port.lastFrame = frame;
                else
                    ++system.dropped;
            }

            return;
        }

        // A graph run by another device: the events leave with the next JACK cycle.
        for (const auto metadata : buffer)
        {
            // Only successful pushes are counted, so the stamps of other threads' messages match
            // what the process thread will actually pop.
            if (port.fromAudio.push (metadata.data, metadata.numBytes, 0.0))
                port.audioPushed.fetch_add (1);
            else
                ++system.dropped;
        }
    }

    void startBackgroundThread() override {}

    /** Lets the queued messages (note-offs of a closing output) leave before the port goes. */
    void stopBackgroundThread() override
    {
        // Waits up to about 400 ms, and only while the client is active and the port live, since
        // otherwise no cycle would drain the queues.
        for (int i = 0; i < 200 && system.active && port.live.load() != nullptr
                        && ! (port.fromAudio.isEmpty() && port.fromOthers.isEmpty()); ++i)
            juce::Thread::sleep (2);

        // The cycle that popped the last messages may still be writing them; this lets it finish.
        system.waitForCycleBoundary(); // the last cycle has written them
    }

private:
    JackMidiDeviceSystem& system;
    Port& port;
};

//==============================================================================
JackMidiDeviceSystem::JackMidiDeviceSystem (std::unique_ptr<MidiDeviceSystem> platformToUse)
    : platform (std::move (platformToUse)),
      alive (std::make_shared<std::atomic<JackMidiDeviceSystem*>> (this))
{
}

JackMidiDeviceSystem::~JackMidiDeviceSystem()
{
    // Nulled first, so notifications and posted messages that arrive later find no system.
    alive->store (nullptr);
    // false: the server is taken to be present, so connections are recorded and ports
    // unregistered.
    detachClient (false);
}

juce::StringArray JackMidiDeviceSystem::getInputNames()
{
    auto names = platform->getInputNames();
    // Foreign JACK ports follow the platform's names; none are listed while no client is attached.
    names.addArray (listForeign (true));
    return names;
}

juce::StringArray JackMidiDeviceSystem::getOutputNames()
{
    auto names = platform->getOutputNames();
    names.addArray (listForeign (false));
    return names;
}

juce::StringArray JackMidiDeviceSystem::listForeign (bool sendingPorts) const
{
    juce::StringArray names;

    if (client == nullptr)
        return names;

    // sendingPorts picks JACK output ports, the ones that send MIDI, which the program lists as
    // inputs.
    if (auto* found = jack_get_ports (client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                      sendingPorts ? JackPortIsOutput : JackPortIsInput))
    {
        // The client's own ports are skipped by the name JACK reports for it.
        const juce::String ownPrefix = juce::String (jack_get_client_name (client)) + ":";

        for (auto** name = found; *name != nullptr; ++name)
            if (! juce::String (*name).startsWith (ownPrefix))
                names.add (prefix + juce::String (*name));

        jack_free (found);
    }

    return names;
}

std::unique_ptr<MidiDeviceSystem::Input> JackMidiDeviceSystem::openInput (const juce::String& name, InputCallback& callback)
{
    if (! isJackName (name))
        return platform->openInput (name, callback);

    // Events reach the graph with the cycle (readCycleInput), not through the callback.
    if (auto* port = claim (name, true))
        return std::make_unique<JackInput> (*this, *port);

    // Null when no client is attached, every slot is taken or JACK refuses the port.
    return {};
}

std::unique_ptr<MidiDeviceSystem::Output> JackMidiDeviceSystem::openOutput (const juce::String& name)
{
    if (! isJackName (name))
        return platform->openOutput (name);

    if (auto* port = claim (name, false))
        return std::make_unique<JackOutput> (*this, *port);

    return {};
}

//==============================================================================
JackMidiDeviceSystem::Port* JackMidiDeviceSystem::claim (const juce::String& deviceName, bool isInput)
{
    if (client == nullptr)
        return nullptr;

    Port* port = nullptr;

    // An unclaimed existing slot is reused first, then an empty one is filled; with all maxPorts
    // (64) claimed the open fails.
    for (auto& p : ports)
        if (p != nullptr && ! p->claimed)
        {
            port = p.get();
            break;
        }

    if (port == nullptr)
        for (auto& p : ports)
            if (p == nullptr)
            {
                p = std::make_unique<Port>();
                port = p.get();
                // The index comes from the slot's address; storing into the table publishes the
                // Port, which the process thread still ignores until live is set.
                table[(size_t) (&p - ports.data())].store (port);
                break;
            }

    if (port == nullptr)
        return nullptr;

    // The process thread reads these only after finding live set, and live is still null here.
    port->deviceName = deviceName;
    port->isInput = isInput;
    port->claimed = true;

    if (! registerPort (*port))
    {
        // On failure the slot goes back to unclaimed and keeps its Port for reuse.
        port->claimed = false;
        return nullptr;
    }

    // The device's own port is always remembered, and handleGraphChange never forgets it, so it is
    // connected again whenever it exists.
    remembered[deviceName].addIfNotAlreadyThere (portNameOf (deviceName));
    connectRemembered (*port);
    return port;
}

bool JackMidiDeviceSystem::registerPort (Port& port)
{
    if (client == nullptr || ! port.claimed)
        return false;

    // The port is named after the device without its prefix, e.g. "synth:out"; a clash or a
    // refusal by the server gives null.
    port.registered = jack_port_register (client, portNameOf (port.deviceName).toRawUTF8(), JACK_DEFAULT_MIDI_TYPE,
                                          port.isInput ? JackPortIsInput : JackPortIsOutput, 0);
    if (port.registered == nullptr)
        return false;

    // Set last, after every field the cycle reads, so the port enters cycles fully set up.
    port.live.store (port.registered, std::memory_order_release);
    return true;
}

void JackMidiDeviceSystem::release (Port& port)
{
    // Order: out of cycles, wait for the running cycle to end, unregister, then empty the queues
    // so a reused slot starts clean.
    port.live.store (nullptr);
    waitForCycleBoundary();

    if (port.registered != nullptr && client != nullptr)
        jack_port_unregister (client, port.registered);

    port.registered = nullptr;
    port.claimed = false;

    juce::uint8 scratch[4];
    // pop gives a negative result once the queue is empty; audioPopped keeps up with audioPushed
    // for later stamps.
    while (port.fromAudio.pop (scratch, 0) >= 0)
        ++port.audioPopped;
    while (port.fromOthers.pop (scratch, 0) >= 0) {}
}

void JackMidiDeviceSystem::waitForCycleBoundary() const
{
    // After a port is taken out of the table, a cycle that may have read it ends
    // before the port is touched again. A stopped or vanished server runs no cycle.
    const auto start = cyclesDone.load();

    // Returns at once when no cycle runs; otherwise waits up to about 500 ms. Example: start 10, a
    // cycle running; its endCycle makes 11 and the loop ends.
    for (int i = 0; i < 500 && inCycle.load() && cyclesDone.load() == start; ++i)
        juce::Thread::sleep (1);
}

void JackMidiDeviceSystem::connectRemembered (Port& port)
{
    // Nothing is connected before activation; clientActivated calls this again for every claimed
    // port.
    if (client == nullptr || ! active || port.registered == nullptr)
        return;

    const juce::String own (jack_port_name (port.registered));

    for (auto& foreign : remembered[port.deviceName])
    {
        auto* other = jack_port_by_name (client, foreign.toRawUTF8());

        // Foreign ports that do not exist now stay remembered for later; ones already connected
        // are skipped.
        if (other == nullptr || jack_port_connected_to (port.registered, foreign.toRawUTF8()))
            continue;

        // An input receives from the foreign port, an output sends to it.
        if (port.isInput)
            jack_connect (client, foreign.toRawUTF8(), own.toRawUTF8());
        else
            jack_connect (client, own.toRawUTF8(), foreign.toRawUTF8());
    }
}

juce::StringArray JackMidiDeviceSystem::getConnections (const juce::String& deviceName)
{
    // Refreshed from JACK first, so the result includes connections a patchbay made or undid.
    handleGraphChange();
    return remembered[deviceName];
}

void JackMidiDeviceSystem::setRememberedConnections (const juce::String& deviceName, const juce::StringArray& foreign)
{
    auto& known = remembered[deviceName];
    known = foreign;
    // Replaces what was known, then adds back the device's own port so it is never lost.
    known.addIfNotAlreadyThere (portNameOf (deviceName));

    for (auto& p : ports)
        if (p != nullptr && p->claimed && p->deviceName == deviceName)
            connectRemembered (*p);
}

juce::String JackMidiDeviceSystem::getOwnPortName (const juce::String& deviceName) const
{
    for (auto& p : ports)
        if (p != nullptr && p->claimed && p->deviceName == deviceName && p->registered != nullptr)
            return jack_port_name (p->registered);

    return {};
}

void JackMidiDeviceSystem::handleGraphChange()
{
    if (client == nullptr || ! active)
        return;

    // Connections made or undone by anybody are remembered; one whose other port has
    // gone (its program quit) is kept, to be made again when the port returns.
    for (auto& p : ports)
    {
        if (p == nullptr || ! p->claimed || p->registered == nullptr)
            continue;

        auto& known = remembered[p->deviceName];
        juce::StringArray now;

        if (auto* connected = jack_port_get_all_connections (client, p->registered))
        {
            for (auto** name = connected; *name != nullptr; ++name)
                now.add (*name);
            jack_free (connected);
        }

        // Backwards, so remove does not skip entries. Example: known {"synth:out","a:x","b:y"},
        // now {"c:z"}: "a:x" exists unconnected and is forgotten, "b:y" has gone and is kept,
        // "synth:out" is kept, then "c:z" is added.
        for (int i = known.size(); --i >= 0;)
            if (! now.contains (known[i]) && known[i] != portNameOf (p->deviceName)
                && jack_port_by_name (client, known[i].toRawUTF8()) != nullptr)
                known.remove (i);

        for (auto& name : now)
            known.addIfNotAlreadyThere (name);

        // Reconnects remembered ports that have just appeared again.
        connectRemembered (*p);
    }
}

//==============================================================================
void JackMidiDeviceSystem::attachClient (jack_client_t* newClient)
{
    JUCE_ASSERT_MESSAGE_THREAD
    client = newClient;
    // Ports registered now are connected only once clientActivated runs.
    active = false;

    // The callbacks receive the shared flag rather than this, so they never reach a destroyed
    // system.
    jack_set_port_registration_callback (client, portRegistered, alive.get());
    jack_set_graph_order_callback (client, graphOrderChanged, alive.get());

    // Ports of devices that stayed open while the server was lost are registered again under their
    // old names.
    for (auto& p : ports)
        if (p != nullptr && p->claimed)
            registerPort (*p);
}

void JackMidiDeviceSystem::clientActivated()
{
    active = true;

    for (auto& p : ports)
        if (p != nullptr && p->claimed)
            connectRemembered (*p);
}

void JackMidiDeviceSystem::detachClient (bool serverIsGone)
{
    if (client == nullptr)
        return;

    // Connections are recorded while the server can still report them.
    if (! serverIsGone)
        handleGraphChange();

    for (auto& p : ports)
        if (p != nullptr)
            p->live.store (nullptr);

    // A vanished server runs no cycles and has no ports left to unregister.
    if (! serverIsGone)
        waitForCycleBoundary();

    for (auto& p : ports)
    {
        if (p != nullptr && p->registered != nullptr && ! serverIsGone)
            jack_port_unregister (client, p->registered);

        if (p != nullptr)
            p->registered = nullptr;
    }

    // Cleared so later waits return at once; ports stay claimed, and attachClient registers them
    // again.
    inCycle = false;
    client = nullptr;
    active = false;
}

void JackMidiDeviceSystem::portRegistered (juce::uint32, int, void* arg)
{
    // A port registration is handled like any other graph change.
    graphOrderChanged (arg);
}

int JackMidiDeviceSystem::graphOrderChanged (void* arg)
{
    // The flag outlives the system: a message still on its way finds it null.
    auto* flag = static_cast<std::atomic<JackMidiDeviceSystem*>*> (arg);

    // Runs on a JACK thread, so it only posts to the message thread and returns 0.
    if (auto* system = flag->load())
    {
        // The lambda holds its own share of the flag, which the destructor nulls.
        auto weak = system->alive;
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* s = weak->load())
            {
                s->handleGraphChange();

                if (s->onDevicesChanged != nullptr)
                    s->onDevicesChanged();
            }
        });
    }

    return 0;
}

//==============================================================================
void JackMidiDeviceSystem::beginCycle (juce::uint32 numFrames) noexcept
{
    // The thread-local lets sendBlockOfMessages and readCycleInput recognise this cycle.
    currentCycle = this;
    // Set before any port is read, so waitForCycleBoundary sees a cycle that might read a port
    // being taken out.
    inCycle.store (true);

    for (auto& slot : table)
    {
        auto* port = slot.load (std::memory_order_acquire);
        if (port == nullptr)
            continue;

        // Sequentially consistent with inCycle: a port taken out before this cycle began
        // is never read in it (waitForCycleBoundary).
        auto* jackPort = port->live.load();
        if (jackPort == nullptr)
            continue;

        auto* buffer = jack_port_get_buffer (jackPort, numFrames);

        if (port->isInput)
        {
            port->events.clear();
            const auto count = jack_midi_get_event_count (buffer);

            for (juce::uint32 i = 0; i < count; ++i)
            {
                jack_midi_event_t event;
                if (jack_midi_event_get (&event, buffer, i) != 0 || event.size == 0)
                    continue;

                if (event.size == 1 && event.buffer[0] == 0xfe)
                    continue; // active sensing, dropped as from every device

                // Each event costs its bytes plus 6 of MidiBuffer bookkeeping. Example: with 65530
                // bytes used, a 3-byte event needs 9 more, passes portBytes (65536) and is
                // dropped.
                if (port->events.data.size() + 6 + (int) event.size > portBytes
                    || event.size > (size_t) MidiEventQueue::largestMidiBufferEvent)
                {
                    ++dropped;
                    continue;
                }

                port->events.addEvent (event.buffer, (int) event.size, (int) event.time);
            }
        }
        else
        {
            jack_midi_clear_buffer (buffer);
            port->cycleBuffer = buffer;
            port->cycleFrames = numFrames;
            port->lastFrame = 0;

            // What was sent outside a cycle leaves first, at frame 0, in the order it
            // was sent: a message from another thread after the audio thread's messages
            // queued before it.
            juce::uint8 message[4096];

            // Each call pops or discards exactly one message, so the loop below ends. Messages
            // larger than the stack buffer are popped straight into space reserved in the JACK
            // buffer.
            const auto writeNext = [&] (MidiEventQueue& queue, const MidiEventQueue::Header& header)
            {
                if (header.numBytes > (int) sizeof (message))
                {
                    if (auto* space = jack_midi_event_reserve (buffer, 0, (size_t) header.numBytes))
                        queue.pop (space, header.numBytes);
                    else
                    {
                        queue.discardNext();
                        ++dropped;
                    }
                    return;
                }

                const int n = queue.pop (message, (int) sizeof (message));
                if (jack_midi_event_write (buffer, 0, message, (size_t) n) != 0)
                    ++dropped;
            };

            // Example: audioPopped 2, fromOthers' head stamped 3, one audio message queued: the
            // audio message goes first (audioPopped 3), then the other message; the loop ends when
            // both queues are empty.
            for (;;)
            {
                MidiEventQueue::Header other, audio;
                const auto haveOther = port->fromOthers.peek (other);

                if (haveOther && (juce::int64) other.timeMs <= port->audioPopped)
                {
                    writeNext (port->fromOthers, other);
                }
                else if (port->fromAudio.peek (audio))
                {
                    writeNext (port->fromAudio, audio);
                    ++port->audioPopped;
                }
                else if (haveOther)
                {
                    writeNext (port->fromOthers, other);
                }
                else
                {
                    break;
                }
            }
        }
    }
}

void JackMidiDeviceSystem::endCycle() noexcept
{
    // Only the process thread's own fields: the rest may be changing for a port not live.
    for (auto& slot : table)
        if (auto* port = slot.load (std::memory_order_acquire))
            port->cycleBuffer = nullptr;

    // Counted before inCycle clears, so a waiter sees progress either way.
    cyclesDone.fetch_add (1);
    inCycle.store (false);
    currentCycle = nullptr;
}

void JackMidiDeviceSystem::readCycleInput (const juce::String& deviceName, juce::MidiBuffer& dest, int numSamples) noexcept
{
    // Static: the system comes from the thread-local, so only the one running on this thread is
    // read.
    auto* system = currentCycle;
    if (system == nullptr || ! isJackName (deviceName))
        return;

    for (auto& slot : system->table)
    {
        auto* port = slot.load (std::memory_order_acquire);
        // Live first: a port that is not live may be being renamed.
        if (port == nullptr || port->live.load() == nullptr || ! port->isInput || port->deviceName != deviceName)
            continue;

        // An empty dest takes a plain copy; otherwise events are merged in time order using the
        // port's scratch buffer.
        if (dest.isEmpty())
            MidiBufferOps::copy (port->events, dest);
        else
            MidiBufferOps::merge (port->events, dest, port->scratch, numSamples);
        return;
    }
}

} // namespace quarniva
