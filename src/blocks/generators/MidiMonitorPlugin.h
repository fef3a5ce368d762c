#pragma once

#include "engine/SoundingNotes.h"

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/VeskAudioProcessor.h"
#include "blocks/generators/MidiMonitorEventQueue.h"
#include "blocks/generators/MidiMonitorRecorder.h"
#include "blocks/generators/MidiMonitorText.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace quarniva
{

/**
    "MIDI Monitor": shows the messages reaching its input as readable lines, records them
    since the last clearing, and passes its input on to its output (Thru).

    The audio thread only stamps each message that passes the filters and pushes it into a
    fixed-size lock-free queue; a timer on the message thread takes the messages out into
    the recorder and, while an editor listens, into display lines. So the audio thread
    never allocates for the recording, and saving works on the message thread alone.

    Threads:
    - processBlock: audio thread. It reads the settings (atomics) without locking.
    - everything else (settings, state, clearing, saving, the line listener): message thread.
*/
class MidiMonitorPlugin : public VeskAudioProcessor,
                          public juce::ChangeBroadcaster,
                          private juce::Timer
{
public:
    enum Index
    {
        hue, saturation, brightness, contrast, power, thru, showBytes, wordWrap, showTime, timeMode,
        ticksPerBeat, framesPerSecond, numParameters = 15
    };

    explicit MidiMonitorPlugin (const BlockType& type);
    ~MidiMonitorPlugin() override;

    /** The block with its default settings file applied. */
    static std::unique_ptr<InternalPlugin> create (const BlockType& type);

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    bool isNoteTransparent() const override { return true; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    const juce::String getProgramName (int) override { return programName; }
    void changeProgramName (int, const juce::String& newName) override { programName = newName; }

    void getStateInformation (juce::MemoryBlock& destData) override;

    // IndexedParameterSource
    int getNumIndexedParameters() const override { return numParameters; }
    juce::String getIndexedParameterName (int index) const override;
    float getIndexedDefaultValue (int index) const override;
    float getIndexedValue (int index) const override;
    void setIndexedValue (int index, float value) override;
    juce::String getIndexedText (int index, float value) const override;

    bool isOn (int index) const noexcept { return getIndexedValue (index) >= 0.5f; }

    //==============================================================================
    /** One message as the display shows it. */
    struct Line
    {
        juce::String bytes, time, text;
    };

    /** Receives the lines of new messages (message thread), all lines of one take in one
        call; empty to stop. Only while a listener is set are lines made. */
    void setLineListener (std::function<void (const std::vector<Line>&)> listener) { lineListener = std::move (listener); }

    /** Takes the queued messages into the recording and the display now (the timer does
        this every 50 ms). */
    void takeQueuedMessages();

    /** Empties the recording, restarts its time at the next message. */
    void clearRecording();

    const MidiMonitorRecorder& getRecorder() const noexcept { return recorder; }
    juce::Result writeMidiFile (const juce::File& file) const { return recorder.writeMidiFile (file); }

    MidiMonitorText::Filters getFilters() const noexcept;
    void setFilter (int menuId, bool shouldShow);
    bool getFilter (int menuId) const noexcept;

    int getMaxLines() const noexcept { return maxLines; }
    void setMaxLines (int lines) { maxLines = juce::jlimit (1, 5000000, lines); sendChangeMessage(); }

    int editorWidth = 392, editorHeight = 250;

    static constexpr const char* aboutText =
        "Quarniva MIDI Monitor v1.0\n\n"
        "You can save a \"MIDI_Monitor.fxp\" with your default settings.\n\n"
        "Controls:\n"
        "\"clear\" - Clears the display and recorded MIDI buffer.\n\n"
        "\"on\" - The plugin is on when this is checked.\n"
        "\"thru\" - When checked, input events are passed to the output.\n"
        "\"bytes\" - Displays raw MIDI data in hexadecimal format.\n"
        "\"time\" - Displays time of MIDI events.\n"
        "\"wrap\" - Toggles word wrapping for the monitor box.\n\n"
        "\"color\" - Set background colors by Hue, Saturation, Lightness.\n\n"
        "\"menu\" - Options for: \n"
        "     - Time format\n"
        "     - Maximum number of lines to display\n"
        "     - MIDI event types to display\n\n"
        "\"save\" - Save monitor log as MIDI file or plain text. Specify .mid or .txt extension, or leave blank to save both. "
        "MIDI file contains all events since \"clear\" button was pressed. Text file contains the current contents of the monitor display.";

protected:
    bool restoreState (const void* data, int sizeInBytes) override;

private:
    void timerCallback() override { takeQueuedMessages(); }
    Line makeLine (const MidiMonitorEventQueue::Stamp& stamp, const juce::uint8* data) const;

    std::array<std::atomic<float>, numParameters> values;
    std::array<std::atomic<bool>, 9> filters;
    std::atomic<int> maxLines { 5000 };
    juce::String programName { "midiMonitor" };

    MidiMonitorEventQueue queue;
    MidiMonitorRecorder recorder;
    std::function<void (const std::vector<Line>&)> lineListener;
    std::atomic<bool> restartTime { true };

    // Audio thread only.
    SoundingNotes passedNotes; // what went through while on and thru, until released
    juce::int64 sampleCounter = 0, bufferCounter = 0;
    double tempo = 120.0, bufferPosition = 0.0;
    int numerator = 4, denominator = 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitorPlugin)
};

} // namespace quarniva
