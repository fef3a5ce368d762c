#include "engine/AudioGraphIOProcessor.h"

#include "engine/MultiPortMidiProcessor.h"
#include "engine/DeviceManager.h"

namespace quarniva
{

namespace
{
    // Room for the messages of a busy buffer, so that queueing rarely grows the
    // collector while the audio thread waits for its lock.
    constexpr size_t collectorReserveBytes = 4096;
}

AudioGraphIOProcessor::AudioGraphIOProcessor (IODeviceType deviceType, const juce::String& name, double initialSampleRate)
    : AudioProcessorGraph::AudioGraphIOProcessor (deviceType),
      deviceName (name),
      inActivity (statusDurationMs),
      outActivity (statusDurationMs),
      currentSampleRate (initialSampleRate > 0.0 ? initialSampleRate : 48000.0)
{
    ensureStorageAllocated (collectorReserveBytes);
    juce::MidiMessageCollector::reset (currentSampleRate);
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

    if (newSampleRate <= 0.0 || newSampleRate == currentSampleRate)
        return; // the queue keeps its messages and its time base

    // The collector only learns a new rate by a reset, which empties its queue: take the
    // queued messages out first and put them back, stamped now, in their order. The
    // device's thread waits meanwhile, so nothing slips in between.
    const juce::ScopedLock sl (rateChangeLock);

    // Taken as one long block, so that however long they waited none is left out.
    juce::MidiBuffer queued;
    removeNextBlockOfMessages (queued, 1 << 20);

    currentSampleRate = newSampleRate;
    juce::MidiMessageCollector::reset (currentSampleRate);

    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;

    for (const auto meta : queued)
    {
        auto message = meta.getMessage();
        message.setTimeStamp (now);
        addMessageToQueue (message);
    }
}

void AudioGraphIOProcessor::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (rateChangeLock);
    juce::MidiMessageCollector::handleIncomingMidiMessage (source, message);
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
            removeNextBlockOfMessages (midi, numSamples);
    }
    else if (type == midiOutputNode)
    {
        output.send (midi);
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
                                             - numSamples * 1000.0 / currentSampleRate),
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
