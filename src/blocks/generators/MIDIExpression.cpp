/*
 * Runs the MIDI Expression block. Each message on input 0 sets x and y. Two compiled expressions
 * are then evaluated under a step budget shared across the buffer, and their results become the
 * data bytes of one message per typed output port. On the message thread, compileTexts compiles
 * the two texts together and installs the pair only when both compile; processBlock runs whatever
 * pair is installed. The texts are saved as XML attributes, and a restore pushes them into an open
 * editor.
 */
#include "blocks/generators/MIDIExpression.h"

#include "blocks/generators/MIDIExpressionEditor.h"
#include "blocks/generators/ScriptRandom.h"
#include "blocks/generators/TypedOutputPorts.h"
#include "engine/MidiBufferOps.h"

namespace quarniva
{

namespace
{
    // Names of the two texts in the saved XML. When an attribute is missing on restore, the block
    // keeps the text it already holds.
    constexpr const char* data1Attribute = "data1Expression";
    constexpr const char* data2Attribute = "data2Expression";

    // The value given to t: the hi-res millisecond counter in seconds, so a reading of 2500.0 ms
    // gives 2.5.
    double nowInSeconds() noexcept { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }
}

/** rnd(): 0 to 2147483647 from the block's own generator. */
struct MIDIExpression::RndFunction final : public ExpressionFunction
{
    double call (int, const ExpressionArguments&) noexcept override { return (double) random.next(); }
    ScriptRandom random;
};

//==============================================================================
MIDIExpression::MIDIExpression (const BlockType& type)
    : InternalPlugin (type),
      rndFunction (std::make_unique<RndFunction>())
{
    // The names expressions may use are x, y, t, a, b and c, rnd with no arguments, and the
    // standard constants. compileTexts resolves each text against this table.
    symbols.addVariable ("x", variables.x);
    symbols.addVariable ("y", variables.y);
    symbols.addVariable ("a", variables.a);
    symbols.addVariable ("b", variables.b);
    symbols.addVariable ("c", variables.c);
    symbols.addVariable ("t", variables.t);
    symbols.addFunction ("rnd", 0, *rndFunction);
    symbols.addStandardConstants();
}

// Defined here, where RndFunction is complete, because destroying a unique_ptr needs the complete
// type.
MIDIExpression::~MIDIExpression() = default;

//==============================================================================
void MIDIExpression::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    const LiveObject<ExpressionPair>::Reader reader (liveExpressions);

    // With no pair installed, or with no samples, no trigger is answered, but endProcessing still
    // runs.
    if (auto* expressions = reader.get(); expressions != nullptr && numSamples > 0)
    {
        // Both texts of every trigger of this buffer share one budget (see ExpressionLimits).
        auto stepsLeft = ExpressionLimits::stepsForBuffer (numSamples);

        // Charges each run to the shared budget, so later triggers in a busy buffer get fewer
        // steps or none.
        auto runWithinBudget = [&stepsLeft] (CompiledExpression& expression)
        {
            // A run may take its fixed steps plus loopBound loop iterations, but never more than
            // the budget left. With 1000 steps left and a need of 1500, the run is capped at 1000.
            const auto runSteps = expression.getStepsPerRun() + loopBound * expression.getStepsPerIteration();
            const auto result = expression.run (juce::jmin (runSteps, stepsLeft));
            // Subtracting at most what is left keeps stepsLeft from going below zero.
            stepsLeft -= juce::jmin (stepsLeft, result.stepsUsed);
            return result.value;
        };

        for (const auto meta : *inBuffers.getUnchecked (0))
        {
            const auto* trigger = meta.data;
            const auto size = meta.numBytes;
            // An empty message gets status 0, and a message shorter than three bytes gets 0 for
            // each missing data byte.
            const auto status = size > 0 ? trigger[0] : (juce::uint8) 0;

            variables.x = size >= 2 ? trigger[1] : 0;
            variables.y = size >= 3 ? trigger[2] : 0;

            // Each expression reads the time at its own start, so data2 can see a later t than
            // data1. a, b and c are never reset here, so they carry over from trigger to trigger.
            variables.t = nowInSeconds();
            const auto data1 = TypedOutputPorts::toDataByte (runWithinBudget (*expressions->data1));
            variables.t = nowInSeconds();
            const auto data2 = TypedOutputPorts::toDataByte (runWithinBudget (*expressions->data2));

            const auto channel = TypedOutputPorts::channelOf (status);

            // Every port gets the same channel and data bytes. A length of 0 from buildPortMessage
            // means that port sends nothing for this trigger.
            for (int port = 0; port < TypedOutputPorts::numPorts; ++port)
            {
                juce::uint8 bytes[3];
                const auto length = TypedOutputPorts::buildPortMessage (port, channel, data1, data2, status, bytes);

                // Within the room every port buffer has: growing one would allocate.
                if (length > 0 && MidiBufferOps::hasRoomFor (*midi[port], length))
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
    // Passing true keeps the running pair when compiling fails, so a half-typed expression does
    // not silence the block.
    compileTexts (true);
    return compiles (field);
}

void MIDIExpression::setExpressionTexts (const juce::String& newData1Text, const juce::String& newData2Text)
{
    data1Text = newData1Text;
    data2Text = newData2Text;
    // Passing false installs nothing when either text fails, so a restored pair that does not
    // compile leaves the block silent.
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

    // The two texts share the block's allowance of vector elements.
    pair->data1 = CompiledExpression::compile (symbols, data1Text, &data1Error);
    // data2 may declare only what data1 left of the per-block vector allowance. When data1 fails
    // it has used none.
    const auto used = pair->data1 != nullptr ? pair->data1->getDeclaredVectorElements() : 0;
    pair->data2 = CompiledExpression::compile (symbols, data2Text, &data2Error,
                                               ExpressionLimits::maxVectorElementsPerBlock - used);

    data1Compiles = pair->data1 != nullptr;
    data2Compiles = pair->data2 != nullptr;

    // Gives a failing field a reason even when the compiler supplied none.
    for (auto [compiled, error] : { std::pair<bool, juce::String*> { data1Compiles, &data1Error },
                                    std::pair<bool, juce::String*> { data2Compiles, &data2Error } })
        if (! compiled && error->isEmpty())
            *error = "The text does not compile.";

    // With keepRunningOnFailure true and a failure, nothing is installed and the previous pair
    // keeps running.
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

    // Both texts are compiled here with keepRunningOnFailure false.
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
