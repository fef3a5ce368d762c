#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/LiveObject.h"
#include "blocks/generators/CompiledExpression.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    "MIDI Script": runs a user's ExprTk script once for every message that reaches its
    input. The script reads the message through variables (status, data1, data2, time,
    raw, rawSize), keeps its own state in scratch variables (a to z of the list below) and
    vectors (vec1 to vec10), and produces MIDI only by calling send(). Nothing passes
    through unless the script sends it.

    Threads:
    - processBlock: audio thread. It runs the installed script, allocates nothing and
      takes no lock. Every run is bounded (see getLoopBound).
    - everything else: message thread. A new script is compiled into a fresh
      CompiledExpression and installed with an atomic swap, so the audio thread runs the
      old script or the new one, never one half built; the old one is freed here, on the
      message thread, once the audio thread has let go of it.
    - the variables (getVariables) are written by the audio thread and read by the
      editor's watch display without a lock: a torn or stale value there is harmless.
*/
class MIDIScript : public InternalPlugin
{
public:
    explicit MIDIScript (const BlockType& type);
    ~MIDIScript() override;

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    class MIDIScriptEditor;

    //==============================================================================
    enum class CompileResult { compiled, failed, blank };

    /** Compiles text as the block's script. A text that compiles replaces the running
        script. A failing text is kept as the block's text (what it saves), while the
        script that runs goes on running; with none running (a new block, a document
        saved with a failing text) the block runs nothing until a text compiles. A blank
        text keeps the script that runs (and that script's text is what the block saves). */
    CompileResult compileScript (const juce::String& text);

    /** Why the block's text does not compile (line, column and the library's message);
        empty when it compiles. */
    const juce::String& getCompileError() const noexcept { return compileError; }

    /** True while the block's text does not compile and the block runs an earlier text. */
    bool isRunningEarlierText() const noexcept { return ! errorFlag.load() && compileError.isNotEmpty(); }

    /** The text the block saves: the running script's, or the failing text that stopped it. */
    const juce::String& getScriptText() const noexcept { return scriptText; }

    /** True while the block runs no script (a new block, or the last text failed). */
    bool hasError() const noexcept { return errorFlag.load(); }

    /** Iterations any one loop may run in one run, beyond the bytes of the message. */
    static constexpr std::uint64_t loopBoundBase = ExpressionLimits::loopBoundBase;

    /** The bound of a run over a message of numBytes: enough to walk every byte. */
    static std::uint64_t getLoopBound (int numBytes) noexcept { return loopBoundBase + (std::uint64_t) juce::jmax (0, numBytes); }

    /** Runs stopped by the loop bound (or by the budget of their buffer, see
        ExpressionLimits::stepsForBuffer; a run the buffer's budget cannot start counts
        too), and runs that indexed outside a vector, so far. */
    juce::uint32 getLoopBoundHits() const noexcept       { return loopBoundHits.load(); }
    juce::uint32 getIndexOutOfRangeRuns() const noexcept { return indexOutOfRangeRuns.load(); }

    /** Messages send() could not add because the output buffer had no room left. */
    juce::uint32 getDroppedSends() const noexcept { return droppedSends.load(); }

    //==============================================================================
    struct Variables
    {
        double status = 0, data1 = 0, data2 = 0, time = 0;
        double a = 0, b = 0, c = 0, i = 0, j = 0, k = 0, x = 0, y = 0, z = 0;
        double rawSize = 0;
    };

    const Variables& getVariables() const noexcept { return variables; }

    /** raw holds the longest message a block can be given; rawSize says how much of it
        the current message fills. */
    static constexpr size_t rawSizeLimit = ExpressionLimits::longestMessageBytes;
    static constexpr size_t scratchVectorSize = 128;
    static constexpr int numScratchVectors = 10;

    double* getScratchVector (int index) noexcept { return scratchVectors[(size_t) index].data(); }

    //==============================================================================
    /** The saved scripts, name to text, names compared without regard to case; shared by
        all Script blocks through the settings key "Expressions". */
    const juce::StringPairArray& getSavedScripts() const noexcept { return savedScripts; }

    /** Refills the list from the settings (empty without a settings store). */
    void loadSavedScripts();

    /** Stores the running text under name, replacing a case-insensitive match, and writes
        the list to the settings at once. The list is re-read first, so saves made from
        another editor are kept. Returns false for an empty name. */
    bool saveScript (const juce::String& name);

    /** Removes the entry matching name without regard to case, re-reading the list first. */
    void deleteScript (const juce::String& name);

private:
    struct SendFunction;
    struct HexFunction;
    struct BinFunction;
    struct RndFunction;
    struct TypeFunction;
    struct ChFunction;

    void buildSymbols();
    void writeSavedScripts();

    // Script state, bound by reference into every compiled script.
    Variables variables;
    std::array<std::vector<double>, numScratchVectors> scratchVectors;
    std::vector<double> raw;
    double creationTime = 0.0;

    std::unique_ptr<SendFunction> sendFunction;
    std::unique_ptr<HexFunction> hexFunction;
    std::unique_ptr<BinFunction> binFunction;
    std::unique_ptr<RndFunction> rndFunction;
    std::unique_ptr<TypeFunction> typeFunction;
    std::unique_ptr<ChFunction> chFunction;
    ExpressionSymbols symbols;

    // The running script: installed by the message thread, read by the audio thread.
    LiveObject<CompiledExpression> program;

    std::atomic<bool> errorFlag { true };
    juce::String scriptText, runningText, compileError;

    std::atomic<juce::uint32> loopBoundHits { 0 }, indexOutOfRangeRuns { 0 }, droppedSends { 0 };

    juce::StringPairArray savedScripts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIScript)
};

} // namespace quarniva
