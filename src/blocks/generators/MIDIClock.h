#pragma once

#include "blocks/framework/BlockRegistry.h"

#include <atomic>

namespace quarniva
{

/**
    "MIDI Clock": writes timing-clock messages (F8) to its one output, one per tick, for as
    long as the graph runs. A tick lasts a fraction of a beat at the "BPM" tempo: the
    "subdivision" factor, or 1/24 when "clock24PerQuarter" is on (the rate that MIDI gear
    expects from a clock source).

    Tick positions are carried to the sample with a fractional accumulator from one buffer
    to the next, so a long stream neither loses nor doubles a tick at a buffer boundary.
    A parameter change never moves the tick already scheduled; the new interval applies
    from it on.

    Threads: the parameters change on the message thread, which recomputes the interval
    (an atomic) at once; processBlock reads it once per buffer on the audio thread and owns
    the accumulator. prepareToPlay runs on the message thread while audio is stopped.
*/
class MIDIClock : public InternalPlugin,
                  private juce::AudioProcessorParameter::Listener
{
public:
    explicit MIDIClock (const BlockType& type);
    ~MIDIClock() override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    /** The editor: tempo slider, subdivision box, 24-per-quarter toggle and tap tempo. */
    class MIDIClockEditor;

    juce::AudioParameterInt& getTempoParameter() const          { return *tempo; }
    juce::AudioParameterChoice& getSubdivisionParameter() const { return *subdivision; }
    juce::AudioParameterBool& getClock24Parameter() const       { return *clock24; }

    /** Length of one tick in samples at the current settings and rate; never below 1. */
    double getIntervalInSamples() const noexcept { return intervalSamples.load(); }

    /** Tick length as a fraction of a beat, by subdivision index. */
    static constexpr double subdivisionFactors[] { 0.015625, 0.03125, 0.0625, 0.125, 0.25, 0.5, 1.0 };
    static const juce::StringArray subdivisionNames;
    static constexpr int pulsesPerQuarterNote = 24;

    /** The tempo after a tap msSincePreviousTap after the one before: four fifths of the
        current tempo plus one fifth of the tapped one, within 10 to 400. The current tempo
        when the gap says nothing (6 s or more since the last tap, or none at all). */
    static int tappedTempo (int currentTempo, double msSincePreviousTap) noexcept;

    static constexpr double tapTimeoutMs = 6000.0;

private:
    void parameterValueChanged (int, float) override { updateInterval(); }
    void parameterGestureChanged (int, bool) override {}
    void updateInterval() noexcept;

    juce::AudioParameterInt* tempo = nullptr;
    juce::AudioParameterChoice* subdivision = nullptr;
    juce::AudioParameterBool* clock24 = nullptr;

    std::atomic<double> intervalSamples { 1.0 };
    double nextTickPosition = 0.0; // audio thread: offset of the next tick from the next buffer's start

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIClock)
};

} // namespace quarniva
