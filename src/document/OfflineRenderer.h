#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quarniva
{

/**
    Plays a standard MIDI file through a set-up document without any device, as fast as
    the graph runs, and writes what the document's MIDI output blocks sent to a new MIDI
    file.

    The events of every track of the input file (meta events aside) are placed on the
    sample the file's tempo map gives them and handed, buffer by buffer, to every MIDI
    input block of the document at that sample. The graph runs one buffer after another
    as a device would drive it, generators included, until the tail after the last event
    has passed. Every MIDI output block becomes one track of the output file, named after
    its device, holding what reached it at the sample it reached it, converted back to
    ticks through the input file's tempo map; the first track also carries the input's
    tempo, time and key signature events, so the output keeps the input's time base.
    Notes an output block left sounding when the tail ends get their note-offs there, and
    a sustain pedal it left held its release, so the file never holds a stuck note.

    Blocks that cannot be created here (a plug-in not installed) are left out and named
    in the warnings; the rest of the document renders.

    Threads: message thread only (the graph runs on the calling thread). Needs a
    message manager but no display and no audio or MIDI device.
*/
class OfflineRenderer
{
public:
    struct Settings
    {
        juce::File document, input, output;
        juce::String preset;          // empty: the document as saved
        double sampleRate = 48000.0;
        int bufferSize = 512;
        double tailSeconds = 2.0;
    };

    /** What a successful render did. */
    struct Summary
    {
        int numInputBlocks = 0, numOutputBlocks = 0;
        int numEventsRead = 0, numEventsWritten = 0;
        double inputSeconds = 0.0;    // time of the input file's last event
        juce::int64 numSamples = 0;   // samples rendered, tail included
    };

    /** Creates the internal block catalogue; add external plug-in formats through
        getFormatManager before rendering. */
    OfflineRenderer();
    ~OfflineRenderer();

    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }

    /** Renders. On failure the result holds one line saying what went wrong, and no
        output file is written (an existing one stays as it was). Blocks left out are
        added to the warnings, one line each. */
    juce::Result render (const Settings& settings, juce::StringArray& warnings, Summary* summary = nullptr);

private:
    class Feed;
    class DeviceFormat;

    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<Feed> feed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OfflineRenderer)
};

} // namespace quarniva
