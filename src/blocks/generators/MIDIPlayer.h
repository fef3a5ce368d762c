#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "engine/SoundingNotes.h"
#include "blocks/framework/LiveObject.h"
#include "blocks/generators/MidiFileLoader.h"

#include <array>
#include <atomic>

namespace quarniva
{

/**
    "MIDI Player": plays a standard MIDI file into the graph at sample-accurate positions.
    Its control input obeys the transport messages: Start (FA) plays from the beginning,
    Stop (FC) pauses, Continue (FB) plays on, System Reset (FF) stops and rewinds.

    Whenever playback jumps or stops (stop, seek, loop, another track, another file) the
    player ends every note it left sounding, then sends All Notes Off, All Sound Off and
    Reset All Controllers on all 16 channels. Meta events of the file never reach the
    output.

    Only the file's path is saved.

    Threads:
    - processBlock, and the transport messages at the control input: audio thread. It
      writes only within the room its output buffer has: a dense stretch of a file that
      does not fit plays on from where it stopped in the next buffer, slightly late,
      rather than growing the buffer; note-offs that do not fit go out first next time.
    - loadMIDIFile, state, play/pause/resume/reset/seek/selectTrack/setLoop/setSpeed and
      the getters: message thread. The controls are atomics the audio thread picks up at
      its next buffer; a loaded file is swapped in whole (LiveObject), so playback never
      waits for a load.
*/
class MIDIPlayer : public InternalPlugin
{
public:
    explicit MIDIPlayer (const BlockType& type);

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    /** Stops and rewinds to 0. */
    void reset() override;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Loads the file in place of the current one. On failure the player is left with no
        file, and the result (also kept for getLoadError) says why. The path is kept
        either way, so a document whose file is missing still names it. */
    juce::Result loadMIDIFile (const juce::File& file);

    void play();
    void pause();
    void resume();
    void seek (double seconds);
    /** 0 = all tracks, n = track n (from 1). Out-of-range choices are refused. */
    void selectTrack (int track);
    void setLoop (bool shouldLoop)     { loop = shouldLoop; }
    void setSpeed (double filePerReal) { speed = juce::jlimit (0.1, 3.0, filePerReal); }

    int getNumTracks() const noexcept        { return trackCount; }
    int getSelectedTrack() const noexcept    { return selectedTrack; }
    double getPosition() const noexcept      { return position; }
    double getLength() const noexcept;
    bool isPlaying() const noexcept          { return playing; }
    bool isLooping() const noexcept          { return loop; }
    double getSpeed() const noexcept         { return speed; }
    juce::String getFilePath() const         { return filePath; }
    juce::String getLoadError() const        { return loadError; }
    /** What the reader left out of the loaded file, one line each (message thread). */
    const juce::StringArray& getLoadWarnings() const noexcept { return loadWarnings; }

    /** "mm:ss:mmm", minutes modulo 60. */
    static juce::String formatTime (double seconds);

    class MIDIPlayerEditor;

private:
    struct LoadedFile
    {
        std::unique_ptr<PlayableMidiFile> file;
        juce::uint64 serial = 0;
        // Per track, the next event to play when a window did not fit the output buffer:
        // sized with the file, written by the audio thread only.
        mutable std::vector<int> nextEvent;
    };

    void applyControlEvents (const juce::MidiBuffer& control) noexcept;
    void playWindow (const LoadedFile& loaded, juce::MidiBuffer& out, int numSamples) noexcept;
    void sendAllNotesOff (juce::MidiBuffer& out) noexcept;
    bool endSoundingNotes (juce::MidiBuffer& out, int samplePosition) noexcept;

    static constexpr int maxLoopPassesPerBuffer = 8;
    void addEvent (const juce::MidiMessage& message, juce::MidiBuffer& out, int samplePosition) noexcept;
    bool hasRoomFor (const juce::MidiBuffer& out, int numBytes) const noexcept;

    juce::String filePath, loadError;
    juce::StringArray loadWarnings;
    LiveObject<LoadedFile> loaded;
    juce::uint64 nextSerial = 1;

    std::atomic<int> trackCount { 0 }, selectedTrack { 0 };
    std::atomic<double> position { 0.0 }, requestedPosition { -1.0 }, speed { 1.0 };
    std::atomic<bool> playing { false }, loop { false }, notesOffPending { false };

    // Audio thread only.
    double lastWindowEnd = -1.0;
    bool notesMaySound = false;
    // The last window stopped short at a full output buffer: the next one goes on from
    // each track's nextEvent, its late events at the buffer's start.
    bool windowCarried = false;
    // Some note-offs (or the closing controllers) did not fit: they go out first next time.
    bool releasePending = false;
    juce::uint64 serialPlayed = 0;
    SoundingNotes soundingNotes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIPlayer)
};

} // namespace quarniva
