// The curve block: its transfer as tables of input to output, channel selection, program
// changes from the input, the shapes its points make, its 128 programs through both state
// forms, malformed states, and how the audio thread gets its tables.
#include "BlockRunner.h"

#include "blocks/routing/MidiCurve.h"
#include "support/ScopedTestSettings.h"

#include <cmath>

namespace quarniva::test
{

namespace
{
    /** A curve made as the catalogue makes it, with settings in a temporary folder. */
    class CurveFixture : public ::testing::Test
    {
    protected:
        // Builds the block by its catalogue name, as the application does, and checks that the
        // result really is a MidiCurve.
        std::unique_ptr<MidiCurve> makeCurve()
        {
            auto block = BlockRegistry::create ("MIDI Curve");
            auto* made = dynamic_cast<MidiCurve*> (block.get());
            EXPECT_NE (made, nullptr);
            // The generic owner lets go only after the cast, so the returned pointer becomes the
            // block's one owner and deletes it once.
            block.release();
            return std::unique_ptr<MidiCurve> (made);
        }

        // Goes through the host-notifying setter, the path a host's automation takes, so every
        // later run through the block sees the new value.
        void set (int index, float value) { curve->setIndexedValueNotifyingHost (index, value); }

        /** Point k at (x, y) with a type. */
        void setPoint (int k, float x, float y, float type)
        {
            set (MidiCurve::xIndex (k), x);
            set (MidiCurve::yIndex (k), y);
            set (MidiCurve::typeIndex (k), type);
        }

        /** Value 1 at input 0, falling straight to 0 at input 1 (point 1 off). */
        void makeInverted()
        {
            // With this straight falling line an input v comes out as 127 − v, so velocity 100
            // gives 27, the value later tests expect.
            setPoint (0, 0.0f, 1.0f, 1.0f);
            // Point 1 is set to type 0 so it drops out and the line runs straight from point 0 to
            // point 31.
            set (MidiCurve::typeIndex (1), 0.0f);
            setPoint (31, 1.0f, 0.0f, 1.0f);
        }

        /** Output of one message through the curve. */
        std::vector<juce::uint8> through (std::vector<juce::uint8> message)
        {
            // Sends the message on port 0 at sample 7 and expects exactly one event back, whose
            // bytes the callers inspect.
            const auto out = runner.run ({ ev (0, 7, std::move (message)) });
            EXPECT_EQ (out.size(), 1u);
            return out.empty() ? std::vector<juce::uint8>() : out[0].bytes;
        }

        // Members are built in declaration order: the settings folder exists before the curve is
        // made, and the curve exists before the runner that holds a reference to it.
        ScopedTestSettings settings;
        std::unique_ptr<MidiCurve> curve { makeCurve() };
        BlockRunner runner { *curve };
    };

    // Binary state, used to compare a block before and after a load byte for byte.
    juce::MemoryBlock stateOf (juce::AudioProcessor& block)
    {
        juce::MemoryBlock state;
        block.getStateInformation (state);
        return state;
    }

    /** The value of a Bézier curve through control points (x rising) at x, by bisection. */
    float bezierValueAt (const std::vector<juce::Point<double>>& p, double x)
    {
        // Bernstein form of the curve at parameter t: quadratic for three points, cubic otherwise.
        const auto at = [&p] (double t)
        {
            if (p.size() == 3)
                return p[0] * ((1 - t) * (1 - t)) + p[1] * (2 * t * (1 - t)) + p[2] * (t * t);

            return p[0] * ((1 - t) * (1 - t) * (1 - t)) + p[1] * (3 * t * (1 - t) * (1 - t))
                 + p[2] * (3 * t * t * (1 - t)) + p[3] * (t * t * t);
        };

        // x(t) rises with t because the control points' x rise, so halving the interval on t finds
        // where x(t) meets x; 60 halvings leave an interval of 2^-60, far below float precision.
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i)
        {
            const auto mid = (lo + hi) / 2;
            (at (mid).x < x ? lo : hi) = mid;
        }

        return (float) at ((lo + hi) / 2).y;
    }
}

//==============================================================================
TEST_F (CurveFixture, ANewCurveMapsEveryVelocityToItselfAndPassesEverythingElse)
{
    // Starts at 1 because a note-on with velocity 0 is a note-off; that case is checked with the
    // messages that pass unchanged.
    for (int v = 1; v < 128; ++v)
        EXPECT_EQ (through ({ 0x90, 60, (juce::uint8) v }), (std::vector<juce::uint8> { 0x90, 60, (juce::uint8) v })) << v;

    // Note-offs, zero-velocity note-ons, controllers, pressures, pitch bend and system messages
    // all come out of a new curve as they went in.
    const std::vector<std::vector<juce::uint8>> unchanged {
        { 0x80, 60, 17 }, { 0x90, 60, 0 }, { 0xb0, 1, 33 }, { 0xd3, 90 }, { 0xa0, 60, 5 },
        { 0xe0, 0x11, 0x22 }, { 0xf8 }, { 0xfa }, { 0xf2, 0x10, 0x20 },
    };

    for (const auto& message : unchanged)
        EXPECT_EQ (through (message), message);
}

TEST_F (CurveFixture, TransferTablesOfInputToOutput)
{
    // Point 1 at (64, 32): two straight pieces, 0..64 onto 0..32 and 64..127 onto 32..127.
    setPoint (1, 64.0f / 127.0f, 32.0f / 127.0f, 1.0f);

    // The lower piece halves the input, so 32 gives 16; the upper piece rises 95 over 63, so 96
    // gives 32 + 32 × 95 / 63 ≈ 80.3 → 80 and 65 gives ≈ 33.5 → 34, the output rounded to the
    // nearest step.
    const std::vector<std::pair<int, int>> velocities { { 2, 1 }, { 4, 2 }, { 32, 16 }, { 64, 32 },
                                                        { 65, 34 }, { 96, 80 }, { 126, 125 }, { 127, 127 } };
    for (auto [in, out] : velocities)
        EXPECT_EQ (through ({ 0x91, 40, (juce::uint8) in })[2], out) << "velocity " << in;

    // Inverted, on controller 7, channel pressure and poly pressure; other controllers pass.
    makeInverted();
    set (MidiCurve::ccIndex, 1.0f);
    // The controller number is stored as n / 127, so 7 / 127 selects controller 7, as the
    // parameter text test also shows.
    set (MidiCurve::ccNumberIndex, 7.0f / 127.0f);
    set (MidiCurve::channelPressureIndex, 1.0f);
    set (MidiCurve::afterTouchIndex, 1.0f);

    // Each mapped value becomes 127 − v; controller 8, the zero-velocity note-on and the note-off,
    // whose velocity byte stays 1, are not touched.
    const std::vector<std::pair<std::vector<juce::uint8>, std::vector<juce::uint8>>> cases {
        { { 0xb0, 7, 0 },    { 0xb0, 7, 127 } },
        { { 0xb0, 7, 127 },  { 0xb0, 7, 0 } },
        { { 0xb5, 7, 100 },  { 0xb5, 7, 27 } },
        { { 0xb0, 8, 100 },  { 0xb0, 8, 100 } },
        { { 0xd2, 0 },       { 0xd2, 127 } },
        { { 0xd2, 64 },      { 0xd2, 63 } },
        { { 0xa1, 60, 1 },   { 0xa1, 60, 126 } },
        { { 0x90, 60, 127 }, { 0x90, 60, 0 } },    // a velocity mapped to 0 becomes a note-off
        { { 0x90, 60, 0 },   { 0x90, 60, 0 } },
        { { 0x80, 60, 1 },   { 0x80, 60, 1 } },
    };

    for (const auto& [in, out] : cases)
        EXPECT_EQ (through (in), out) << juce::String::toHexString (in.data(), (int) in.size());
}

TEST_F (CurveFixture, PitchBendGoesThroughTheFineTable)
{
    set (MidiCurve::pitchBendIndex, 1.0f);

    // The default curve keeps the centre exactly.
    EXPECT_EQ (through ({ 0xe0, 0x00, 0x40 }), (std::vector<juce::uint8> { 0xe0, 0x00, 0x40 }));

    makeInverted();
    // Bends use the full 14-bit range, so the inverted line gives 16383 − v and the centre 8192
    // lands on 8191.
    const std::vector<std::pair<int, int>> bends { { 0, 16383 }, { 16383, 0 }, { 8192, 8191 }, { 1000, 15383 } };

    for (auto [in, out] : bends)
    {
        // The low seven bits go in the first data byte and the high seven in the second.
        const auto bytes = through ({ 0xe3, (juce::uint8) (in & 0x7f), (juce::uint8) (in >> 7) });
        EXPECT_EQ (bytes[0], 0xe3);
        EXPECT_EQ (bytes[1] + bytes[2] * 128, out) << "bend " << in;
    }

    // The last-message record keeps 7-bit values from the last bend sent: 1000 >> 7 = 7 in and
    // 15383 >> 7 = 120 out.
    EXPECT_EQ (curve->lastMessage.getLastIn(), 1000 >> 7);
    EXPECT_EQ (curve->lastMessage.getLastOut(), 15383 >> 7);
}

TEST_F (CurveFixture, ChannelSelectionTransformsOnlyThatChannel)
{
    makeInverted();
    // The channel is stored as n / 16, with 0 meaning any; 2 / 16 selects channel 2, the 0x91
    // status.
    set (MidiCurve::channelIndex, 2.0f / 16.0f);

    EXPECT_EQ (through ({ 0x90, 60, 100 }), (std::vector<juce::uint8> { 0x90, 60, 100 }));  // channel 1
    EXPECT_EQ (through ({ 0x91, 60, 100 }), (std::vector<juce::uint8> { 0x91, 60, 27 }));   // channel 2
    EXPECT_EQ (through ({ 0xf8 }), (std::vector<juce::uint8> { 0xf8 }));
}

TEST_F (CurveFixture, AProgramChangeSwitchesForTheMessagesAfterItAndPassesOn)
{
    // Program 5: inverted, on channel 2 only.
    curve->setCurrentProgram (5);
    // Edits made while program 5 is current are stored in program 5.
    makeInverted();
    set (MidiCurve::channelIndex, 2.0f / 16.0f);
    curve->setCurrentProgram (0);
    // Returning to program 0 brings back its own point 0 at y 0, which shows the two programs
    // really differ.
    EXPECT_EQ (curve->getIndexedValue (MidiCurve::yIndex (0)), 0.0f);

    // Note 61 on channel 1 follows the program change in the same buffer; its 27 shows the curve
    // switched there, while program 5's channel limit would have let it pass.
    const auto out = runner.run ({ ev (0, 1, { 0x90, 60, 100 }), ev (0, 2, { 0xc0, 5 }), ev (0, 3, { 0x90, 61, 100 }),
                                   ev (0, 4, { 0x91, 62, 100 }) });

    // The channel stays "any" until the next buffer; the curve switches at once.
    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 1, { 0x90, 60, 100 }), ev (0, 2, { 0xc0, 5 }),
                                              ev (0, 3, { 0x90, 61, 27 }), ev (0, 4, { 0x91, 62, 27 }) }));

    // The message thread follows the audio thread's switch.
    EXPECT_EQ (curve->getPrograms().getLastProgram(), 0);
    // Until this call the message thread still reports program 0; the call makes it adopt program
    // 5 and its values.
    curve->handleAudioThreadUpdates();
    EXPECT_EQ (curve->getCurrentProgram(), 5);
    EXPECT_EQ (curve->getPrograms().getLastProgram(), 5);
    EXPECT_EQ (curve->getIndexedValue (MidiCurve::yIndex (0)), 1.0f);

    // From the next buffer program 5's channel limit applies as well, so channel 1 passes
    // untouched.
    const auto next = runner.run ({ ev (0, 0, { 0x90, 60, 100 }), ev (0, 1, { 0x91, 60, 100 }) });
    EXPECT_EQ (next, (std::vector<PortEvent> { ev (0, 0, { 0x90, 60, 100 }), ev (0, 1, { 0x91, 60, 27 }) }));
}

TEST_F (CurveFixture, AProgramChosenOnTheMessageThreadIsNotUndoneByAnOlderAudioSwitch)
{
    // The audio thread switches to 9 and leaves that switch for the message thread to pick up.
    runner.run ({ ev (0, 0, { 0xc0, 9 }) });
    curve->setCurrentProgram (3);           // before the message thread heard of program 9
    // The pending switch to 9 is older than the choice of 3, so it is dropped.
    curve->handleAudioThreadUpdates();
    EXPECT_EQ (curve->getCurrentProgram(), 3);

    runner.run ({});
    curve->handleAudioThreadUpdates();
    EXPECT_EQ (curve->getCurrentProgram(), 3);
}

TEST_F (CurveFixture, ControlPointsMakeQuadraticAndCubicCurves)
{
    // One control point at (1, 0) between (0, 0) and (1, 1): a quadratic curve.
    setPoint (1, 1.0f, 0.0f, 0.75f);
    // Type 0.75 makes point 1 a control point, so the path bends toward (1, 0) without touching
    // it; outputs are compared in normalised units times 127, within one step for rounding.
    const std::vector<juce::Point<double>> quadratic { { 0, 0 }, { 1, 0 }, { 1, 1 } };

    for (int v : { 10, 40, 64, 90, 120 })
    {
        const auto expected = bezierValueAt (quadratic, v / 127.0) * 127.0f;
        EXPECT_NEAR (through ({ 0x90, 60, (juce::uint8) v })[2], expected, 1.0) << v;
    }

    // Two control points in a row, (0.5, 0) and (1, 0.5): a cubic curve.
    setPoint (1, 0.5f, 0.0f, 0.75f);
    setPoint (2, 1.0f, 0.5f, 0.75f);
    const std::vector<juce::Point<double>> cubic { { 0, 0 }, { 0.5, 0 }, { 1, 0.5 }, { 1, 1 } };

    // Tracks how far the cubic strays from the quadratic, so the test fails if both shapes
    // happened to give the same outputs.
    float largestDifference = 0.0f;

    for (int v : { 10, 40, 64, 90, 120 })
    {
        const auto expected = bezierValueAt (cubic, v / 127.0) * 127.0f;
        EXPECT_NEAR (through ({ 0x90, 60, (juce::uint8) v })[2], expected, 1.0) << v;
        largestDifference = juce::jmax (largestDifference, std::abs (expected - bezierValueAt (quadratic, v / 127.0) * 127.0f));
    }

    EXPECT_GT (largestDifference, 5.0f) << "the two curves are not told apart";
}

TEST_F (CurveFixture, TheFirstAndLastPointKeepTheirX)
{
    // The ends are pinned: any x set on point 0 or point 31 is replaced by 0 and 1.
    set (MidiCurve::xIndex (0), 0.5f);
    set (MidiCurve::xIndex (31), 0.25f);

    EXPECT_EQ (curve->getIndexedValue (MidiCurve::xIndex (0)), 0.0f);
    EXPECT_EQ (curve->getIndexedValue (MidiCurve::xIndex (31)), 1.0f);
    EXPECT_EQ (through ({ 0x90, 60, 127 })[2], 127);
}

TEST_F (CurveFixture, OutputsStayDataBytesWhateverThePoints)
{
    set (MidiCurve::pitchBendIndex, 1.0f);

    // Feeds every note-on velocity from 1 to 127 and 128 bends, 0 to 16383 in steps of 129 (127 ×
    // 129 = 16383), and checks that every output data byte stays below 0x80; a failed ASSERT ends
    // only this lambda.
    const auto everyOutputIsADataByte = [this] (const char* what)
    {
        std::vector<PortEvent> in;
        for (int v = 1; v < 128; ++v)
            in.push_back (ev (0, v, { 0x90, 60, (juce::uint8) v }));
        for (int b = 0; b < 16384; b += 129)
            in.push_back (ev (0, 200 + b / 129, { 0xe0, (juce::uint8) (b & 0x7f), (juce::uint8) (b >> 7) }));

        for (const auto& e : runner.run (in))
            for (size_t i = 1; i < e.bytes.size(); ++i)
                ASSERT_LT (e.bytes[i], 0x80) << what;
    };

    // An active control point last: the path ends at the last corner and the curve holds.
    setPoint (1, 0.5f, 0.25f, 1.0f);
    // Making point 31 a control point leaves point 1 as the last corner, so at input 1 the curve
    // holds its y of 0.25: 0.25 × 127 = 31.75, output 32.
    set (MidiCurve::typeIndex (31), 0.75f);
    everyOutputIsADataByte ("control point last");
    EXPECT_EQ (through ({ 0x90, 60, 127 })[2], 32);
    EXPECT_FLOAT_EQ (curve->findValue (1.0f), 0.25f);

    // Two points at the same x.
    curve->resetPoints (true);
    setPoint (1, 0.5f, 0.2f, 1.0f);
    // Both points at x 0.5 make a vertical step, and the lookup there must still return a finite
    // number.
    setPoint (2, 0.5f, 0.8f, 1.0f);
    everyOutputIsADataByte ("two points at one x");
    EXPECT_TRUE (std::isfinite (curve->findValue (0.5f)));

    // Values from outside 0..1, or not numbers at all.
    set (MidiCurve::yIndex (1), std::numeric_limits<float>::quiet_NaN());
    set (MidiCurve::yIndex (2), 7.0f);
    // NaN is stored as 0, and the out-of-range 7 is clamped to 1.
    EXPECT_EQ (curve->getIndexedValue (MidiCurve::yIndex (1)), 0.0f);
    EXPECT_EQ (curve->getIndexedValue (MidiCurve::yIndex (2)), 1.0f);
    everyOutputIsADataByte ("values out of range");

    // Seeded random point sets.
    juce::Random random (19);
    for (int round = 0; round < 20; ++round)
    {
        // Indices 0 to 95 are all the point parameters: x and y interleaved for 32 points, then
        // the 32 types from index 64.
        for (int i = 0; i < 96; ++i)
            set (i, random.nextFloat());
        everyOutputIsADataByte ("random points");
    }
}

TEST_F (CurveFixture, ParametersCarryTheIndexedNamesTextsAndValues)
{
    const auto& parameters = curve->getParameters();
    // 96 point parameters plus seven more: CC, CCNumber, Velocity, ChannelPressure, AfterTouch,
    // Channel and PitchBend.
    ASSERT_EQ (parameters.size(), 103);

    // x0 at 0.5 reads 64 because 0.5 × 127 = 63.5 rounds up; the types 0.25, 0.75 and 1 read Off,
    // Control and Corner.
    const std::vector<std::tuple<int, const char*, float, const char*>> cases {
        { 0, "x0", 0.5f, "64" },        { 3, "y1", 1.0f, "127" },
        { 64, "PointType0", 0.25f, "Off" }, { 65, "PointType1", 0.75f, "Control" }, { 95, "PointType31", 1.0f, "Corner" },
        { 96, "CC", 0.5f, "On" },       { 97, "CCNumber", 7.0f / 127.0f, "7" },
        { 98, "Velocity", 0.2f, "Off" }, { 99, "ChannelPressure", 1.0f, "On" }, { 100, "AfterTouch", 0.0f, "Off" },
        { 101, "Channel", 0.0f, "Any" }, { 101, "Channel", 5.0f / 16.0f, "5" }, { 102, "PitchBend", 1.0f, "On" },
    };

    for (const auto& [index, name, value, text] : cases)
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->paramID, name);
        EXPECT_EQ (parameter->getName (100), name);
        EXPECT_EQ (parameter->getText (value, 100), text) << name;
    }

    // A value set through the parameter object reaches the block and its program.
    parameters[3]->setValueNotifyingHost (0.25f);
    EXPECT_EQ (curve->getIndexedValue (3), 0.25f);
    EXPECT_EQ (parameters[3]->getValue(), 0.25f);
    // The program store holds the value too, as program 0's y1 property.
    EXPECT_FLOAT_EQ ((float) (double) curve->getPrograms().get (0, "y1"), 0.25f);
}

//==============================================================================
namespace
{
    /** Gives program p values of its own, a name and an editor size. */
    void makeProgramsDistinct (MidiCurve& curve)
    {
        // Channel values cycle through all 17 settings (any, then channels 1 to 16), and
        // controller numbers step by 3 modulo 128, so neighbouring programs differ in each.
        for (int p = 0; p < 128; ++p)
        {
            curve.setCurrentProgram (p);
            curve.setIndexedValueNotifyingHost (MidiCurve::yIndex (1), (float) p / 127.0f);
            curve.setIndexedValueNotifyingHost (MidiCurve::channelIndex, (float) (p % 17) / 16.0f);
            curve.setIndexedValueNotifyingHost (MidiCurve::ccNumberIndex, (float) ((p * 3) % 128) / 127.0f);
            curve.changeProgramName (p, "Curve " + juce::String (p));
            // The UI size is stored per program, which is why restoring with 77 current later
            // expects 477 by 478.
            curve.setLastUISize (400 + p, 401 + p);
        }
    }

    void expectDistinctPrograms (MidiCurve& curve, int current)
    {
        // Checks the stored values of all 128 programs, and that the live y1 belongs to the
        // current program.
        EXPECT_EQ (curve.getCurrentProgram(), current);
        EXPECT_EQ (curve.getPrograms().getTree().getNumChildren(), 128);

        for (int p = 0; p < 128; ++p)
        {
            SCOPED_TRACE (p);
            EXPECT_FLOAT_EQ (curve.getPrograms().getValue (p, "y1"), (float) p / 127.0f);
            EXPECT_FLOAT_EQ (curve.getPrograms().getValue (p, "Channel"), (float) (p % 17) / 16.0f);
            EXPECT_FLOAT_EQ (curve.getPrograms().getValue (p, "CCNumber"), (float) ((p * 3) % 128) / 127.0f);
            EXPECT_EQ (curve.getProgramName (p), "Curve " + juce::String (p));
        }

        EXPECT_FLOAT_EQ (curve.getIndexedValue (MidiCurve::yIndex (1)), (float) current / 127.0f);
    }
}

TEST_F (CurveFixture, AllProgramsSurviveTheBinaryState)
{
    makeProgramsDistinct (*curve);
    curve->setCurrentProgram (77);
    const auto saved = stateOf (*curve);

    auto copy = makeCurve();
    copy->setStateInformation (saved.getData(), (int) saved.getSize());
    expectDistinctPrograms (*copy, 77);
    EXPECT_EQ (copy->getLastUISize(), juce::Point<int> (477, 478));
    // Saving the restored copy gives the same bytes, so the round trip loses nothing.
    EXPECT_EQ (stateOf (*copy), saved);

    // The restored programs are what the audio thread plays, program changes included.
    BlockRunner copyRunner (*copy);
    // The program change to 100 needs that program's tables on the audio thread, and both messages
    // must come out.
    const auto out = copyRunner.run ({ ev (0, 0, { 0xc0, 100 }), ev (0, 1, { 0xb0, 44, 127 }) });
    EXPECT_EQ (out.size(), 2u);
}

TEST_F (CurveFixture, AllProgramsComeFromTheXmlForm)
{
    // Written as text: the element's own setAttribute looks for each name along its list.
    juce::MemoryOutputStream text;
    text << "<MidiCurveBlock program=\"77\"";   // the tag in any case

    for (int p = 0; p < 128; ++p)
    {
        const auto prefix = " P" + juce::String (p) + ".";
        for (int j = 0; j < 103; ++j)
            text << prefix << j << "=\"" << juce::String (j == 3 ? p / 127.0 : j == 101 ? (p % 17) / 16.0
                                                           : j == 97 ? ((p * 3) % 128) / 127.0
                                                           : (double) MidiCurve::getDefaultValues()[(size_t) j], 12) << "\"";
        // Each program's name and UI size sit beside its parameters.
        text << prefix << "progname=\"Curve " << p << "\"" << prefix << "uiWidth=\"" << (400 + p) << "\""
             << prefix << "uiHeight=\"" << (401 + p) << "\"";
    }

    text << "/>";
    auto parsed = juce::parseXML (text.toString());
    ASSERT_NE (parsed, nullptr);
    auto& xml = *parsed;

    juce::MemoryBlock state;
    // Wraps the XML in the binary form that setStateInformation reads.
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    curve->setStateInformation (state.getData(), (int) state.getSize());
    expectDistinctPrograms (*curve, 77);
    EXPECT_EQ (curve->getLastUISize(), juce::Point<int> (477, 478));

    // Another tag changes nothing.
    const auto before = stateOf (*curve);
    // The same attributes under a different tag must be rejected.
    xml.setTagName ("PLUGINSETTINGSMIDICurve");
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    curve->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (stateOf (*curve), before);
}

TEST_F (CurveFixture, ARestoredStateAlwaysHolds128ProgramsAndAValidCurrentOne)
{
    // Too few programs with a current program too high, too many with one negative, and none at
    // all.
    const std::vector<std::pair<int, int>> cases { { 3, 500 }, { 200, -4 }, { 0, 127 } };

    for (auto [numPrograms, lastProgram] : cases)
    {
        SCOPED_TRACE (numPrograms);
        juce::ValueTree tree ("MidiCurvePrograms");
        tree.setProperty ("lastProgram", lastProgram, nullptr);

        for (int p = 0; p < numPrograms; ++p)
        {
            auto program = MidiCurvePrograms::makeDefaultProgram (p);
            program.setProperty ("y1", 0.125, nullptr);
            tree.appendChild (program, nullptr);
        }

        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        curve->setStateInformation (out.getData(), (int) out.getDataSize());

        EXPECT_EQ (curve->getPrograms().getTree().getNumChildren(), 128);
        // The current program is clamped into 0 to 127, so 500 becomes 127 and −4 becomes 0.
        EXPECT_EQ (curve->getCurrentProgram(), juce::jlimit (0, 127, lastProgram));

        // Programs missing from the tree get the defaults, whose y1 is 64 / 127; with 200 programs
        // only the first 128 are kept.
        for (int p : { 0, 2, 3, 127 })
            EXPECT_FLOAT_EQ (curve->getPrograms().getValue (p, "y1"), p < numPrograms ? 0.125f : 64.0f / 127.0f) << p;

        // Every program has its tables: a program change to any of them is safe.
        for (int p = 0; p < 128; ++p)
            EXPECT_NE (curve->getTransferBank().get (p), nullptr);
    }
}

TEST_F (CurveFixture, MalformedStatesChangeNothing)
{
    // Sets up a state away from the defaults, so any load that reset something would show.
    makeInverted();
    curve->setCurrentProgram (4);
    const auto before = stateOf (*curve);

    // Half of a valid state, followed by a well-formed tree of the wrong type.
    juce::MemoryBlock truncated (before.getData(), before.getSize() / 2);
    juce::MemoryBlock otherTree;
    {
        juce::MemoryOutputStream out (otherTree, false);
        juce::ValueTree ("SomethingElse").writeToStream (out);
    }

    // A tree that claims two billion children, and one nested far too deep.
    const juce::uint8 hugeCount[] = { 'M', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f };
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 100000; ++i)
        deep << "a" << (juce::uint8) 0 << (juce::uint8) 0 << (juce::uint8) 1 << (juce::uint8) 1;

    // Each of these must leave the block exactly as it was.
    const std::vector<juce::MemoryBlock> malformed {
        truncated, otherTree, juce::MemoryBlock (hugeCount, sizeof (hugeCount)),
        juce::MemoryBlock (deep.getData(), deep.getDataSize()), juce::MemoryBlock ("garbage", 7),
        juce::MemoryBlock ("\x56\x43\x32\x21\x10\x00\x00\x00<MIDICURVEBLOCK", 23),
    };

    for (const auto& bytes : malformed)
    {
        curve->setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_EQ (stateOf (*curve), before) << bytes.getSize() << " bytes";
        // Loading the same bytes as a single program must be rejected too.
        curve->setCurrentProgramStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_EQ (stateOf (*curve), before) << bytes.getSize() << " bytes, as a program";
    }
}

TEST_F (CurveFixture, OneProgramMovesThroughTheCurrentProgramState)
{
    curve->setCurrentProgram (9);
    makeInverted();
    curve->changeProgramName (9, "Inverted");
    juce::MemoryBlock program;
    // Saves only program 9, with its points and its name.
    curve->getCurrentProgramStateInformation (program);

    auto copy = makeCurve();
    copy->setCurrentProgram (20);
    // The program lands in the copy's current slot, 20, not in slot 9.
    copy->setCurrentProgramStateInformation (program.getData(), (int) program.getSize());

    EXPECT_EQ (copy->getCurrentProgram(), 20);
    EXPECT_EQ (copy->getProgramName (20), "Inverted");
    // The stored index is rewritten to the slot the program now fills.
    EXPECT_EQ ((int) copy->getPrograms().get (20, "progIndex"), 20);
    EXPECT_EQ (copy->getIndexedValue (MidiCurve::yIndex (0)), 1.0f);

    BlockRunner copyRunner (*copy);
    // The copy's audio thread plays the loaded curve: 127 − 100 = 27.
    EXPECT_EQ (copyRunner.run ({ ev (0, 0, { 0x90, 1, 100 }) })[0].bytes[2], 27);
}

//==============================================================================
TEST (CurveTransferBank, AReplacedTransferOutlivesTheReadingThatMayHoldIt)
{
    CurveTransferBank bank;
    const auto values = MidiCurve::getDefaultValues();

    // With no reading open, replacing a transfer frees the old one at once.
    bank.publish (3, std::make_unique<CurveTransfer> (values));
    bank.publish (3, std::make_unique<CurveTransfer> (values));
    EXPECT_EQ (bank.getNumRetired(), 0) << "nothing reads: freed at once";

    bank.beginReading();
    const auto* held = bank.get (3);
    // During a reading the old transfer may still be in use, so it is retired instead of freed.
    bank.publish (3, std::make_unique<CurveTransfer> (values));
    EXPECT_NE (bank.get (3), held);
    EXPECT_EQ (bank.getNumRetired(), 1);
    bank.collectGarbage();
    EXPECT_EQ (bank.getNumRetired(), 1) << "freed under a reading";
    // The held transfer is still readable, and the default curve maps 100 to itself.
    EXPECT_EQ (held->map7 (100), 100);

    bank.endReading();
    bank.beginReading();    // a new reading sees only the new transfer
    // Once the reading that could hold it has ended, collection frees the retired transfer.
    bank.collectGarbage();
    EXPECT_EQ (bank.getNumRetired(), 0);
    bank.endReading();
}

} // namespace quarniva::test
