#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/VeskAudioProcessor.h"
#include "blocks/routing/CurveShape.h"
#include "blocks/routing/CurveTransferBank.h"
#include "blocks/routing/MidiCurvePrograms.h"

#include <array>
#include <atomic>

namespace quarniva
{

/**
    "MIDI Curve": reshapes note-on velocities, one controller, channel pressure, poly
    pressure or pitch bend through a curve of up to 32 points (corners and control points)
    drawn in its editor. It keeps 128 programs, switches between them on incoming program
    changes (the new program applies to the messages after the program change, its channel
    from the next buffer), and saves them all in its state.

    The 103 values (see nameOfParameter) are carried as IndexedParameter objects. The
    default settings file is "midiCurve.fxb" (see VeskAudioProcessor).

    Threads:
    - processBlock (audio thread) reads only the prepared transfers of CurveTransferBank
      and a few atomics: it never builds a path, allocates, locks or touches the program
      store. A program change it meets switches its own program at once; the message
      thread follows (handleAudioThreadUpdates, on a 30 ms timer, and before any
      operation that reads the current program). It reports the last transformed values
      through atomics, announced by lastMessage on the message thread.
    - everything else, the parameters' setValue included: message thread. Each change of
      a program's values builds that program's transfer there and swaps it in.
    - getIndexedValue (the parameters' getValue): any thread.
*/
class MidiCurve : public VeskAudioProcessor,
                  public juce::ChangeBroadcaster,
                  private juce::Timer
{
public:
    explicit MidiCurve (const BlockType& type);
    ~MidiCurve() override;

    /** The catalogue's creation: the block, its default file, then program 0. */
    static std::unique_ptr<InternalPlugin> create (const BlockType& type);

    static constexpr int numParameters = CurveTransfer::numValues;
    static constexpr int numPoints = CurveShape::numPoints;
    static constexpr int numPrograms = MidiCurvePrograms::numPrograms;
    enum Index { ccIndex = 96, ccNumberIndex = 97, velocityIndex = 98, channelPressureIndex = 99,
                 afterTouchIndex = 100, channelIndex = 101, pitchBendIndex = 102 };

    static int xIndex (int point) noexcept    { return 2 * point; }
    static int yIndex (int point) noexcept    { return 2 * point + 1; }
    static int typeIndex (int point) noexcept { return 64 + point; }

    static juce::String nameOfParameter (int index);
    static CurveTransfer::Values getDefaultValues();

    //==============================================================================
    int getNumIndexedParameters() const override { return numParameters; }
    juce::String getIndexedParameterName (int index) const override { return nameOfParameter (index); }
    float getIndexedDefaultValue (int index) const override;
    float getIndexedValue (int index) const override;
    /** setParameter: pins x of the first and last point, stores into the current program,
        rebuilds the curve. Message thread. */
    void setIndexedValue (int index, float value) override;
    juce::String getIndexedText (int index, float value) const override;
    float getIndexedValueForText (int index, const juce::String& text) const override;
    bool isIndexedSwitch (int index) const override;

    //==============================================================================
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using InternalPlugin::processBlock;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return numPrograms; }
    int getCurrentProgram() override;
    void setCurrentProgram (int program) override;
    const juce::String getProgramName (int program) override;
    void changeProgramName (int program, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock& destData) override;
    void setCurrentProgramStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The curve's value (0 to 1) at an input 0 to 1, on the current program's curve. */
    float findValue (float x) const;

    void updatePath();
    void resetPoints (bool storeInProgram);
    void copySettingsToProgram (int program);

    const juce::Path& getCurvePath() const noexcept { return curvePath; }
    const std::vector<CurveShape::Point>& getSortedPoints() const noexcept { return points; }

    juce::Point<int> getLastUISize() const noexcept { return { lastUIWidth, lastUIHeight }; }
    void setLastUISize (int width, int height) noexcept { lastUIWidth = width; lastUIHeight = height; }

    /** Follows a program switch made by the audio thread, announces the last transformed
        message, frees replaced transfers. Message thread; also run by a 30 ms timer. */
    void handleAudioThreadUpdates();

    const MidiCurvePrograms& getPrograms() const noexcept { return programs; }
    const CurveTransferBank& getTransferBank() const noexcept { return bank; }

    /** Holds the last transformed input and output value (upper seven bits for pitch
        bend), -1 when none; broadcasts on the message thread when they change. */
    class LastMsgToDisplay : public juce::ChangeBroadcaster
    {
    public:
        int getLastIn() const noexcept  { return unpackIn (packed.load()); }
        int getLastOut() const noexcept { return unpackOut (packed.load()); }

        /** Any thread; both values change together. */
        void set (int in, int out) noexcept { packed.store (pack (in, out)); }

    private:
        static juce::uint32 pack (int in, int out) noexcept
        {
            return ((juce::uint32) (in & 0xffff) << 16) | (juce::uint32) (out & 0xffff);
        }
        static int unpackIn (juce::uint32 p) noexcept  { return (int) (juce::int16) (p >> 16); }
        static int unpackOut (juce::uint32 p) noexcept { return (int) (juce::int16) (p & 0xffff); }

        std::atomic<juce::uint32> packed { pack (-1, -1) };
    };

    LastMsgToDisplay lastMessage;

protected:
    bool restoreState (const void* data, int sizeInBytes) override;

private:
    void timerCallback() override { handleAudioThreadUpdates(); }

    /** The steps of a program switch on the message thread. */
    void switchProgram (int program, bool madeByAudio);
    void followAudioProgram();

    /** Stores a value, sanitised; pins the x of the first and last point. */
    void storeValue (int index, float value);

    /** The values of a program as stored. */
    CurveTransfer::Values readProgram (int program) const;
    CurveTransfer::Values currentValues() const;

    /** Builds a program's transfer and hands it to the audio thread. */
    void publishProgram (int program);
    void publishAllPrograms();

    std::array<std::atomic<float>, numParameters> params;
    juce::Path curvePath;
    std::vector<CurveShape::Point> points;
    MidiCurvePrograms programs;
    int currentProgram = 0;
    bool restoring = true;
    int lastUIWidth = 400, lastUIHeight = 400;

    CurveTransferBank bank;

    // Program requests from the message thread and the program the audio thread is on,
    // each packed as (request number << 32) | program.
    static juce::uint64 packProgram (juce::uint32 request, int program) noexcept
    {
        return ((juce::uint64) request << 32) | (juce::uint32) program;
    }
    juce::uint32 requestsMade = 0;
    std::atomic<juce::uint64> programRequest { 0 }, audioProgramState { 0 };
    std::atomic<bool> lastMessagePending { false };

    // Audio thread only.
    juce::uint32 audioRequestSeen = 0;
    int audioProgram = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiCurve)
};

} // namespace quarniva
