#pragma once

#include "engine/MidiDeviceSystem.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>

namespace quarniva
{

class JackMidiDeviceSystem;
class NoteTrackingMidiOutput;
class QueuedMidiOutput;

/**
    Owns the audio device and every open MIDI device.

    It opens the audio device the user chose, from the types "ALSA", "JACK" and
    "Virtual" (on Linux; CoreAudio first on macOS), and calls the registered audio
    callbacks (the audio player) on the device's thread. It opens any number of MIDI
    inputs and passes their messages to callbacks registered per device name (the
    device nodes' collectors), and any number of MIDI outputs that device nodes send
    through. The user's choices are kept as a "DEVICESETUP" XML element. A change
    message is broadcast whenever devices are opened, closed or re-configured.

    MIDI devices are reached through a MidiDeviceSystem: JUCE's devices in the
    program, an in-process loopback in tests; JACK MIDI ports join them while the JACK
    device is open (JackMidiDeviceSystem, served in JACK's own process callback, so
    JACK outputs get no sending thread).

    A JACK server that stops or crashes takes its device with it: the manager falls
    back as at start-up (the default device of the first type that has one, else the
    Virtual device), tells onAudioDeviceLost once, keeps the saved choice, and returns
    to the JACK device when the server is back. JACK MIDI devices stay open meanwhile
    and get their ports and connections again.

    At start-up without a usable saved set-up it opens the default device of the
    first type that has one, and the "Virtual Device" when no real device opens, so
    the graph always runs.

    Threads:
    - audio callbacks run on the audio thread under the audio callback lock; adding
      and removing audio callbacks take the same lock.
    - MIDI input is handled on each input's thread under the MIDI callback lock;
      registering and removing MIDI callbacks take the same lock.
    - everything else: message thread. Change messages arrive asynchronously.

    Before a MIDI output is closed it is detached from every MidiOutputSlot (the output
    nodes), so no node is left holding a deleted device. Each open output queues what the
    audio thread hands it and sends it from a thread of its own (QueuedMidiOutput);
    closing one first sends what it still holds.
*/
class DeviceManager : public juce::ChangeBroadcaster
{
public:
    struct AudioDeviceSetup
    {
        juce::String outputDeviceName;
        juce::String inputDeviceName;
        double sampleRate = 0.0;
        int bufferSize = 0;
        juce::BigInteger inputChannels;
        bool useDefaultInputChannels = true;
        juce::BigInteger outputChannels;
        bool useDefaultOutputChannels = true;

        bool operator== (const AudioDeviceSetup& other) const;
        bool operator!= (const AudioDeviceSetup& other) const { return ! operator== (other); }
    };

    /** A signal level, measured only while somebody besides the manager holds it. */
    class LevelMeter : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<LevelMeter>;

        void updateLevel (const float* const* channelData, int numChannels, int numSamples) noexcept;
        double getCurrentLevel() const noexcept { return level.load(); }

    private:
        std::atomic<float> level { 0.0f };
    };

    /** Uses JUCE's MIDI devices when no other system is given. */
    explicit DeviceManager (std::unique_ptr<MidiDeviceSystem> midiSystem = nullptr);
    ~DeviceManager() override;

    //==============================================================================
    /** Opens the devices from a saved "DEVICESETUP" element, or the defaults when there
        is none or it cannot be opened. Returns an error text, empty on success. */
    juce::String initialise (int numInputChannelsNeeded, int numOutputChannelsNeeded,
                             const juce::XmlElement* savedState);

    /** Opens the default devices, preferring a device whose name matches the wildcard
        pattern; falls back through the types in order and finally to the Virtual device. */
    juce::String initialiseDefault (const juce::String& preferredDefaultDeviceName = {},
                                    const AudioDeviceSetup* preferredSetup = nullptr);

    juce::String setAudioDeviceSetup (const AudioDeviceSetup& newSetup, bool treatAsChosenDevice);
    void getAudioDeviceSetup (AudioDeviceSetup& result) const { result = currentSetup; }
    AudioDeviceSetup getAudioDeviceSetup() const { return currentSetup; }

    juce::AudioIODevice* getCurrentAudioDevice() const noexcept { return currentAudioDevice.get(); }
    juce::String getCurrentAudioDeviceType() const { return currentDeviceType; }
    juce::AudioIODeviceType* getCurrentDeviceTypeObject() const;

    /** Switches to another device type and opens its last or default device. */
    void setCurrentAudioDeviceType (const juce::String& type, bool treatAsChosenDevice);

    const juce::OwnedArray<juce::AudioIODeviceType>& getAvailableDeviceTypes();

    /** Re-opens the device of the current setup when none is open. */
    void restartLastAudioDevice();
    /** Stops and deletes the device but keeps the setup, so restartLastAudioDevice can re-open it. */
    void closeAudioDevice();
    void stopDevice();
    /** Closes and deletes the device and forgets the setup's device names. */
    void deleteCurrentDevice();

    void scanDevicesIfNeeded();

    void addAudioCallback (juce::AudioIODeviceCallback* callback);
    void removeAudioCallback (juce::AudioIODeviceCallback* callback);

    /** A copy of the last explicit settings ("DEVICESETUP"); null before any. */
    std::unique_ptr<juce::XmlElement> createStateXml() const;

    //==============================================================================
    void setMidiInputEnabled (const juce::String& name, bool enabled);
    bool isMidiInputEnabled (const juce::String& name) const;

    void setMidiOutputEnabled (const juce::String& name, bool enabled);
    bool isMidiOutputEnabled (const juce::String& name) const;

    /** Registers a callback for the input of this name (empty: every input). */
    void addMidiInputCallback (const juce::String& name, juce::MidiInputCallback* callback);

    /** Removes every entry for this name with this callback; with a null callback,
        every entry for this name. */
    void removeMidiInputCallback (const juce::String& name, juce::MidiInputCallback* callback);

    /** Removes the callback from every live manager, whatever name it was registered
        under. When this returns the callback is not running and will not be called. */
    static void removeMidiInputCallbackEverywhere (juce::MidiInputCallback* callback);

    /** Names of the open MIDI devices, in opening order. */
    juce::StringArray getOpenMidiInputNames() const;
    juce::StringArray getOpenMidiOutputNames() const;

    /** The open output of this name, or null. Owned by the manager. It is a
        NoteTrackingMidiOutput in front of the device's QueuedMidiOutput: closing the output (switching it
        off, or the manager going) first sends it note-offs for the notes it has sounding,
        then a pedal release on each channel whose sustain pedal it left held. */
    MidiDeviceSystem::Output* getOpenMidiOutput (const juce::String& name) const;

    /** Panic: every open output gets note-offs for the notes it has sounding, then "All
        Notes Off" and "Reset All Controllers" on all 16 channels, queued after what the
        output nodes have handed it so far (they go on sending meanwhile). */
    void panic();

    /** The system's MIDI devices as given to the constructor (JUCE's, or a test loopback). */
    MidiDeviceSystem& getMidiDeviceSystem() const noexcept;

    /** Every MIDI device the manager can open: the system's, and JACK MIDI ports while
        the JACK device is open. Lists and blocks choose from these. */
    MidiDeviceSystem& getMidiDevices() const noexcept { return *midiSystem; }

    /** The JACK MIDI side of getMidiDevices(). */
    JackMidiDeviceSystem& getJackMidi() const noexcept { return *jackMidi; }

    /** Called once, on the message thread, when the audio device was lost (the JACK
        server stopped or crashed) and the manager fell back to another device; it
        returns to the lost one by itself when it is back. The text says so. */
    std::function<void (const juce::String& message)> onAudioDeviceLost;

    /** True while a lost device is waited for. */
    bool isWaitingForLostDevice() const noexcept { return lostSetup != nullptr; }

    /** "Keep timing" for the output of this name: its messages leave at their callback's
        time plus one buffer period plus their sample position, instead of at once. Kept
        by name in the "DEVICESETUP" XML (attribute "keepTiming" of "MIDIOUTPUT"; absent
        means off), also while the device is closed. */
    void setMidiOutputKeepsTiming (const juce::String& name, bool shouldKeepTiming);
    bool midiOutputKeepsTiming (const juce::String& name) const;

    /** Messages the output of this name could not queue or send, since the manager was
        made (including while it was open before). */
    int getNumMidiOutputMessagesDropped (const juce::String& name) const;

    /** Waits until every open output has given its device what it was handed. False on
        time-out. */
    bool waitUntilMidiOutputsSent (int timeoutMs) const;

    //==============================================================================
    double getCpuUsage() const;
    int getXRunCount() const noexcept;
    LevelMeter::Ptr getInputLevelGetter() noexcept { return inputLevelMeter; }
    LevelMeter::Ptr getOutputLevelGetter() noexcept { return outputLevelMeter; }

protected:
    /** Creates the device types in the order they are offered. */
    virtual void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);

private:
    class CallbackHandler;

    struct MidiCallbackInfo
    {
        juce::String deviceName;
        juce::MidiInputCallback* callback = nullptr;
    };

    void audioDeviceIOCallbackInt (const float* const* inputChannelData, int numInputChannels,
                                   float* const* outputChannelData, int numOutputChannels,
                                   int numSamples, const juce::AudioIODeviceCallbackContext& context);
    void audioDeviceAboutToStartInt (juce::AudioIODevice* device);
    void audioDeviceStoppedInt();
    void audioDeviceErrorInt (const juce::String& message);
    void audioDeviceListChanged();
    void handleIncomingMidiMessageInt (MidiDeviceSystem::Input& source, const juce::MidiMessage& message);

    void insertDefaultDeviceNames (AudioDeviceSetup& setup) const;
    juce::AudioIODeviceType* findType (const juce::String& typeName) const;
    juce::AudioIODeviceType* findType (const juce::String& inputName, const juce::String& outputName) const;
    AudioDeviceSetup* lastSetupForType (const juce::String& typeName);
    double chooseBestSampleRate (double requestedRate) const;
    int chooseBestBufferSize (int requestedSize) const;
    void updateXml();
    juce::String openDefaultOfEveryType (const AudioDeviceSetup& baseSetup);
    void closeMidiInput (int index);
    void closeMidiOutput (int index);
    static std::unique_ptr<MidiDeviceSystem::Output> trackSoundingNotes (std::unique_ptr<MidiDeviceSystem::Output> device);
    static void releaseSoundingNotes (MidiDeviceSystem::Output& output);
    static NoteTrackingMidiOutput* trackerOf (MidiDeviceSystem::Output& output);
    static QueuedMidiOutput* queueOf (MidiDeviceSystem::Output& output);

    // Each open output is a QueuedMidiOutput: the audio thread never calls a device.
    std::unique_ptr<MidiDeviceSystem::Output> queueForSending (std::unique_ptr<MidiDeviceSystem::Output> device);
    QueuedMidiOutput* findQueuedOutput (const juce::String& name) const;
    void keepDroppedCount (MidiDeviceSystem::Output& closing);
    void readKeepTimingFromXml (const juce::XmlElement& xml);
    void writeKeepTimingToXml (juce::XmlElement& xml) const;

    void fallBackFromLostDevice();
    void retryLostDevice();
    void openRememberedMidiDevices();
    void writeJackConnectionsToXml (juce::XmlElement& xml) const;

    std::unique_ptr<MidiDeviceSystem> midiSystem;
    JackMidiDeviceSystem* jackMidi = nullptr; // midiSystem
    std::unique_ptr<CallbackHandler> callbackHandler;

    // A lost device's setup, and the timer that looks for it to return.
    std::unique_ptr<AudioDeviceSetup> lostSetup;
    juce::String lostType;
    std::unique_ptr<juce::Timer> lostDeviceRetry;

    juce::OwnedArray<juce::AudioIODeviceType> availableDeviceTypes;
    juce::OwnedArray<AudioDeviceSetup> lastDeviceTypeConfigs;
    AudioDeviceSetup currentSetup;
    std::unique_ptr<juce::AudioIODevice> currentAudioDevice;
    juce::Array<juce::AudioIODeviceCallback*> callbacks;
    int numInputChansNeeded = 2, numOutputChansNeeded = 2;
    juce::String currentDeviceType;
    juce::BigInteger inputChannels, outputChannels;
    std::unique_ptr<juce::XmlElement> lastExplicitSettings;
    bool listNeedsScanning = true;

    std::vector<std::unique_ptr<MidiDeviceSystem::Input>> enabledMidiInputs;
    juce::Array<MidiCallbackInfo> midiCallbacks;
    std::vector<std::unique_ptr<MidiDeviceSystem::Output>> enabledMidiOutputs;
    juce::StringArray midiInsFromXml, midiOutsFromXml;
    juce::StringArray midiOutputsKeepingTiming;
    juce::HashMap<juce::String, int> droppedByClosedOutputs;

    juce::CriticalSection audioCallbackLock, midiCallbackLock;

    juce::AudioBuffer<float> tempBuffer;
    std::atomic<double> cpuUsageMs { 0.0 };
    double msPerBlock = 0.0, timeToCpuScale = 0.0;
    std::atomic<int> xruns { 0 };
    LevelMeter::Ptr inputLevelMeter { new LevelMeter() }, outputLevelMeter { new LevelMeter() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceManager)
};

} // namespace quarniva
