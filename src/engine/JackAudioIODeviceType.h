#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace quarniva
{

class JackMidiDeviceSystem;

/**
    The "JACK" device type, on libjack directly: audio as JUCE's own JACK type offers it
    (devices are the other clients with audio ports, "system" among them, so saved set-ups
    keep selecting theirs), plus the program's JACK MIDI ports (JackMidiDeviceSystem),
    served in the same process callback as the graph.

    A device registers the client "Quarniva Plexadra" with one audio port per channel of
    the clients it was opened for ("in_1"..., "out_1"...), sets everything the process
    callback reads before it activates the client, and changes none of it while the client
    is active. A server that stops or crashes ends the device: it reports itself as gone
    (hasServerGone) and calls the type's listeners, so the device manager can fall back.

    Threads: the process callback on JACK's thread calls the MIDI cycle and the audio
    callback; start and stop take the callback lock only to swap the callback; the JACK
    notifications (shutdown, xruns) only set flags and post to the message thread;
    everything else on the message thread.
*/
class JackAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    /** midi: the device manager's MIDI devices, which get the client's MIDI ports; may be null. */
    explicit JackAudioIODeviceType (JackMidiDeviceSystem* midi = nullptr);
    ~JackAudioIODeviceType() override;

    static constexpr const char* clientName = "Quarniva Plexadra";

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    /** True when the device is one of this type whose server has stopped or crashed. */
    static bool isDeviceWithServerGone (juce::AudioIODevice* device);

    /** True when a JACK server takes clients (a quick look, message thread). */
    static bool isServerRunning();

    class Device;

private:
    JackMidiDeviceSystem* midi;
    juce::StringArray inputNames, outputNames;
    bool hasScanned = false;
    std::shared_ptr<std::atomic<JackAudioIODeviceType*>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioIODeviceType)
};

} // namespace quarniva
