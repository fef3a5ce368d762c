/*
 * Checks the InternalPlugin base through TestBlock: the name and identifier split at the first
 * colon, label fallbacks, per-port activity that decays each buffer, and bypass. It also checks
 * state saved as XML under a tag built from the name without spaces, and descriptions whose
 * category and instrument flag follow the MIDI directions. ParameterBlock's two parameters have
 * defaults of 0.25 and 0.5, so a test can tell which values a restore left alone.
 */
#include "blocks/framework/InternalPlugin.h"
#include "support/TestBlock.h"

#include <gtest/gtest.h>

namespace quarniva::test
{
namespace
{

/** A block with two identified parameters, to exercise the default state. */
class ParameterBlock : public TestBlock
{
public:
    explicit ParameterBlock (const juce::String& blockName) : TestBlock (1, 1, blockName)
    {
        // The range is 0 to 1, so the normalised getValue read by value() equals the plain value.
        addHostedParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tempo", 1 }, "Tempo", 0.0f, 1.0f, 0.25f));
        addHostedParameter (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "depth", 1 }, "Depth", 0.0f, 1.0f, 0.5f));
    }

    float value (int index) { return getParameters()[index]->getValue(); }
};

juce::MemoryBlock stateBytes (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // copyXmlToBinary wraps the XML in the binary form that setStateInformation reads.
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void process (InternalPlugin& block, juce::MidiBuffer** midi, int numSamples)
{
    // The buffer's sample count is the duration the block sees for this call; its single channel
    // is never read.
    juce::AudioBuffer<float> audio (1, numSamples);
    block.processBlock (audio, midi);
}

TEST (InternalPlugin, SplitsTheNameAtTheFirstColonIntoNameAndIdentifier)
{
    // Everything after the first colon is the identifier part, and the name keeps only what comes
    // before it; a plain name still gets a trailing colon.
    TestBlock withSuffix (1, 1, "MIDI Map:extra");
    TestBlock plain (1, 1, "MIDI Map");

    EXPECT_EQ (withSuffix.getName(), "MIDI Map");
    EXPECT_EQ (withSuffix.getPluginDescription().fileOrIdentifier, "MIDI Map:extra");
    EXPECT_EQ (plain.getPluginDescription().fileOrIdentifier, "MIDI Map:");
}

TEST (InternalPlugin, LabelsFallBackToEmptyAndShortLabelsToLabels)
{
    struct Labelled : public TestBlock
    {
        Labelled() : TestBlock (2, 3)
        {
            inLabels = { "A", "B" };
            outLabels = { "Out 1", "Out 2", "Out 3" };
            // With the short output labels cleared, a short label must fall back to the full one.
            outShortLabels.clear();
        }
    } block;

    // Output 2 has no short label, so "Out 3" comes from the full labels. Input 5 lies beyond the
    // two input labels and gives an empty string, while input 1 gives "B".
    EXPECT_EQ (block.getShortLabel (2, false), "Out 3");
    EXPECT_EQ (block.getLabel (5, true), "");
    EXPECT_EQ (block.getLabel (1, true), "B");
}

TEST (InternalPlugin, ActivityDecaysByTheBufferDurationAndStopsAtZero)
{
    TestBlock block (1, 1);
    block.prepareToPlay (48000.0, 480);

    juce::MidiBuffer port;
    port.ensureSize (512);
    juce::MidiBuffer* midi[] = { &port };

    port.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    process (block, midi, 480);
    // 480 samples at 48 kHz is 10 ms. After the buffer holding the note, the input shows 40; each
    // empty buffer then takes 10 off (30, 20, 10, 0), and the value stays at 0.
    EXPECT_DOUBLE_EQ (block.getStatus (0, true), 40.0);

    for (double expected : { 30.0, 20.0, 10.0, 0.0, 0.0 })
    {
        port.clear();
        process (block, midi, 480);
        EXPECT_DOUBLE_EQ (block.getStatus (0, true), expected);
    }
}

TEST (InternalPlugin, BypassSwallowsInputAndLightsOnlyTheInputs)
{
    TestBlock block (2, 2);
    block.prepareToPlay (48000.0, 480);

    juce::MidiBuffer a, b;
    juce::MidiBuffer* midi[] = { &a, &b };

    // let the initial lit time run out first
    for (int i = 0; i < 5; ++i)
        process (block, midi, 480);

    a.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    b.addEvent (juce::MidiMessage::controllerEvent (2, 7, 90), 100);
    // A message queued for the block's output goes through the same bypassed call, and the dark
    // outputs below show it lit nothing.
    block.queue (1, juce::MidiMessage::noteOff (1, 60));

    juce::AudioBuffer<float> audio (1, 480);
    block.processBlockBypassed (audio, midi);

    EXPECT_TRUE (a.isEmpty());
    EXPECT_TRUE (b.isEmpty());
    // Both inputs light from the events they swallowed, while both outputs stay at 0.
    EXPECT_GT (block.getStatus (0, true), 0.0);
    EXPECT_GT (block.getStatus (1, true), 0.0);
    EXPECT_EQ (block.getStatus (0, false), 0.0);
    EXPECT_EQ (block.getStatus (1, false), 0.0);
}

TEST (InternalPlugin, DefaultStateRoundTripsParametersUnderTheSpacelessTag)
{
    ParameterBlock source ("MIDI Clock");
    source.getParameters()[0]->setValueNotifyingHost (0.75f);

    juce::MemoryBlock bytes;
    source.getStateInformation (bytes);
    auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (xml, nullptr);
    // The tag is "PLUGINSETTINGS" plus the block name with its spaces removed, so "MIDI Clock"
    // gives "PLUGINSETTINGSMIDIClock". Each parameter is an attribute named by its parameter ID.
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGSMIDIClock");
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("tempo"), 0.75);

    ParameterBlock restored ("MIDI Clock");
    restored.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_FLOAT_EQ (restored.value (0), 0.75f);
    EXPECT_FLOAT_EQ (restored.value (1), 0.5f);
}

TEST (InternalPlugin, StateRestoreChecksTheTagAndKeepsMissingParameters)
{
    struct Case { const char* tag; const char* attributes; float tempo; float depth; };
    const Case cases[] = {
        { "pluginsettingsmidiclock", "tempo=0.9 depth=0.1", 0.9f, 0.1f }, // tag case is ignored
        { "PLUGINSETTINGSMIDIClock", "tempo=0.9",           0.9f, 0.5f }, // missing attribute: unchanged
        { "PLUGINSETTINGSMIDIMap",   "tempo=0.9 depth=0.1", 0.25f, 0.5f }, // another block's state
        { "CUSTOMPLUGINSETTINGSMIDIClock", "tempo=0.9",     0.25f, 0.5f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.tag);
        juce::XmlElement xml (c.tag);

        // "tempo=0.9 depth=0.1" splits at spaces and then at "=", giving attributes tempo = 0.9
        // and depth = 0.1.
        for (auto& pair : juce::StringArray::fromTokens (c.attributes, " ", ""))
            xml.setAttribute (pair.upToFirstOccurrenceOf ("=", false, false),
                              pair.fromFirstOccurrenceOf ("=", false, false).getDoubleValue());

        // A fresh block for each case, so every case starts from the defaults 0.25 and 0.5. The
        // last case shows that the tag must match whole: a longer tag that merely ends the same
        // way is refused.
        ParameterBlock block ("MIDI Clock");
        auto bytes = stateBytes (xml);
        block.setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_FLOAT_EQ (block.value (0), c.tempo);
        EXPECT_FLOAT_EQ (block.value (1), c.depth);
    }

    ParameterBlock block ("MIDI Clock");
    const char garbage[] = "not a state";
    // Bytes that are not in the binary XML form leave the parameters unchanged.
    block.setStateInformation (garbage, (int) sizeof (garbage));
    EXPECT_FLOAT_EQ (block.value (0), 0.25f);
}

TEST (InternalPlugin, DescriptionDerivesCategoryAndInstrumentFromMidiDirections)
{
    struct Case { bool produces; bool accepts; const char* category; const char* expected; bool instrument; };
    const Case cases[] = {
        { true,  true,  "",               "MIDI Transformer", true },
        { true,  false, "",               "MIDI Generator",   false },
        { false, true,  "",               "MIDI Monitor",     false },
        { true,  true,  "MIDI Generator", "MIDI Generator",   true },
    };

    for (auto& c : cases)
    {
        // Producing and accepting MIDI gives "MIDI Transformer", producing only gives "MIDI
        // Generator", and accepting only gives "MIDI Monitor". A given category wins, and only the
        // cases that both produce and accept are instruments. The name stops at the colon, while
        // the whole string is kept as the identifier.
        const auto d = InternalPlugin::getPluginDescription ("MIDI Thing:x", c.produces, c.accepts, c.category);
        EXPECT_EQ (d.category, c.expected);
        EXPECT_EQ (d.isInstrument, c.instrument);
        EXPECT_EQ (d.name, "MIDI Thing");
        EXPECT_EQ (d.fileOrIdentifier, "MIDI Thing:x");
        EXPECT_EQ (d.pluginFormatName, "Internal");
        EXPECT_EQ (d.manufacturerName, "Quarniva");
        EXPECT_EQ (d.version, "1.0.1");
        // An empty category leaves the hash of the name alone.
        EXPECT_EQ (d.uniqueId, (juce::String ("MIDI Thing") + c.category).hashCode());
    }
}

} // namespace
} // namespace quarniva::test
