#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/MidiHandOverQueue.h"

#include <array>
#include <atomic>

namespace quarniva
{

/**
    "MIDI Keyboard": a playable on-screen keyboard that also shows the notes arriving at
    its input.

    - Output 0 ("Generated signal") carries the notes played on screen (mouse or computer
      keys), at the start of the next buffer. Nothing else ever goes out there.
    - Output 1 ("Thru") carries the input's notes as the block sees them: every note-on,
      the note-off (a note-on with velocity 0 counts as one, and goes out as 8x) of a note
      that sounds on that channel, and for an all-notes-off controller (123) one note-off
      per note sounding on that channel. Everything else is dropped.

    The notes played on screen and the notes that came in are kept apart: the on-screen
    state belongs to the message thread and the input notes to the audio thread, so a
    note-off at the input can neither release a key held with the mouse nor be swallowed
    because the mouse released the same key, and no lock is shared between the threads.
    The editor lights a key when either has it down.

    Threads: the on-screen state is changed on the message thread only (its listener
    queues the notes); processBlock runs on the audio thread, owns the input notes and
    publishes them as atomics that the editor reads.
*/
class MIDIKeyboard : public InternalPlugin,
                     private juce::MidiKeyboardState::Listener
{
public:
    explicit MIDIKeyboard (const BlockType& type);
    ~MIDIKeyboard() override;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor: key width and scroll sliders over the on-screen keyboard. */
    class MIDIKeyboardEditor;

    /** The editor's view, kept with the document so that the keyboard comes back as the
        user left it: "keyWidth" (pixels) and "lowestKey" attributes of the state, written
        only when they differ from the defaults. Message thread. */
    static constexpr float defaultKeyWidth = 16.0f;
    static constexpr int defaultLowestKey = 48;

    float getKeyWidth() const noexcept            { return keyWidth; }
    void setKeyWidth (float width)                { keyWidth = juce::jlimit (10.0f, 100.0f, width); }
    int getLowestKey() const noexcept             { return lowestKey; }
    void setLowestKey (int note)                  { lowestKey = juce::jlimit (0, 127, note); }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static constexpr int generatedOutput = 0, thruOutput = 1;

    /** The notes played on screen. Message thread only. */
    juce::MidiKeyboardState& getOnScreenState() noexcept { return onScreenState; }

    /** True when the input holds the note down on the channel (1 to 16). Any thread. */
    bool isInputNoteOn (int midiChannel, int noteNumber) const noexcept;
    /** True when the input holds the note down on any channel. Any thread. */
    bool isInputNoteOnAnyChannel (int noteNumber) const noexcept;
    /** Changes whenever an input note goes on or off: the editor redraws when it moves. */
    juce::uint32 getInputNotesVersion() const noexcept { return inputNotesVersion.load (std::memory_order_acquire); }

private:
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int noteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int noteNumber, float velocity) override;

    void switchInputNote (int channelIndex, int noteNumber, bool on) noexcept;

    juce::MidiKeyboardState onScreenState;
    MidiHandOverQueue queue;

    float keyWidth = defaultKeyWidth;
    int lowestKey = defaultLowestKey;

    // One bit per channel for each note; written by the audio thread only.
    std::array<std::atomic<juce::uint16>, 128> inputNotes {};
    std::atomic<juce::uint32> inputNotesVersion { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIKeyboard)
};

} // namespace quarniva
