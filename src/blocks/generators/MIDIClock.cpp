#include "blocks/generators/MIDIClock.h"
#include "blocks/framework/InternalPluginEditor.h"

#include <cmath>
#include <iterator>

namespace quarniva
{

const juce::StringArray MIDIClock::subdivisionNames { "1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "1" };

MIDIClock::MIDIClock (const BlockType& type)
    : InternalPlugin (type)
{
    auto tempoParameter = std::make_unique<juce::AudioParameterInt> ("BPM", "BPM", 10, 400, 120);
    auto subdivisionParameter = std::make_unique<juce::AudioParameterChoice> ("subdivision", "Subdivision", subdivisionNames, 6);
    // Its own attribute: documents that lack it read as before, with the subdivision in use.
    auto clock24Parameter = std::make_unique<juce::AudioParameterBool> ("clock24PerQuarter", "24 per quarter note", false);

    tempo = tempoParameter.get();
    subdivision = subdivisionParameter.get();
    clock24 = clock24Parameter.get();

    addHostedParameter (std::move (tempoParameter));
    addHostedParameter (std::move (subdivisionParameter));
    addHostedParameter (std::move (clock24Parameter));

    tempo->addListener (this);
    subdivision->addListener (this);
    clock24->addListener (this);

    updateInterval();
}

MIDIClock::~MIDIClock()
{
    tempo->removeListener (this);
    subdivision->removeListener (this);
    clock24->removeListener (this);
}

void MIDIClock::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    InternalPlugin::prepareToPlay (sampleRate, maximumBlockSize);
    updateInterval();
}

void MIDIClock::updateInterval() noexcept
{
    const auto bpm = juce::jlimit (10, 400, tempo->get());
    const auto index = juce::jlimit (0, (int) std::size (subdivisionFactors) - 1, subdivision->getIndex());
    const auto ticksPerBeat = clock24->get() ? (double) pulsesPerQuarterNote : 1.0 / subdivisionFactors[index];

    // 60000 / BPM × factor milliseconds, worked out as one division of whole numbers so
    // that intervals such as 918.75 samples come out exact and stay exact when summed.
    const auto samples = 60.0 * getSampleRate() / (bpm * ticksPerBeat);

    // Before the block is prepared the rate is 0; an interval under one sample would make
    // the tick loop run for ever.
    intervalSamples.store (juce::jmax (1.0, samples));
}

void MIDIClock::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    const auto interval = juce::jmax (1.0, intervalSamples.load());
    const juce::uint8 tick = 0xf8;
    auto& out = *midi[0];
    auto position = nextTickPosition;

    while (position < numSamples)
    {
        out.addEvent (&tick, 1, (int) position);
        position += interval;
    }

    nextTickPosition = position - numSamples;

    endProcessing (midi, numSamples);
}

int MIDIClock::tappedTempo (int currentTempo, double msSincePreviousTap) noexcept
{
    // Two taps in the same millisecond measure nothing (and must not divide by zero).
    if (! (msSincePreviousTap > 0.0 && msSincePreviousTap < tapTimeoutMs))
        return currentTempo;

    // (4 × old + tapped) / 5; the tiny margin keeps exact results such as 120 from
    // becoming 119.999... and truncating down.
    const auto blended = (currentTempo * 4.0 + 60000.0 / msSincePreviousTap) / 5.0;
    return juce::jlimit (10, 400, (int) std::floor (blended + 1.0e-9));
}

//==============================================================================
class MIDIClock::MIDIClockEditor : public InternalPluginEditor
{
public:
    explicit MIDIClockEditor (MIDIClock& owner)
        : InternalPluginEditor (owner), block (owner)
    {
        addWholeNumberSlider (tempoSlider, tempoLabel, block.getTempoParameter(), 50, 20);

        for (int i = 0; i < subdivisionNames.size(); ++i)
            subdivisionBox.addItem (subdivisionNames[i], i + 1);
        bindings.bind (subdivisionBox, block.getSubdivisionParameter());
        addAndMakeVisible (subdivisionBox);
        subdivisionLabel.attachToComponent (&subdivisionBox, true);

        // The subdivision means nothing while the clock runs at 24 per quarter note.
        clock24Button.setTooltip ("Sends 24 clock messages per quarter note, the rate MIDI devices "
                                  "synchronise to; the subdivision is not used while this is on");
        bindings.bind (clock24Button, block.getClock24Parameter(), [this] (bool on) { subdivisionBox.setEnabled (! on); });
        addAndMakeVisible (clock24Button);

        tapButton.onClick = [this] { tapAt (juce::Time::getMillisecondCounterHiRes()); };
        addAndMakeVisible (tapButton);

        setSize (400, 120);
    }

    void resized() override
    {
        tempoSlider.setBounds (50, 20, getWidth() - 60, 20);
        subdivisionBox.setBounds (95, 50, 110, 26);
        clock24Button.setBounds (10, 84, 205, 26);
        tapButton.setBounds (220, 50, 140, 60);
    }

    /** A tap at a given time in milliseconds (the high-resolution counter's). */
    void tapAt (double nowMs)
    {
        auto& parameter = block.getTempoParameter();
        const auto tapped = tappedTempo (parameter.get(), nowMs - previousTapMs);

        if (tapped != parameter.get())
            parameter = tapped;

        previousTapMs = nowMs;
    }

private:
    MIDIClock& block;
    juce::Slider tempoSlider;
    juce::Label tempoLabel { "tempoLabel", "BPM" };
    juce::ComboBox subdivisionBox;
    juce::Label subdivisionLabel { "subdivisionLabel", "Subdivision" };
    juce::ToggleButton clock24Button { "24 per quarter note" };
    juce::TextButton tapButton { "Tap tempo" };
    double previousTapMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIClockEditor)
};

juce::AudioProcessorEditor* MIDIClock::createEditor()
{
    return new MIDIClockEditor (*this);
}

} // namespace quarniva
