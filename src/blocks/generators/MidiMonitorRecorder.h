#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quarniva
{

/**
    The monitor's recording: every message shown since the last clearing, stamped in
    ticks of 960 per quarter note, and the saving of it as a standard MIDI file and of the
    display as a text file.

    Saving writes beside the target and renames over it only once everything was written,
    so a failed save leaves the old file as it was; the recording itself is not changed by
    saving (the track name goes into the saved copy only).

    Threads: message thread only. The audio thread reaches it through the monitor's
    lock-free queue, never directly.
*/
class MidiMonitorRecorder
{
public:
    static constexpr int ticksPerQuarterNote = 960;

    void add (const juce::uint8* data, int numBytes, double tick);
    void clear() { recording.clear(); }

    int getNumEvents() const noexcept { return recording.getNumEvents(); }
    const juce::MidiMessageSequence& getRecording() const noexcept { return recording; }

    /** Format 1, 960 ticks a quarter note, one track named "midiMonitor" holding the recording. */
    juce::Result writeMidiFile (const juce::File& file) const;

    /** The text with CR LF line ends. */
    static juce::Result writeTextFile (const juce::File& file, const juce::String& text);

    /** Where a save to the chosen name goes: ".mid" the recording only, another extension
        the text only, no extension both, as name.mid and name.txt. */
    struct Targets
    {
        juce::File midiFile, textFile;
    };

    static Targets getTargets (const juce::File& chosen);

private:
    juce::MidiMessageSequence recording;
};

} // namespace quarniva
