#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace quarniva
{

/**
    The one narrow door through which the program reaches the system's MIDI devices:
    list input and output names, open an input with a callback, open an output, send.

    The program uses JUCE's devices (JuceMidiDeviceSystem); tests use an in-process
    loopback (LoopbackMidiDeviceSystem) so that the whole road from a device thread
    to an output device can be exercised on machines without MIDI hardware.

    Threads:
    - listing and opening: message thread.
    - Input: start/stop/destruction on the message thread; the callback runs on the
      device's own thread, never after stop() or destruction have returned.
    - Output: sendBlockOfMessages on the audio thread; sendBlockOfMessagesNow on any thread
      but the audio thread for outputs the device manager hands out (they queue what the
      audio thread gives them and send it from a thread of their own); the rest on the
      message thread.
*/
class MidiDeviceSystem
{
public:
    class Input;

    /** Receives the messages of an open input, on that input's thread. */
    class InputCallback
    {
    public:
        virtual ~InputCallback() = default;

        /** The message carries its arrival time in seconds of the
            juce::Time::getMillisecondCounterHiRes() clock. */
        virtual void handleIncomingMidiMessage (Input& source, const juce::MidiMessage& message) = 0;
    };

    /** An open MIDI input device. Closed when deleted. */
    class Input
    {
    public:
        virtual ~Input() = default;

        virtual juce::String getName() const = 0;
        virtual void start() = 0;
        virtual void stop() = 0;

        /** JUCE's device when there is one, for callbacks that want it; may be null. */
        virtual juce::MidiInput* getJuceInput() noexcept { return nullptr; }
    };

    /** Where a buffer of messages sits in time: the audio callback that made it. */
    struct BlockTiming
    {
        double blockTimeMs = 0.0;  // juce::Time::getMillisecondCounterHiRes() at the callback
        double sampleRate = 0.0;
        int numSamples = 0;        // the buffer's length, one buffer period
    };

    /** An open MIDI output device. Closed when deleted. */
    class Output
    {
    public:
        virtual ~Output() = default;

        virtual juce::String getName() const = 0;

        /** Sends every event at once, in buffer order, ignoring the sample positions. */
        virtual void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) = 0;

        /** Audio thread: hands over one buffer's messages with their sample positions and
            the buffer's place in time. An output that can keep the spacing does; the
            default sends at once. */
        virtual void sendBlockOfMessages (const juce::MidiBuffer& buffer, const BlockTiming&)
        {
            sendBlockOfMessagesNow (buffer);
        }

        /** How many messages the audio thread has handed over so far, for an output that
            queues them (-1 for one that sends at once). Any thread. */
        virtual juce::int64 getHandedOverCount() const noexcept { return -1; }

        /** Sends every event, from a thread other than the audio thread, after the first
            handedOver messages the audio thread handed over (a count read earlier with
            getHandedOverCount; -1: after whatever it has handed over by now). */
        virtual void sendBlockOfMessagesAfter (const juce::MidiBuffer& buffer, juce::int64 /*handedOver*/)
        {
            sendBlockOfMessagesNow (buffer);
        }

        virtual void startBackgroundThread() = 0;
        virtual void stopBackgroundThread() = 0;
    };

    virtual ~MidiDeviceSystem() = default;

    virtual juce::StringArray getInputNames() = 0;
    virtual juce::StringArray getOutputNames() = 0;

    /** Opens the input with this name; null when there is none or it cannot be opened.
        The device delivers nothing before start(). */
    virtual std::unique_ptr<Input> openInput (const juce::String& name, InputCallback& callback) = 0;

    /** Opens the output with this name; null when there is none or it cannot be opened. */
    virtual std::unique_ptr<Output> openOutput (const juce::String& name) = 0;
};

} // namespace quarniva
