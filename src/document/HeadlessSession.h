#pragma once

#include "document/FilterGraph.h"
#include "engine/DeviceManager.h"
#include "engine/DeviceNodeWiring.h"
#include "engine/FullAudioProcessorPlayer.h"
#include "engine/NoteTrackingMidiOutput.h"

#include <map>
#include <memory>

namespace quarniva
{

/**
    Runs a set-up document live on the devices of a device manager, with no window: the
    document's graph is driven by the audio device, its MIDI input blocks receive their
    devices' messages and its output blocks send to theirs, exactly as in the editor.

    Loading reads the document (and a preset, if named) without any device, so a document
    that cannot be read is reported before devices are opened. Starting opens the MIDI
    devices its device blocks name that the system offers but the saved set-up left closed (for this
    run only: the device manager's saved choices are not written anywhere by this
    class), and starts the graph. The device blocks stay joined to their devices when
    devices or the graph change.

    Stopping takes the graph off the audio device, then sends every MIDI output a
    note-off for each note it left sounding and a pedal release for each sustain pedal
    it left held, so nothing hangs on stage; then the devices are detached and the
    document released.

    The device manager keeps every MIDI output it opened for the session's lifetime:
    stop the session before disabling an output or destroying the manager.

    Threads: message thread only. The graph runs on the audio thread; outputs record
    sounding notes there without locks (NoteTrackingMidiOutput).
*/
class HeadlessSession : private juce::ChangeListener
{
public:
    /** Neither is owned; both must outlive the session. */
    HeadlessSession (juce::AudioPluginFormatManager& formats, DeviceManager& devices);
    ~HeadlessSession() override;

    /** Loads the document (and the preset, when named) without touching any device.
        Blocks that cannot be loaded are named in the warnings (one line each); the rest
        will run. Fails, with one line and nothing loaded, when the document cannot be
        read or has no such preset. Stops a running document first. */
    juce::Result load (const juce::File& documentFile, const juce::String& preset, juce::StringArray& warnings);

    /** Starts the loaded document on the devices: opens the MIDI devices its blocks name
        (a missing one is named in the warnings) and installs the graph on the audio
        device. False when nothing is loaded. */
    bool start (juce::StringArray& warnings);

    /** Stops as described above and releases the document; does nothing when nothing is
        loaded. Returns the number of messages sent: note-offs and pedal releases. */
    int stop();

    bool isRunning() const noexcept { return running; }

    /** The loaded document, or null. */
    FilterGraph* getDocument() const noexcept { return document.get(); }

    /** One line per open device: "Audio device: ...", "MIDI input: ...", "MIDI output: ...". */
    juce::StringArray describeOpenDevices() const;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void openDevicesOfBlocks (juce::StringArray& warnings);
    void wireDeviceBlocks();

    juce::AudioPluginFormatManager& formatManager;
    DeviceManager& deviceManager;
    FullAudioProcessorPlayer player;
    std::unique_ptr<FilterGraph> document;

    // The note-tracking door to each output device (kept until stop, so a node never
    // holds a deleted one), and the wiring that joins device blocks to devices through them.
    std::map<MidiDeviceSystem::Output*, std::unique_ptr<NoteTrackingMidiOutput>> trackers;
    DeviceNodeWiring wiring;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadlessSession)
};

} // namespace quarniva
