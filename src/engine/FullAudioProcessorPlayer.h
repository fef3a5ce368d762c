#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    The audio device callback that drives a processor (the graph) once per device buffer.

    The graph carries no audio: the device's inputs are ignored (the program opens none)
    and its outputs stay silent. The processor gets the device's output channels,
    cleared, as its audio buffer, and an always-empty MIDI buffer: MIDI enters and
    leaves the graph only through its device nodes.

    Threads:
    - audioDeviceIOCallbackWithContext: audio thread. Holds the player's lock and then
      the processor's callback lock while the processor runs (always in that order).
    - everything else: message thread. setProcessor prepares a new processor before
      taking the lock and releases the old one after leaving it, so the audio thread
      never waits for preparation.
*/
class FullAudioProcessorPlayer : public juce::AudioIODeviceCallback
{
public:
    explicit FullAudioProcessorPlayer (bool doublePrecisionProcessing = false);
    ~FullAudioProcessorPlayer() override;

    /** Installs the processor to run (not owned); null for none. */
    void setProcessor (juce::AudioProcessor* processorToPlay);
    juce::AudioProcessor* getCurrentProcessor() const noexcept { return processor; }

    void setDoublePrecisionProcessing (bool doublePrecision);
    bool getDoublePrecisionProcessing() const noexcept { return isDoublePrecision; }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    juce::AudioProcessor* processor = nullptr;
    juce::CriticalSection lock;
    double sampleRate = 0.0;
    int blockSize = 0;
    bool isPrepared = false;
    bool isDoublePrecision = false;
    int numInputChans = 0, numOutputChans = 0;
    juce::HeapBlock<float*> channels;
    juce::AudioBuffer<double> conversionBuffer;
    juce::MidiBuffer incomingMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FullAudioProcessorPlayer)
};

} // namespace quarniva
