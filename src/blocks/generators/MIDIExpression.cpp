#include "blocks/generators/MIDIExpression.h"

#include "blocks/generators/MIDIExpressionEditor.h"
#include "blocks/generators/TypedOutputPorts.h"

#include <cstdlib>
#include <ctime>

namespace quarniva
{

namespace
{
    constexpr const char* data1Attribute = "data1Expression";
    constexpr const char* data2Attribute = "data2Expression";

    double nowInSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }
}

/** rnd(): the C library's generator, 0 to RAND_MAX. */
struct MIDIExpression::RndFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments&) noexcept override { return (double) std::rand(); }
};

//==============================================================================
MIDIExpression::MIDIExpression (const BlockType& type)
    : InternalPlugin (type),
      rndFunction (std::make_unique<RndFunction>())
{
    symbols.addVariable ("x", variables.x);
    symbols.addVariable ("y", variables.y);
    symbols.addVariable ("a", variables.a);
    symbols.addVariable ("b", variables.b);
    symbols.addVariable ("c", variables.c);
    symbols.addVariable ("t", variables.t);
    symbols.addFunction ("rnd", 0, *rndFunction);
    symbols.addStandardConstants();

    std::srand ((unsigned int) std::time (nullptr));
    std::rand();
}

MIDIExpression::~MIDIExpression() = default;

//==============================================================================
void MIDIExpression::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    const LiveObject<ExpressionPair>::Reader reader (liveExpressions);

    if (auto* expressions = reader.get(); expressions != nullptr && numSamples > 0)
    {
        for (const auto meta : *inBuffers.getUnchecked (0))
        {
            const auto* trigger = meta.data;
            const auto size = meta.numBytes;
            const auto status = size > 0 ? trigger[0] : (juce::uint8) 0;

            variables.x = size >= 2 ? trigger[1] : 0;
            variables.y = size >= 3 ? trigger[2] : 0;

            variables.t = nowInSeconds();
            const auto data1 = TypedOutputPorts::toDataByte (expressions->data1->run (loopBound).value);
            variables.t = nowInSeconds();
            const auto data2 = TypedOutputPorts::toDataByte (expressions->data2->run (loopBound).value);

            const auto channel = TypedOutputPorts::channelOf (status);

            for (int port = 0; port < TypedOutputPorts::numPorts; ++port)
            {
                juce::uint8 bytes[3];
                const auto length = TypedOutputPorts::buildPortMessage (port, channel, data1, data2, status, bytes);

                if (length > 0)
                    midi[port]->addEvent (bytes, length, 0);
            }
        }
    }

    endProcessing (midi, numSamples);
}

//==============================================================================
bool MIDIExpression::setExpressionText (Field field, const juce::String& text)
{
    (field == Field::data1 ? data1Text : data2Text) = text;
    compileTexts (true);
    return compiles (field);
}

void MIDIExpression::setExpressionTexts (const juce::String& newData1Text, const juce::String& newData2Text)
{
    data1Text = newData1Text;
    data2Text = newData2Text;
    compileTexts (false);
}

const juce::String& MIDIExpression::getExpressionText (Field field) const noexcept
{
    return field == Field::data1 ? data1Text : data2Text;
}

bool MIDIExpression::compiles (Field field) const noexcept
{
    return field == Field::data1 ? data1Compiles : data2Compiles;
}

void MIDIExpression::compileTexts (bool keepRunningOnFailure)
{
    // Both texts, every time: the block runs a pair that compiled together, never one
    // field's new text with the other's stale expression. While the user's texts do not
    // compile, the pair that compiled last goes on running.
    auto pair = std::make_unique<ExpressionPair>();
    data1Error.clear();
    data2Error.clear();
    pair->data1 = CompiledExpression::compile (symbols, data1Text, &data1Error);
    pair->data2 = CompiledExpression::compile (symbols, data2Text, &data2Error);

    data1Compiles = pair->data1 != nullptr;
    data2Compiles = pair->data2 != nullptr;

    for (auto [compiled, error] : { std::pair<bool, juce::String*> { data1Compiles, &data1Error },
                                    std::pair<bool, juce::String*> { data2Compiles, &data2Error } })
        if (! compiled && error->isEmpty())
            *error = "The text does not compile.";

    if (data1Compiles && data2Compiles)
        liveExpressions.install (std::move (pair));
    else if (! keepRunningOnFailure)
        liveExpressions.install (nullptr);
}

//==============================================================================
void MIDIExpression::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (getDefaultStateTag());
    writeParameterAttributes (xml);
    xml.setAttribute (data1Attribute, data1Text);
    xml.setAttribute (data2Attribute, data2Text);
    copyXmlToBinary (xml, destData);
}

void MIDIExpression::setStateInformation (const void* data, int sizeInBytes)
{
    InternalPlugin::setStateInformation (data, sizeInBytes);

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! hasDefaultStateTag (*xml))
        return;

    setExpressionTexts (xml->getStringAttribute (data1Attribute, data1Text),
                        xml->getStringAttribute (data2Attribute, data2Text));

    // An open editor shows the texts that now run; its next keystroke would otherwise
    // compile the text it still showed.
    showTextsInEditor();
}

void MIDIExpression::showTextsInEditor()
{
    if (auto* editor = dynamic_cast<MIDIExpressionEditor*> (getActiveEditor()))
        editor->showBlockTexts();
}

juce::AudioProcessorEditor* MIDIExpression::createEditor()
{
    return new MIDIExpressionEditor (*this);
}

} // namespace quarniva
