#include "engine/AudioGraphIOProcessor.h"

#include "engine/MultiPortMidiProcessor.h"
#include "engine/DeviceManager.h"
#include "engine/JackMidiDeviceSystem.h"

namespace quarniva
{

AudioGraphIOProcessor::AudioGraphIOProcessor (IODeviceType deviceType, const juce::String& name, double initialSampleRate)
    : AudioProcessorGraph::AudioGraphIOProcessor (deviceType),
      deviceName (name),
      inActivity (statusDurationMs),
      outActivity (statusDurationMs),
      currentSampleRate (initialSampleRate > 0.0 ? initialSampleRate : 48000.0)
{
    if (deviceType == midiInputNode)
    {
        incoming = std::make_unique<MidiEventQueue> (inputQueueBytes);
        incomingScratch.malloc ((size_t) incoming->getMaxMessageBytes());
    }

    reset (currentSampleRate.load());
}

AudioGraphIOProcessor::~AudioGraphIOProcessor()
{
    // The collector may still be registered if the node went before the re-wiring.
    DeviceManager::removeMidiInputCallbackEverywhere (this);
}

const juce::String AudioGraphIOProcessor::getName() const
{
    return deviceName + (type == midiInputNode ? " (in)" : " (out)");
}

juce::String AudioGraphIOProcessor::getCategory (IODeviceType deviceType)
{
    switch (deviceType)
    {
        case midiInputNode:   return "MIDI Input";
        case midiOutputNode:  return "MIDI Output";
        case audioInputNode:  return "Audio Input";
        case audioOutputNode: return "Audio Output";
        default:              break;
    }

    return {};
}

void AudioGraphIOProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    setRateAndBufferSizeDetails (newSampleRate, maximumBlockSize);

    // The queue keeps its messages: they carry their own arrival times.
    if (newSampleRate > 0.0)
        currentSampleRate.store (newSampleRate);
}

void AudioGraphIOProcessor::reset (double newSampleRate)
{
    if (newSampleRate > 0.0)
        currentSampleRate.store (newSampleRate);

    lastDrainMs.store (juce::Time::getMillisecondCounterHiRes());

    // The consumer skips what was queued so far; the queue itself belongs to it.
    const std::lock_guard<std::mutex> sl (producerLock);
    discardUntil.store (numPushed.load());
}

void AudioGraphIOProcessor::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    addMessageToQueue (message);
}

void AudioGraphIOProcessor::addMessageToQueue (const juce::MidiMessage& message)
{
    if (incoming == nullptr)
        return;

    const std::lock_guard<std::mutex> sl (producerLock);

    if (incoming->push (message.getRawData(), message.getRawDataSize(), message.getTimeStamp() * 1000.0))
        numPushed.fetch_add (1);
    else
        inputDropped.fetch_add (1);
}

void AudioGraphIOProcessor::removeNextBlockOfMessages (juce::MidiBuffer& buffer, int numSamples) noexcept
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto last = lastDrainMs.exchange (now);

    if (incoming == nullptr || numSamples <= 0)
        return;

    const double samplesPerMs = currentSampleRate.load() * 0.001;
    const auto skipUntil = discardUntil.load();

    // The time since the last call, in samples, maps onto this buffer, its end on the
    // buffer's end. Up to two buffers long (a call a little late or early) each message
    // keeps its distance from the end, so that the delay through the graph stays the same
    // (those that came in the first part of a late call's wait go to the start); longer (a
    // first call, a stall) it is squeezed, at most 32 buffers' worth, in order.
    const int numSourceSamples = juce::jmax (1, juce::roundToInt ((now - last) * samplesPerMs));
    const int squeezedLength = juce::jmin (numSourceSamples, numSamples << 5);
    const int squeezedStart = numSourceSamples - squeezedLength;

    MidiEventQueue::Header header;

    while (incoming->peek (header))
    {
        // Arrived after this buffer's time: the next buffer's (unless the stamp is absurd).
        if (header.timeMs > now && header.timeMs < now + 1000.0)
            break;

        const int numBytes = incoming->pop (incomingScratch, incoming->getMaxMessageBytes());

        if (numPopped++ < skipUntil || numBytes <= 0)
            continue;

        const auto sinceLast = (juce::int64) ((header.timeMs - last) * samplesPerMs);
        juce::int64 position;

        if (numSourceSamples > 2 * numSamples)
            position = (sinceLast - squeezedStart) * numSamples / squeezedLength;
        else
            position = sinceLast + numSamples - numSourceSamples;

        // A longer SysEx would corrupt the buffer: it is counted, not lost unseen.
        if (numBytes > MidiEventQueue::largestMidiBufferEvent
             || ! buffer.addEvent (incomingScratch, numBytes, (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples - 1, position)))
            inputDropped.fetch_add (1);
    }
}

void AudioGraphIOProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    process (audio, midi);
}

void AudioGraphIOProcessor::processBlock (juce::AudioBuffer<double>& audio, juce::MidiBuffer& midi)
{
    process (audio, midi);
}

template <typename SampleType>
void AudioGraphIOProcessor::process (juce::AudioBuffer<SampleType>& audio, juce::MidiBuffer& midi) noexcept
{
    const int numSamples = audio.getNumSamples();

    updateActivity (inActivity, midi, numSamples);

    if (type == midiInputNode)
    {
        if (numSamples > 0)
        {
            removeNextBlockOfMessages (midi, numSamples);

            // A JACK MIDI port hands its events with the cycle, at their frame offsets.
            JackMidiDeviceSystem::readCycleInput (deviceName, midi, numSamples);
        }

        if (auto* t = tap.load())
            t->inputArrived (tapToken.load(), midi, numSamples);
    }
    else if (type == midiOutputNode)
    {
        const MidiDeviceSystem::BlockTiming timing { juce::Time::getMillisecondCounterHiRes(),
                                                     currentSampleRate.load(), numSamples };

        if (auto* t = tap.load())
            t->outputLeaving (tapToken.load(), midi, numSamples);

        output.send (midi, timing);
    }

    updateActivity (outActivity, midi, numSamples);
}

void AudioGraphIOProcessor::updateActivity (std::atomic<double>& activity, const juce::MidiBuffer& midi,
                                            int numSamples) noexcept
{
    if (! midi.isEmpty())
        activity.store (statusDurationMs, std::memory_order_relaxed);
    else
        activity.store (juce::jmax (0.0, activity.load (std::memory_order_relaxed)
                                             - numSamples * 1000.0 / currentSampleRate.load()),
                        std::memory_order_relaxed);
}

void AudioGraphIOProcessor::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = deviceName;
    d.descriptiveName = getName();
    d.category = getCategory (type);
    d.pluginFormatName = "Internal";
    d.manufacturerName = "Quarniva";
    d.version = "1.0.0";
    d.uniqueId = (d.name + d.category).hashCode();
    d.deprecatedUid = d.uniqueId;
    d.isInstrument = false;
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();

    if (graph != nullptr && type == audioOutputNode)
        d.numInputChannels = graph->getTotalNumInputChannels();

    if (graph != nullptr && type == audioInputNode)
        d.numOutputChannels = graph->getTotalNumOutputChannels();
}

} // namespace quarniva
