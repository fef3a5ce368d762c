/*
 * Renders a MIDI file through a loaded document on the calling thread with no device, and writes
 * what the document's MIDI output blocks sent to a new MIDI file. The constructor registers
 * DeviceFormat, so every MIDI input node the document creates is a FedMidiInput reading the
 * renderer's Feed. render first fills the Feed with the input's events on samples, then loads the
 * document and wraps each output node in a capturing OutputTrack. It then advances
 * feed->blockStart once per buffer before each processBlock, because the inputs and the captured
 * outputs both read it by reference. Finally it converts the captured samples back to ticks and
 * writes them out.
 */
#include "document/OfflineRenderer.h"

#include "blocks/framework/InternalPluginFormat.h"
#include "document/FilterGraph.h"
#include "blocks/generators/StandardMidiFile.h"
#include "document/UserMessages.h"
#include "engine/AudioGraphIOProcessor.h"
#include "engine/NoteTrackingMidiOutput.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarniva
{

namespace
{
    // A MIDI message with its absolute sample position, counted from the start of the render.
    struct TimedMessage
    {
        juce::int64 sample;
        juce::MidiMessage message;
    };

    juce::String quoted (const juce::File& file)
    {
        return "\"" + file.getFullPathName() + "\"";
    }
}

//==============================================================================
/** The input file's events on their samples, and where the graph's current buffer starts. */
class OfflineRenderer::Feed
{
public:
    // FedMidiInput moves a single cursor forward through this vector, so it must be filled in
    // sample order before the graph runs.
    std::vector<TimedMessage> events; // in sample order
    // Absolute sample of the first sample in the buffer being processed. Every FedMidiInput and
    // CapturedOutput reads it by reference, so render must set it before each processBlock.
    juce::int64 blockStart = 0;
};

namespace
{
    /** A MIDI input block that takes its messages from the feed instead of a device. It
        keeps the device node's name and description, so the document sees no difference. */
    class FedMidiInput final : public AudioGraphIOProcessor
    {
    public:
        // Both arguments are kept as references, not copies, so the block follows render's updates
        // to the feed; the feed must outlive the block.
        FedMidiInput (const juce::String& nameOfDevice, double rate, const std::vector<TimedMessage>& eventsToFeed,
                      const juce::int64& blockStartToFollow)
            : AudioGraphIOProcessor (midiInputNode, nameOfDevice, rate),
              events (eventsToFeed), blockStart (blockStartToFollow)
        {
        }

        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override  { feed (midi, audio.getNumSamples()); }
        void processBlock (juce::AudioBuffer<double>& audio, juce::MidiBuffer& midi) override { feed (midi, audio.getNumSamples()); }

    private:
        // Takes the events whose sample falls in [blockStart, blockStart + numSamples) and places
        // them at offsets within the buffer. For example, with blockStart 512 and 512 samples, an
        // event at sample 700 goes in at offset 188. An event already behind blockStart is
        // consumed without being sent.
        void feed (juce::MidiBuffer& midi, int numSamples)
        {
            // Anything already in the buffer is dropped, so the only MIDI this block puts out
            // comes from the feed.
            midi.clear();
            const auto end = blockStart + numSamples;

            for (; next < events.size() && events[next].sample < end; ++next)
                if (events[next].sample >= blockStart)
                    midi.addEvent (events[next].message, (int) (events[next].sample - blockStart));
        }

        const std::vector<TimedMessage>& events;
        const juce::int64& blockStart;
        // Index of the first event not yet consumed. It is never reset, so one instance makes a
        // single pass through the events.
        size_t next = 0;
    };

    /** Where an output block's messages go: kept with the sample at which they were sent. */
    class CapturedOutput final : public MidiDeviceSystem::Output
    {
    public:
        CapturedOutput (const juce::String& nameOfDevice, const juce::int64& blockStartToFollow)
            : name (nameOfDevice), blockStart (blockStartToFollow)
        {
        }

        juce::String getName() const override { return name; }

        // Turns the buffer-relative positions into absolute samples: with blockStart 1024, a
        // message at position 10 is kept at sample 1034.
        void sendBlockOfMessagesNow (const juce::MidiBuffer& buffer) override
        {
            for (const auto metadata : buffer)
                messages.push_back ({ blockStart + metadata.samplePosition, metadata.getMessage() });
        }

        // No thread is started, so messages are stored on the thread that runs the graph.
        void startBackgroundThread() override {}
        void stopBackgroundThread() override {}

        const juce::String name;
        std::vector<TimedMessage> messages;

    private:
        const juce::int64& blockStart;
    };

    /** One output block during a render: its node, what it sent, and the notes it left on. */
    struct OutputTrack
    {
        // tracker is built on a reference to captured, which is declared before it and so is
        // constructed first; swapping the two member declarations would hand the tracker an
        // unconstructed object.
        OutputTrack (AudioGraphIOProcessor& nodeToUse, const juce::int64& blockStart)
            : node (nodeToUse), captured (nodeToUse.getDeviceName(), blockStart), tracker (captured)
        {
        }

        AudioGraphIOProcessor& node;
        CapturedOutput captured;
        // Sits between the node and captured, so that render can end the notes still sounding
        // after the run.
        NoteTrackingMidiOutput tracker;
    };
}

//==============================================================================
/** The internal block catalogue, except that MIDI input blocks read the feed. */
class OfflineRenderer::DeviceFormat final : public InternalPluginFormat
{
public:
    explicit DeviceFormat (const Feed& feedToUse) : feed (feedToUse) {}

private:
    // MIDI input descriptions become a FedMidiInput bound to the feed; every other category is
    // created by the base catalogue. A null instance is reported to the callback with
    // creationError.
    void createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback callback) override
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;

        if (description.category == AudioGraphIOProcessor::getCategory (AudioGraphIOProcessor::midiInputNode))
        {
            instance = std::make_unique<FedMidiInput> (description.name, initialSampleRate, feed.events, feed.blockStart);
            instance->setRateAndBufferSizeDetails (initialSampleRate, initialBufferSize);
        }
        else
        {
            instance = createInstance (description.name, description.category, initialSampleRate, initialBufferSize);
        }

        const juce::String error (instance != nullptr ? juce::String() : juce::String (creationError));
        callback (std::move (instance), error);
    }

    const Feed& feed;
};

//==============================================================================
OfflineRenderer::OfflineRenderer()
    : feed (std::make_unique<Feed>())
{
    // The format manager takes ownership of the format. The format keeps a reference to *feed,
    // which is why feed is created in the initializer list before this line runs.
    formatManager.addFormat (new DeviceFormat (*feed));
}

OfflineRenderer::~OfflineRenderer() = default;

juce::Result OfflineRenderer::render (const Settings& settings, juce::StringArray& warnings, Summary* summary)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto rate = settings.sampleRate;
    const auto bufferSize = settings.bufferSize;

    // These are checked first, so nothing is read or written for settings that are out of range.
    if (rate <= 0.0 || bufferSize <= 0 || settings.tailSeconds < 0.0)
        return juce::Result::fail ("The sample rate, buffer size and tail must be positive");

    //==============================================================================
    // The input file, its events placed on samples.
    if (settings.output.isDirectory())
        return juce::Result::fail ("Cannot write the MIDI file " + quoted (settings.output) + ": it is a folder");

    auto input = StandardMidiFile::load (settings.input);

    // A null file means the load failed; its warnings are collected only after a successful load.
    if (input.file == nullptr)
        return juce::Result::fail ("Cannot read the MIDI file " + quoted (settings.input) + ": " + input.result.getErrorMessage());

    for (const auto& warning : input.warnings)
        warnings.add (warning);

    const auto& inputFile = *input.file;
    const auto& tempoMap = inputFile.getTempoMap();

    // Points into inputFile's events, which stay alive for the whole of render because input does.
    struct TickedMessage
    {
        juce::int64 tick;
        const juce::MidiMessage* message;
    };

    std::vector<TickedMessage> ticked;

    // Meta events are not fed to the blocks; the tempo, time and key signature events reach the
    // output through the conductor events written into the first track.
    for (const auto& track : inputFile.tracks)
        for (const auto& event : track.events)
            if (! event.message.isMetaEvent())
                ticked.push_back ({ event.tick, &event.message });

    // Tracks in file order at equal ticks, each track's own order kept (a note-on and
    // its note-off at the same tick stay in that order).
    std::stable_sort (ticked.begin(), ticked.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    feed->events.clear();
    feed->events.reserve (ticked.size());
    // Reset for this render, since the feed is shared with any earlier render on this object.
    feed->blockStart = 0;

    double lastEventSeconds = 0.0;

    for (const auto& t : ticked)
    {
        // Negative times are clamped to sample 0.
        const auto seconds = juce::jmax (0.0, tempoMap.ticksToSeconds ((double) t.tick));
        lastEventSeconds = juce::jmax (lastEventSeconds, seconds);
        // For example, an event at 0.5 s at 48000 Hz lands on sample 24000.
        feed->events.push_back ({ (juce::int64) std::llround (seconds * rate), *t.message });
    }

    //==============================================================================
    // The document, with the chosen preset.
    if (! settings.document.existsAsFile())
        return juce::Result::fail ("Cannot read the document " + quoted (settings.document) + ": no such file");

    // Loading through formatManager is what makes the document's MIDI input nodes FedMidiInput
    // instances.
    FilterGraph document (formatManager);
    document.setOpensWindowsOnLoad (false);

    auto& graph = document.getGraph();
    // The graph gets the render's rate and buffer size before the document is loaded into it.
    graph.setPlayConfigDetails (0, 0, rate, bufferSize);

    {
        // Blocks left out are named below, one line each; nothing waits for a click.
        UserMessages::ScopedHandler quiet ([&warnings] (const juce::String& title, const juce::String& message)
        {
            // The handler is only installed inside this scope, so messages that arise during the
            // run do not go to warnings.
            if (title != FilterGraph::missingBlocksTitle)
                warnings.add (title + ": " + message.replace ("\n", " ").trim());
        });

        const auto loaded = document.loadDocument (settings.document);

        if (loaded.failed())
            return juce::Result::fail ("Cannot read the document " + quoted (settings.document) + ": " + loaded.getErrorMessage());

        if (settings.preset.isNotEmpty())
        {
            auto* snapshot = document.presets.get (settings.preset);

            if (snapshot == nullptr)
                return juce::Result::fail ("The document " + quoted (settings.document) + " has no preset named \"" + settings.preset + "\"");

            const std::unique_ptr<juce::XmlElement> copy (new juce::XmlElement (*snapshot));
            document.restoreFromXml (*copy);
        }
    }

    for (const auto& missing : document.getMissingBlocks())
        warnings.add ("Block \"" + missing.name + "\" (" + missing.formatName + ") could not be loaded and is left out");

    //==============================================================================
    // The device blocks.
    int numInputBlocks = 0;
    std::vector<std::unique_ptr<OutputTrack>> outputs;

    // FedMidiInput is tested first because it is itself an AudioGraphIOProcessor. Each output node
    // gets a tracker and capture that follow feed->blockStart.
    for (auto* node : graph.getNodes())
    {
        if (dynamic_cast<FedMidiInput*> (node->getProcessor()) != nullptr)
            ++numInputBlocks;
        else if (auto* device = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
            if (device->getType() == AudioGraphIOProcessor::midiOutputNode)
                outputs.push_back (std::make_unique<OutputTrack> (*device, feed->blockStart));
    }

    if (numInputBlocks == 0)
        return juce::Result::fail ("The document " + quoted (settings.document) + " has no MIDI input block to feed");

    if (outputs.empty())
        return juce::Result::fail ("The document " + quoted (settings.document) + " has no MIDI output block to record");

    //==============================================================================
    // The run, buffer by buffer.
    const auto lastEventSample = feed->events.empty() ? (juce::int64) 0 : feed->events.back().sample;
    // The count includes the last event's own sample and then the rounded-up tail. For example, a
    // last event at sample 96000 with a 2 s tail at 48000 Hz gives 96000 + 1 + 96000 = 192001
    // samples. At 512 per buffer that is (192001 + 511) / 512 = 376 buffers.
    const auto numSamples = lastEventSample + 1 + (juce::int64) std::ceil (settings.tailSeconds * rate);
    const auto numBuffers = (numSamples + bufferSize - 1) / bufferSize;

    // The outputs are connected before the first buffer, so messages sent from sample 0 are
    // captured.
    for (auto& output : outputs)
        output->node.setOutput (&output->tracker);

    {
        // Silent stereo audio, cleared before each buffer; only the MIDI matters.
        juce::AudioBuffer<float> audio (2, bufferSize);
        juce::MidiBuffer midi;

        graph.prepareToPlay (rate, bufferSize);
        graph.setNonRealtime (true);
        // Called directly rather than left for the message loop, so the graph's pending update
        // takes effect before the first processBlock.
        graph.handleAsyncUpdate();

        for (juce::int64 b = 0; b < numBuffers; ++b)
        {
            // Set before processBlock, so the inputs feed and the captures stamp this buffer's
            // samples.
            feed->blockStart = b * bufferSize;
            audio.clear();
            midi.clear();
            graph.processBlock (audio, midi);
        }

        // Messages that reach the captured outputs after the run are stamped from the end of the
        // last buffer (376 × 512 = 192512 in the example above).
        feed->blockStart = numBuffers * bufferSize;

        for (auto& output : outputs)
        {
            // The node is detached first, then the tracker sends note-offs for the notes it
            // recorded as still on.
            output->node.setOutput (nullptr);
            output->tracker.sendNoteOffsForSoundingNotes();
        }

        graph.releaseResources();
    }

    //==============================================================================
    // The output file, in the input's time base.
    std::vector<juce::MidiMessageSequence> outputTracks (outputs.size());
    int numEventsWritten = 0;

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        auto& track = outputTracks[i];
        // Meta event type 3 is the track name in a standard MIDI file; it is taken from the
        // output's device name.
        track.addEvent (juce::MidiMessage::textMetaEvent (3, outputs[i]->captured.name), 0.0);

        // Only the first track carries the input's conductor events.
        if (i == 0)
            track.addSequence (tempoMap.getConductorEvents(), 0.0);

        for (const auto& m : outputs[i]->captured.messages)
        {
            auto message = m.message;
            // Converts the sample back through seconds to the nearest whole tick: sample 24000 at
            // 48000 Hz becomes 0.5 s, then the tempo map's tick for 0.5 s.
            message.setTimeStamp ((double) std::llround (tempoMap.secondsToTicks ((double) m.sample / rate)));
            track.addEvent (message);

            // Only messages a MIDI file can hold are counted; writeToFile reports the rest through
            // numLeftOut.
            if (StandardMidiFile::isWritable (message))
                ++numEventsWritten;
        }
    }

    // These pointers stay valid because outputTracks is not resized after this point.
    std::vector<const juce::MidiMessageSequence*> tracksToWrite;

    for (auto& track : outputTracks)
        tracksToWrite.push_back (&track);

    int numLeftOut = 0;
    const auto written = StandardMidiFile::writeToFile (settings.output, tempoMap.getTimeFormat(), tracksToWrite, &numLeftOut);

    if (written.failed())
        return juce::Result::fail ("Cannot write the MIDI file " + quoted (settings.output) + ": " + written.getErrorMessage());

    if (numLeftOut > 0)
        warnings.add (juce::String (numLeftOut) + " messages that a MIDI file cannot hold (real-time, system common or damaged"
                      " ones) were left out of " + quoted (settings.output));

    // Reached only on success, so a failed render leaves the summary untouched.
    if (summary != nullptr)
    {
        summary->numInputBlocks = numInputBlocks;
        summary->numOutputBlocks = (int) outputs.size();
        summary->numEventsRead = (int) feed->events.size();
        summary->numEventsWritten = numEventsWritten;
        summary->inputSeconds = lastEventSeconds;
        summary->numSamples = numSamples;
    }

    return juce::Result::ok();
}

} // namespace quarniva
