/*
 * Implements the base every internal block derives from: it splits the row's name, keeps one
 * reserved MIDI buffer per input and one activity status per port, and answers labels,
 * description, bypass and parameter-only state. While processing, processStatuses refreshes port
 * activity, takeInputEvents swaps each input port's events into inBuffers, and adoptInputRoom lets
 * the graph hand over larger spare buffers. State is an XML element named after the block with
 * each identified parameter as an attribute, read back only after the checks in getXmlFromBinary.
 */
#include "blocks/framework/InternalPlugin.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/SafeXml.h"
#include "engine/AudioProcessorGraph.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstring>

namespace quarniva
{

namespace
{
    // The least room any of the graph's pooled buffers has: the input buffers are swapped
    // with them, so bursts through a block never grow a buffer on the audio thread.
    constexpr size_t midiBufferReserveBytes = AudioProcessorGraph::defaultMidiBufferReserveBytes;

    void fillStatuses (std::vector<std::atomic<double>>& statuses, int count)
    {
        // std::atomic cannot be copied or moved, so the vector is built at its final size and
        // swapped in rather than resized; every port starts at the full status value.
        std::vector<std::atomic<double>> fresh ((size_t) juce::jmax (0, count));
        for (auto& s : fresh)
            s.store (statusDurationMs, std::memory_order_relaxed);
        statuses.swap (fresh);
    }
}

InternalPlugin::InternalPlugin (const BlockType& type)
    : InternalPlugin (type.name, type.numIns, type.numOuts,
                      type.inLabels, type.outLabels, type.inShortLabels, type.outShortLabels)
{
}

// A colon splits name from suffix: "MIDI Curve:abc" gives name "MIDI Curve" and suffix "abc";
// without a colon the whole text is the name and the suffix is empty.
InternalPlugin::InternalPlugin (const juce::String& nameAndSuffix, int numIns, int numOuts,
                                const juce::StringArray& inLabelsToUse, const juce::StringArray& outLabelsToUse,
                                const juce::StringArray& inShortLabelsToUse, const juce::StringArray& outShortLabelsToUse)
    : juce::AudioPluginInstance (BusesProperties()),
      name (nameAndSuffix.upToFirstOccurrenceOf (":", false, false)),
      nameSuffix (nameAndSuffix.fromFirstOccurrenceOf (":", false, false)),
      inLabels (inLabelsToUse),
      outLabels (outLabelsToUse),
      inShortLabels (inShortLabelsToUse),
      outShortLabels (outShortLabelsToUse),
      numMidiIns (numIns),
      numMidiOuts (numOuts),
      inputRoom (midiBufferReserveBytes)
{
    for (int i = 0; i < numIns; ++i)
    {
        auto* buffer = inBuffers.add (new juce::MidiBuffer());
        buffer->ensureSize (midiBufferReserveBytes);
    }

    fillStatuses (inStatuses, numIns);
    fillStatuses (outStatuses, numOuts);
}

InternalPlugin::~InternalPlugin() = default;

void InternalPlugin::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);

    // Blocks that also derive from MidiMessageCollector get its sample rate reset here.
    if (auto* collector = dynamic_cast<juce::MidiMessageCollector*> (this))
        collector->reset (sampleRate);
}

//==============================================================================
void InternalPlugin::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer**) {}
void InternalPlugin::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer**) {}

void InternalPlugin::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    bypass (audio, midi);
}

void InternalPlugin::processBlockBypassed (juce::AudioBuffer<double>& audio, juce::MidiBuffer** midi)
{
    bypass (audio, midi);
}

template <typename SampleType>
void InternalPlugin::bypass (juce::AudioBuffer<SampleType>& audio, juce::MidiBuffer** midi) noexcept
{
    const auto numSamples = audio.getNumSamples();
    // A bypassed block still refreshes its input statuses and takes its input events, leaving
    // those port buffers empty; it writes no output.
    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);
}

void InternalPlugin::takeInputEvents (juce::MidiBuffer** midi, int) noexcept
{
    const auto numIns = juce::jmin (getNumMidiIns(), inBuffers.size());

    for (int i = 0; i < numIns; ++i)
    {
        auto& in = *inBuffers.getUnchecked (i);
        auto& port = *midi[i];

        // Exchange the storage rather than copying events: both buffers keep their
        // reserved room, and the cost does not grow with the traffic. The render
        // sequence hands over only this buffer's events, so all of them are input.
        in.swapWith (port);
        // After the swap the port holds what the input buffer held before, hence the clear.
        port.clear();
    }
}

void InternalPlugin::adoptInputRoom (juce::MidiBuffer* spares, int numSpares, size_t room) noexcept
{
    // Our buffers go round through the graph's pool with every exchange: left smaller than
    // the pool's reserve, they would undo it one port buffer at a time.
    if (room <= inputRoom || numSpares < inBuffers.size())
        return;

    // The spares receive our smaller buffers in exchange, so the caller still holds as many
    // buffers as it passed.
    for (int i = 0; i < inBuffers.size(); ++i)
        inBuffers.getUnchecked (i)->swapWith (spares[i]);

    inputRoom = room;
}

void InternalPlugin::processStatuses (juce::MidiBuffer** midi, int count, int numSamples, bool isInput) noexcept
{
    auto& statuses = isInput ? inStatuses : outStatuses;
    const auto rate = getSampleRate();
    // 480 samples at 48000 Hz is 10 ms; with no sample rate yet, nothing elapses.
    const auto elapsedMs = rate > 0.0 ? numSamples * 1000.0 / rate : 0.0;

    // The arrays are sized to the port counts at construction; a port beyond them has
    // nowhere to keep its value (growing the array here would allocate on the audio thread).
    const auto n = juce::jmin (count, (int) statuses.size());

    for (int k = 0; k < n; ++k)
    {
        auto& status = statuses[(size_t) k];
        // A port with events is reset to statusDurationMs; a silent one decays by the elapsed
        // time, never below zero: 25 becomes 15 after 10 ms, 5 becomes 0.
        const auto value = midi[k]->isEmpty() ? juce::jmax (0.0, status.load (std::memory_order_relaxed) - elapsedMs)
                                              : statusDurationMs;
        status.store (value, std::memory_order_relaxed);
    }
}

double InternalPlugin::getStatus (int port, bool isInput) const noexcept
{
    const auto& statuses = isInput ? inStatuses : outStatuses;
    return juce::isPositiveAndBelow (port, (int) statuses.size()) ? statuses[(size_t) port].load (std::memory_order_relaxed)
                                                                   : 0.0;
}

//==============================================================================
juce::String InternalPlugin::getLabel (int index, bool isInput) const
{
    const auto& labels = isInput ? inLabels : outLabels;
    return juce::isPositiveAndBelow (index, labels.size()) ? labels[index] : juce::String();
}

juce::String InternalPlugin::getShortLabel (int index, bool isInput) const
{
    const auto& labels = isInput ? inShortLabels : outShortLabels;
    // A missing short label falls back to the full label, and that to an empty string.
    return juce::isPositiveAndBelow (index, labels.size()) ? labels[index] : getLabel (index, isInput);
}

//==============================================================================
juce::String InternalPlugin::getDefaultStateTag() const
{
    // Spaces are removed: "MIDI Curve" gives PLUGINSETTINGSMIDICurve; hasDefaultStateTag compares
    // ignoring case.
    return "PLUGINSETTINGS" + name.removeCharacters (" ");
}

bool InternalPlugin::hasDefaultStateTag (const juce::XmlElement& xml) const
{
    return xml.getTagName().equalsIgnoreCase (getDefaultStateTag());
}

void InternalPlugin::writeParameterAttributes (juce::XmlElement& xml) const
{
    // Only parameters with an ID are written, each as its normalised 0 to 1 value under that ID.
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            xml.setAttribute (withId->paramID, (double) parameter->getValue());
}

void InternalPlugin::readParameterAttributes (const juce::XmlElement& xml)
{
    // An absent attribute keeps the parameter's current value; each set notifies the host.
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameter->setValueNotifyingHost ((float) xml.getDoubleAttribute (withId->paramID, parameter->getValue()));
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (getDefaultStateTag());
    writeParameterAttributes (xml);
    copyXmlToBinary (xml, destData);
}

std::unique_ptr<juce::XmlElement> InternalPlugin::getXmlFromBinary (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 xmlStateMagic = 0x21324356; // the framework's copyXmlToBinary

    // The data must exceed the 8-byte header, stay within maxStateBytes and begin with the magic
    // number that copyXmlToBinary writes.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBytes
         || juce::ByteOrder::littleEndianInt (data) != xmlStateMagic)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    // The length field is read as a signed 32-bit number, so one with the top bit set turns
    // negative and is refused below.
    const auto claimed = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (claimed <= 0)
        return nullptr;

    // The length is trusted only up to the bytes present: 20 bytes with a claimed 100 give a text
    // of 12.
    auto size = (size_t) juce::jmin ((juce::int64) sizeInBytes - 8, claimed);
    const auto* text = bytes + 8;

    // The framework's writer ends the text with a NUL, and its reader stops there.
    if (const auto* nul = std::memchr (text, 0, size))
        size = (size_t) (static_cast<const char*> (nul) - text);

    // The text must be valid UTF-8 and pass SafeXml::check before the XML parser sees it.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) size) || SafeXml::check (text, size).failed())
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    // State that does not parse or whose tag names another block is ignored.
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (hasDefaultStateTag (*xml))
            readParameterAttributes (*xml);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == channelSet
        && layouts.getMainOutputChannelSet() == channelSet;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = getPluginDescription (name + ":" + nameSuffix, producesMidi(), acceptsMidi(), {});
}

juce::PluginDescription InternalPlugin::getPluginDescription (const juce::String& nameAndSuffix,
                                                              bool producesMidi, bool acceptsMidi,
                                                              const juce::String& category)
{
    const auto blockName = nameAndSuffix.upToFirstOccurrenceOf (":", false, false);

    juce::PluginDescription d;
    d.name = blockName;
    d.descriptiveName = blockName;
    d.pluginFormatName = "Internal";
    // With no category given, a block that both accepts and produces MIDI is a MIDI Transformer,
    // one that only produces is a MIDI Generator, and any other is a MIDI Monitor.
    d.category = category.isNotEmpty() ? category
               : (producesMidi && acceptsMidi) ? "MIDI Transformer"
               : producesMidi ? "MIDI Generator"
               : "MIDI Monitor";
    d.manufacturerName = "Quarniva";
    d.version = "1.0.1";
    d.fileOrIdentifier = blockName + ":" + nameAndSuffix.fromFirstOccurrenceOf (":", false, false);
    // The ID hashes the block name with the category argument as given, not the chosen one, so an
    // empty argument hashes the name alone.
    d.uniqueId = (blockName + category).hashCode();
    d.deprecatedUid = d.uniqueId;
    // Only a block that both accepts and produces MIDI counts as an instrument.
    d.isInstrument = producesMidi && acceptsMidi;
    d.numInputChannels = 0;
    d.numOutputChannels = 0;
    d.lastFileModTime = juce::Time();
    d.lastInfoUpdateTime = juce::Time();
    d.hasSharedContainer = false;
    return d;
}

} // namespace quarniva
