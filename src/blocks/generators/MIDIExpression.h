#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/LiveObject.h"
#include "blocks/generators/CompiledExpression.h"

#include <atomic>
#include <memory>

namespace quarniva
{

/**
    "MIDI Expression": answers every message that reaches its input (the trigger) with one
    message on each of its eight typed output ports (see TypedOutputPorts), all at the
    start of the buffer, on the trigger's channel. Both data bytes of all eight come from
    two user expressions, evaluated once per trigger; they see the trigger's data bytes
    (x, y), the time in seconds (t), three variables of their own (a, b, c, kept from
    trigger to trigger) and rnd().

    The block emits only while both texts compile: a text that does not compile silences
    it until that text is mended, whichever text was changed last and whether it came from
    the editor or a restore. Expression values become data bytes held within 0 to 127.
    A system message as trigger gives channel 1 messages on ports 1 to 7 and nothing on
    port 8 (it has no channel type to copy).

    Threads:
    - processBlock: audio thread; allocates nothing, takes no lock; runs are loop-bounded.
    - everything else: message thread. Both texts are compiled into a fresh pair of
      expressions that replaces the running pair at once (LiveObject); the old pair is
      freed here.
    - the variables are written by the audio thread; nothing else reads them but tests.
*/
class MIDIExpression : public InternalPlugin
{
public:
    explicit MIDIExpression (const BlockType& type);
    ~MIDIExpression() override;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    class MIDIExpressionEditor;

    //==============================================================================
    enum class Field { data1, data2 };

    /** Sets one field's text (as the user types it) and compiles both. When the pair
        does not compile, the pair that ran goes on running (with none, nothing runs).
        Returns whether this field's text compiles. */
    bool setExpressionText (Field field, const juce::String& text);

    /** Sets both texts and compiles them; when they do not compile the block runs nothing
        (a document saved with a failing text loads stopped). */
    void setExpressionTexts (const juce::String& data1Text, const juce::String& data2Text);

    /** Why a field's text does not compile (line, column and the library's message);
        empty when it compiles. */
    const juce::String& getCompileError (Field field) const noexcept { return field == Field::data1 ? data1Error : data2Error; }

    /** True while a text does not compile and the block runs the pair that compiled before. */
    bool isRunningEarlierTexts() const noexcept { return ! hasError() && ! (data1Compiles && data2Compiles); }

    const juce::String& getExpressionText (Field field) const noexcept;

    /** Whether a field's current text compiles (an empty text does not). */
    bool compiles (Field field) const noexcept;

    /** True while the block emits nothing: no pair of texts has compiled (a new block,
        or one restored with a text that does not compile). */
    bool hasError() const noexcept { return liveExpressions.getInstalled() == nullptr; }

    /** Iterations any one loop of an expression may run per evaluation. */
    static constexpr std::uint64_t loopBound = 5000;

    struct Variables
    {
        double x = 0, y = 0, t = 0, a = 0, b = 0, c = 0;
    };

    const Variables& getVariables() const noexcept { return variables; }

private:
    struct RndFunction;

    /** Both expressions, compiled together: the audio thread runs both or none. */
    struct ExpressionPair
    {
        std::unique_ptr<CompiledExpression> data1, data2;
    };

    void compileTexts (bool keepRunningOnFailure);
    void showTextsInEditor();

    Variables variables;
    std::unique_ptr<RndFunction> rndFunction;
    ExpressionSymbols symbols;

    juce::String data1Text, data2Text, data1Error, data2Error;
    bool data1Compiles = false, data2Compiles = false;

    LiveObject<ExpressionPair> liveExpressions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIExpression)
};

} // namespace quarniva
