#pragma once

#include "engine/MidiDeviceSystem.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace quarniva
{

class MidiEventQueue;

/**
    Every MIDI device the program can use: the platform's (JUCE's or a test loopback,
    passed through unchanged) and, while the program's JACK client runs, JACK MIDI.

    JACK MIDI devices are the other clients' MIDI ports, listed with the prefix "JACK: "
    and the port's full name: inputs are the ports that send MIDI ("JACK: synth:out"),
    outputs the ports that take it. Opening one registers a MIDI port of the program's
    client named after the device without its prefix (stable across restarts, so a
    patchbay finds it again) and connects it to the device's port. Any patchbay may
    connect it further; the connections are remembered by port name (getConnections)
    and made again whenever the ports exist: when the client is attached again (server
    back, device re-opened) and when another client registers its ports later.

    Sample accuracy: the JACK device calls beginCycle and endCycle around its audio
    callback, on JACK's process thread. beginCycle reads each input port's events
    into a buffer at their frame offsets; the graph's input nodes take them from there
    (readCycleInput); output nodes write into the port buffers of the same cycle at their
    sample positions. No extra thread, no lock. What is sent from elsewhere (note-offs
    when an output closes, panic, a graph run by another device) goes through lock-free
    queues and leaves at frame 0 of the next cycle, another thread's messages after those
    the audio thread queued before them.

    Threads: the MidiDeviceSystem interface, attachClient, detachClient, getConnections
    and the rest on the message thread; beginCycle, endCycle and readCycleInput on JACK's
    process thread; the JACK notification callbacks post to the message thread.
*/
class JackMidiDeviceSystem : public MidiDeviceSystem
{
public:
    explicit JackMidiDeviceSystem (std::unique_ptr<MidiDeviceSystem> platform);
    ~JackMidiDeviceSystem() override;

    static constexpr const char* prefix = "JACK: ";
    static bool isJackName (const juce::String& deviceName) { return deviceName.startsWith (prefix); }

    MidiDeviceSystem& getPlatform() const noexcept { return *platform; }

    juce::StringArray getInputNames() override;
    juce::StringArray getOutputNames() override;
    std::unique_ptr<Input> openInput (const juce::String& name, InputCallback& callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& name) override;

    //==============================================================================
    /** The JACK device's client, before it is activated: registers the ports of the
        devices still open (they outlive a lost server) and, once active, connects them. */
    void attachClient (jack_client_t* client);
    /** After activation: makes the remembered connections. */
    void clientActivated();
    /** Before the client closes (or after the server vanished: then the ports are gone). */
    void detachClient (bool serverIsGone);
    bool hasClient() const noexcept { return client != nullptr; }

    /** Called on the message thread whenever the JACK MIDI devices may have changed
        (another client registered or removed ports). */
    std::function<void()> onDevicesChanged;

    /** Remembered connections of each open JACK MIDI device: "<device name>" followed
        by the foreign port names, one string each. */
    juce::StringArray getConnections (const juce::String& deviceName);
    void setRememberedConnections (const juce::String& deviceName, const juce::StringArray& ports);

    /** The full JACK name of the program's port for an open JACK MIDI device. */
    juce::String getOwnPortName (const juce::String& deviceName) const;

    //==============================================================================
    /** JACK's process thread, around the audio callback. */
    void beginCycle (juce::uint32 numFrames) noexcept;
    void endCycle() noexcept;

    /** Audio thread: adds to dest the events the JACK input of this name received in the
        JACK cycle running on this thread, at their frame offsets. Does nothing outside a
        JACK cycle or for names that are no open JACK input. */
    static void readCycleInput (const juce::String& deviceName, juce::MidiBuffer& dest, int numSamples) noexcept;

    /** Events that did not fit a port buffer or queue, over all ports. */
    int getNumDropped() const noexcept { return dropped.load(); }

    static constexpr int maxPorts = 64;
    /** Room per input port and cycle, and per output queue. */
    static constexpr int portBytes = 1 << 16;

private:
    class JackInput;
    class JackOutput;
    struct Port;

    Port* claim (const juce::String& deviceName, bool isInput);
    void release (Port& port);
    bool registerPort (Port& port);
    void connectRemembered (Port& port);
    void waitForCycleBoundary() const;
    juce::StringArray listForeign (bool sendingPorts) const;
    void handleGraphChange();
    static void portRegistered (juce::uint32, int, void*);
    static int graphOrderChanged (void*);

    std::unique_ptr<MidiDeviceSystem> platform;
    jack_client_t* client = nullptr;
    bool active = false;
    // Ports are made on the message thread and kept until the system goes; the process
    // thread sees them through the table.
    std::array<std::unique_ptr<Port>, (size_t) maxPorts> ports;
    std::array<std::atomic<Port*>, (size_t) maxPorts> table {};
    std::map<juce::String, juce::StringArray> remembered; // by device name
    std::atomic<bool> inCycle { false };
    std::atomic<juce::uint64> cyclesDone { 0 };
    std::atomic<int> dropped { 0 };
    std::shared_ptr<std::atomic<JackMidiDeviceSystem*>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackMidiDeviceSystem)
};

} // namespace quarniva
