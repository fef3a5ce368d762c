#pragma once

#include "engine/MultiPortMidiProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace quarniva
{

struct BlockType;

/**
    Base class of every internal block: a MIDI processor with any number of numbered
    MIDI input ports and MIDI output ports, and no audio.

    The graph hands a block one MIDI buffer per port on every audio buffer (see
    processBlock below). Input port i and output port i share one buffer, so a block
    takes its input events out of midi[i] (into inBuffers) before it writes outputs.

    The port counts are fixed at construction; the base answers getNumMidiIns,
    getNumMidiOuts, acceptsMidi and producesMidi from them, so a block states only what
    differs from the base: its processing, parameters, editor and state.

    Parameters are added with addHostedParameter(); every parameter that has an
    identifier is saved as an attribute of the default state.

    Threads:
    - processBlock, processBlockBypassed, processStatuses: audio thread only. They must
      not allocate, lock or log; the buffers and activity arrays are sized at construction.
    - activity values (getInStatus/getOutStatus): written by the audio thread, read without
      a lock by the editor's timer; a stale read only delays a redraw.
    - everything else (construction, state, labels, description): message thread.
*/
class InternalPlugin : public juce::AudioPluginInstance,
                       public MultiPortMidiProcessor
{
public:
    /** Takes the name, port counts and labels from the block's registry row. */
    explicit InternalPlugin (const BlockType& type);

    /** The name may carry a suffix after a ':' that only goes into the identifier. */
    InternalPlugin (const juce::String& nameAndSuffix, int numMidiIns, int numMidiOuts,
                    const juce::StringArray& inLabels, const juce::StringArray& outLabels,
                    const juce::StringArray& inShortLabels, const juce::StringArray& outShortLabels);

    ~InternalPlugin() override;

    //==============================================================================
    const juce::String getName() const override { return name; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    void adoptInputRoom (juce::MidiBuffer* spares, int numSpares, size_t room) noexcept override;

    /** The single-buffer interface is never used for blocks. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}

    double getTailLengthSeconds() const override { return 0.0; }

    bool acceptsMidi() const override  { return getNumMidiIns() > 0; }
    bool producesMidi() const override { return getNumMidiOuts() > 0; }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void fillInPluginDescription (juce::PluginDescription& description) const override;

    //==============================================================================
    int getNumMidiIns() const override  { return numMidiIns; }
    int getNumMidiOuts() const override { return numMidiOuts; }

    /** The block's processing. midi holds at least max (ins, outs) buffers; on entry
        midi[i] holds what arrived at input port i, on return midi[j] what output port j
        emits. The audio buffer only carries the sample count. Audio thread only. */
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    virtual void processBlock (juce::AudioBuffer<double>& audio, juce::MidiBuffer** midi);

    /** Called instead of processBlock when the node is bypassed: swallows all input,
        emits nothing. Audio thread only. */
    void processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;
    virtual void processBlockBypassed (juce::AudioBuffer<double>& audio, juce::MidiBuffer** midi);

    using juce::AudioPluginInstance::processBlockBypassed;

    //==============================================================================
    /** Updates the activity values of ports 0 to count-1 from midi[0..count-1]. */
    void processStatuses (juce::MidiBuffer** midi, int count, int numSamples, bool isInput) noexcept;

    /** Milliseconds of lit time left on a port; 0 for a port that does not exist. */
    double getStatus (int port, bool isInput) const noexcept;
    bool isPortActive (int port, bool isInput) const noexcept { return getStatus (port, isInput) > 0.0; }

    juce::String getLabel (int index, bool isInput) const;
    juce::String getShortLabel (int index, bool isInput) const;

    using juce::AudioPluginInstance::getPluginDescription;

    /** The description of a block type; also used by the block catalogue. */
    static juce::PluginDescription getPluginDescription (const juce::String& nameAndSuffix,
                                                         bool producesMidi, bool acceptsMidi,
                                                         const juce::String& category);

    /** The state tag: "PLUGINSETTINGS" followed by the name without spaces. */
    juce::String getDefaultStateTag() const;

    /** Why the last restored state was refused in part or whole, naming the block; empty
        when it was taken. Message thread. */
    const juce::String& getStateProblem() const noexcept { return stateProblem; }

protected:
    /** What every block does before its own work: updates the input activity values and
        takes this buffer's input events into inBuffers. Returns the buffer's sample count.
        Audio thread. */
    int beginProcessing (const juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) noexcept
    {
        const auto numSamples = audio.getNumSamples();
        processStatuses (midi, getNumMidiIns(), numSamples, true);
        takeInputEvents (midi, numSamples);
        return numSamples;
    }

    /** What every block does after writing its outputs: updates the output activity
        values. Audio thread. */
    void endProcessing (juce::MidiBuffer** midi, int numSamples) noexcept
    {
        processStatuses (midi, getNumMidiOuts(), numSamples, false);
    }

    /** Moves the events of this buffer's samples from each input port's buffer into
        inBuffers, leaving the port buffers free for the outputs. */
    void takeInputEvents (juce::MidiBuffer** midi, int numSamples) noexcept;

    /** Bytes of events every buffer taking part in the exchange of takeInputEvents holds
        without growing: after it, each output port buffer at least this much. Audio thread. */
    size_t getInputRoom() const noexcept { return inputRoom; }

    /** Makes a parameter, adds it to the block (which owns it) and returns it for the
        block to keep. Message thread, during construction. */
    template <typename Parameter, typename... Args>
    Parameter* addBlockParameter (Args&&... args)
    {
        auto parameter = std::make_unique<Parameter> (std::forward<Args> (args)...);
        auto* kept = parameter.get();
        addHostedParameter (std::move (parameter));
        return kept;
    }

    /** Writes every identified parameter's normalised value as an attribute. */
    void writeParameterAttributes (juce::XmlElement& xml) const;
    /** Reads them back; a missing attribute leaves its parameter unchanged. */
    void readParameterAttributes (const juce::XmlElement& xml);

    /** True when the tag equals the default state tag, ignoring case. */
    bool hasDefaultStateTag (const juce::XmlElement& xml) const;

    void setStateProblem (const juce::String& problem) { stateProblem = problem; }
    /** Block states reach blocks from documents, presets and default files: outside
        bytes. This reading of the framework's XML state hides the framework's own, so
        every block's restore uses it: the text is passed to the framework's recursive
        parser only when it is UTF-8 that passes SafeXml's check, and a state larger than
        maxStateBytes is not read at all. Null otherwise. */
    static std::unique_ptr<juce::XmlElement> getXmlFromBinary (const void* data, int sizeInBytes);

public:
    /** Far more than any block's state (a long script is a few hundred kilobytes). */
    static constexpr int maxStateBytes = 16 * 1024 * 1024;

protected:

    juce::String name;
    juce::String nameSuffix;
    juce::StringArray inLabels, outLabels, inShortLabels, outShortLabels;
    juce::AudioChannelSet channelSet { juce::AudioChannelSet::disabled() };
    juce::OwnedArray<juce::MidiBuffer> inBuffers;

private:
    template <typename SampleType>
    void bypass (juce::AudioBuffer<SampleType>& audio, juce::MidiBuffer** midi) noexcept;

    const int numMidiIns, numMidiOuts;
    std::vector<std::atomic<double>> inStatuses, outStatuses;
    size_t inputRoom;
    juce::String stateProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

} // namespace quarniva
