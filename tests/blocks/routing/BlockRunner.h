#pragma once

#include "blocks/framework/BlockRegistry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <vector>

namespace quarniva::test
{

/** The registry row of a block name; the test fails at once if there is none. */
inline const BlockType& blockType (const juce::String& name)
{
    auto* type = BlockRegistry::find (name);
    if (type == nullptr)
        throw std::runtime_error ("no block type " + name.toStdString());
    return *type;
}

/** One MIDI event at a port: raw bytes at a sample position. */
struct PortEvent
{
    int port = 0;
    int sample = 0;
    std::vector<juce::uint8> bytes;

    bool operator== (const PortEvent& other) const
    {
        return port == other.port && sample == other.sample && bytes == other.bytes;
    }
};

inline void PrintTo (const PortEvent& e, std::ostream* os)
{
    *os << "{port " << e.port << " @" << e.sample << ":";
    for (auto b : e.bytes)
        *os << " " << juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString();
    *os << "}";
}

inline PortEvent ev (int port, int sample, std::vector<juce::uint8> bytes)
{
    return { port, sample, std::move (bytes) };
}

/**
    Runs one block offline, one audio buffer at a time, the way the render sequence does:
    one MIDI buffer per port (input port k and output port k share buffer k), outputs that
    have no input port handed over empty.
*/
class BlockRunner
{
public:
    explicit BlockRunner (InternalPlugin& blockToRun, double sampleRate = 48000.0, int blockSize = 512)
        : block (blockToRun), audio (1, blockSize)
    {
        block.setRateAndBufferSizeDetails (sampleRate, blockSize);
        block.prepareToPlay (sampleRate, blockSize);

        const auto numBuffers = juce::jmax (1, block.getNumMidiIns(), block.getNumMidiOuts());
        buffers.resize ((size_t) numBuffers);
        for (auto& b : buffers)
            b.ensureSize (512);
    }

    /** Runs one buffer of numSamples with the given input events (port = input port) and
        returns every event left at the output ports, by port and then in buffer order. */
    std::vector<PortEvent> run (const std::vector<PortEvent>& inputs, int numSamples = 512, bool bypassed = false)
    {
        for (auto& b : buffers)
            b.clear();

        for (const auto& e : inputs)
            buffers[(size_t) e.port].addEvent (e.bytes.data(), (int) e.bytes.size(), e.sample);

        std::vector<juce::MidiBuffer*> pointers;
        for (auto& b : buffers)
            pointers.push_back (&b);

        audio.setSize (1, numSamples, false, false, true);

        if (bypassed)
            block.processBlockBypassed (audio, pointers.data());
        else
            block.processBlock (audio, pointers.data());

        std::vector<PortEvent> outputs;

        for (int port = 0; port < block.getNumMidiOuts(); ++port)
            for (const auto meta : buffers[(size_t) port])
                outputs.push_back ({ port, meta.samplePosition,
                                     std::vector<juce::uint8> (meta.data, meta.data + meta.numBytes) });

        return outputs;
    }

    /** Runs buffers with no input until one produces output, at most maxBuffers of them.
        Returns the number of buffers run and what the last one produced. */
    std::pair<int, std::vector<PortEvent>> runUntilOutput (int maxBuffers, int numSamples = 512)
    {
        for (int i = 1; i <= maxBuffers; ++i)
        {
            auto out = run ({}, numSamples);
            if (! out.empty())
                return { i, out };
        }

        return { maxBuffers, {} };
    }

    const std::vector<juce::MidiBuffer>& getBuffers() const { return buffers; }

private:
    InternalPlugin& block;
    juce::AudioBuffer<float> audio;
    std::vector<juce::MidiBuffer> buffers;
};

/** Sets a parameter to a value in its own (denormalised) range. */
template <typename ParameterType, typename ValueType>
void setParameter (ParameterType& parameter, ValueType value)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) value));
}

/** The block's state bytes turned back into XML. */
inline std::unique_ptr<juce::XmlElement> getStateXml (juce::AudioProcessor& block)
{
    juce::MemoryBlock state;
    block.getStateInformation (state);
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

inline void setStateXml (juce::AudioProcessor& block, const juce::XmlElement& xml)
{
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    block.setStateInformation (state.getData(), (int) state.getSize());
}

} // namespace quarniva::test
