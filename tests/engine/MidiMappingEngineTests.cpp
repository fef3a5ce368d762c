/*
 * Tests MidiMapping's value maths and XML round trip, then drives MidiMappingEngine end to end on
 * a small graph. The MappingRoad fixture wires a loopback "Keys" input through an input node, a
 * test MappedBlock and an output node to a loopback "Synth" output, and runs the graph offline two
 * buffers at a time. Each test sets mappings on the engine, feeds messages through the loopback
 * and renders. Where a change is deferred, it calls dispatchParameterChanges to apply or announce
 * it on the test's thread. Results are read from the block's parameters, from what reached the
 * block, and from what Synth received.
 */
#include "engine/AudioGraphIOProcessor.h"
#include "engine/LoopbackMidiDeviceSystem.h"
#include "engine/MidiMappingEngine.h"
#include "support/AllocationCounter.h"
#include "support/GraphTestUtils.h"
#include "support/MappedBlock.h"

#include <gtest/gtest.h>

namespace quarniva
{
namespace
{
    using test::midiWire;
    using IOType = AudioProcessorGraph::AudioGraphIOProcessor::IODeviceType;
    using Kind = MidiMapping::Kind;
    using Encoding = MidiMapping::Encoding;
    using juce::MidiMessage;

    // Passed both to the offline runner and, with sampleRate, to the device nodes.
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;

    //==============================================================================
    TEST (MidiMappingValues, RelativeEncodingsReadAsTheHandWrittenTable)
    {
        // A raw value and the signed number of steps it should decode to.
        struct Case { Encoding encoding; int value, steps; };

        // For 7-bit values, two's complement reads 64..127 as value - 128 (65 gives -63, 127 gives
        // -1). offset64 subtracts 64 (70 gives 6). absolute is not relative and yields 0 steps.
        // The 14-bit loop uses the same rules around 8192: 8192 is -8192 in two's complement and 0
        // in offset form.
        for (auto c : { Case { Encoding::twosComplement, 1, 1 }, Case { Encoding::twosComplement, 5, 5 },
                        Case { Encoding::twosComplement, 63, 63 }, Case { Encoding::twosComplement, 64, -64 },
                        Case { Encoding::twosComplement, 65, -63 }, Case { Encoding::twosComplement, 127, -1 },
                        Case { Encoding::twosComplement, 0, 0 },
                        Case { Encoding::offset64, 64, 0 }, Case { Encoding::offset64, 65, 1 },
                        Case { Encoding::offset64, 70, 6 }, Case { Encoding::offset64, 127, 63 },
                        Case { Encoding::offset64, 63, -1 }, Case { Encoding::offset64, 0, -64 },
                        Case { Encoding::absolute, 100, 0 } })
            EXPECT_EQ (MidiMapping::decodeRelative (c.encoding, c.value), c.steps)
                << MidiMapping::getEncodingName (c.encoding) << " " << c.value;

        // 14 bits: an NRPN's or RPN's data entry, or a controller pair, as MSB << 7 | LSB.
        for (auto c : { Case { Encoding::twosComplement, 1, 1 }, Case { Encoding::twosComplement, 8191, 8191 },
                        Case { Encoding::twosComplement, 8192, -8192 }, Case { Encoding::twosComplement, (127 << 7) | 127, -1 },
                        Case { Encoding::twosComplement, (127 << 7) | 126, -2 }, Case { Encoding::twosComplement, 0, 0 },
                        Case { Encoding::offset64, 8192, 0 }, Case { Encoding::offset64, (64 << 7) | 3, 3 },
                        Case { Encoding::offset64, (63 << 7) | 127, -1 }, Case { Encoding::offset64, 0, -8192 },
                        Case { Encoding::offset64, 16383, 8191 }, Case { Encoding::absolute, 9000, 0 } })
            EXPECT_EQ (MidiMapping::decodeRelative14 (c.encoding, c.value), c.steps)
                << MidiMapping::getEncodingName (c.encoding) << " " << c.value << " (14-bit)";
    }

    // Raw 0..127 maps linearly onto minimum..maximum, inversion swaps the ends, and parameterToRaw
    // clamps values outside the span.
    TEST (MidiMappingValues, RangeAndInversionMapBothWays)
    {
        MidiMapping m;
        m.minimum = 0.25f;
        m.maximum = 0.75f;
        // With the span 0.25..0.75, raw 0 reads as 0.25 and raw 127 as 0.75.
        EXPECT_FLOAT_EQ (m.rawToParameter (0), 0.25f);
        EXPECT_FLOAT_EQ (m.rawToParameter (127), 0.75f);
        EXPECT_EQ (m.parameterToRaw (0.75f), 127);
        EXPECT_EQ (m.parameterToRaw (0.1f), 0); // below the span: the end, never negative

        // Inverted, raw 0 gives the maximum 0.75, and 0.25 goes back out as raw 127.
        m.inverted = true;
        EXPECT_FLOAT_EQ (m.rawToParameter (0), 0.75f);
        EXPECT_EQ (m.parameterToRaw (0.25f), 127);

        // An NRPN uses the 14-bit range: 0.5 is the middle of the span, 0.5 × 16383 = 8191.5, and
        // the expected raw value is 8192.
        m.kind = Kind::nrpn;
        m.inverted = false;
        EXPECT_EQ (m.parameterToRaw (0.5f), 8192);
    }

    // Every field is set away from its default, so any field lost by toXml or fromXml makes the
    // round trip unequal.
    TEST (MidiMappingValues, XmlKeepsEveryFieldAndRejectsElementsWithoutEnds)
    {
        MidiMapping m;
        m.id = 7; m.sourceNode = 3; m.channel = 12; m.kind = Kind::controller; m.number = 20; m.fourteenBit = true;
        m.encoding = Encoding::offset64; m.noteMode = MidiMapping::NoteMode::toggle; m.targetNode = 9;
        m.parameterIndex = 2; m.parameterID = "mode"; m.minimum = 0.125f; m.maximum = 0.5f; m.inverted = true;
        m.softTakeover = false; m.consume = true; m.feedbackNode = 4;

        auto read = MidiMapping::fromXml (*m.toXml());
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (*read, m);

        // A mapping whose target attribute is missing is refused: fromXml returns nullopt instead
        // of a half-filled mapping.
        auto xml = m.toXml();
        xml->removeAttribute ("target");
        EXPECT_FALSE (MidiMapping::fromXml (*xml).has_value());
    }

    //==============================================================================
    /** Loopback "Keys" -> input node -> mapped block -> output node -> loopback "Synth",
        the graph run buffer by buffer here, with an engine tapping the device nodes. */
    struct MappingRoad : public ::testing::Test,
                         private MidiDeviceSystem::InputCallback
    {
        // The loopback ports are declared here so that SetUp can open them by name.
        MappingRoad()
        {
            loopback.addInput ("Keys");
            loopback.addOutput ("Synth");
        }

        void SetUp() override
        {
            // Both device nodes are named after the loopback ports they stand for.
            inNode = new AudioGraphIOProcessor (IOType::midiInputNode, "Keys", sampleRate);
            outNode = new AudioGraphIOProcessor (IOType::midiOutputNode, "Synth", sampleRate);
            inId = graph.addNode (inNode)->nodeID;
            block = new test::MappedBlock();
            blockId = graph.addNode (block)->nodeID;
            outId = graph.addNode (outNode)->nodeID;
            // Keys' node feeds the block, and the block feeds Synth's node, so what the block
            // passes on can reach Synth.
            graph.addConnection (midiWire (inId, 0, blockId, 0));
            graph.addConnection (midiWire (blockId, 0, outId, 0));

            // Built only once the graph is complete.
            runner = std::make_unique<test::OfflineGraphRunner> (graph, sampleRate, blockSize);
            // The fixture is the callback, so each message fed to Keys arrives in
            // handleIncomingMidiMessage on the device's thread.
            input = loopback.openInput ("Keys", *this);
            ASSERT_NE (input, nullptr);
            input->start();
            output = loopback.openOutput ("Synth");
            // Without this the output node has nowhere to send, and sent() would stay empty.
            outNode->setOutput (output.get());
            // One render before any test code runs, so each test starts from a graph that has
            // already processed buffers.
            render();
        }

        void TearDown() override
        {
            // The engine is handled first, then the input is closed so that no further callback
            // reaches inNode.
            engine.release();
            input.reset();
            // The output member is destroyed before graph (members go in reverse order of
            // declaration), so the node must stop pointing at it first.
            outNode->setOutput (nullptr);
            runner.reset();
        }

        // The device's thread, as the device manager would pass it on.
        void handleIncomingMidiMessage (MidiDeviceSystem::Input&, const MidiMessage& m) override
        {
            // Queued on the input node, where the next render picks it up.
            inNode->addMessageToQueue (m);
        }

        // Two buffers: a message that came in during one is handed out in the next.
        void render() { runner->run (2); }

        // Exactly one Keys port must take the message. The wait, with a 5000 limit, lets the
        // device thread deliver it before the test renders. A failed ASSERT here returns only from
        // this helper.
        void feed (const MidiMessage& m)
        {
            ASSERT_EQ (loopback.feed ("Keys", m), 1);
            ASSERT_TRUE (loopback.waitUntilDelivered (5000));
        }

        // All messages are fed before the single render, so they are handled together in the same
        // pass.
        void feedAndRender (std::initializer_list<MidiMessage> messages)
        {
            for (auto& m : messages)
                feed (m);

            render();
        }

        // Everything Synth has received since SetUp. It accumulates, so tests compare sizes before
        // and after.
        std::vector<MidiMessage> sent() const
        {
            std::vector<MidiMessage> result;
            for (auto& r : loopback.getReceived ("Synth"))
                result.push_back (r.message);
            return result;
        }

        // A mapping from the Keys node to the block, with id 1 and channel left at its default,
        // which the tests treat as any channel. Soft takeover is off so the first message applies
        // at once. Tests that list several mappings give each its own id.
        MidiMapping mapping (Kind kind, int number = 0, int parameterIndex = test::MappedBlock::levelIndex) const
        {
            MidiMapping m;
            m.id = 1;
            m.sourceNode = inId;
            m.kind = kind;
            m.number = number;
            m.targetNode = blockId;
            m.parameterIndex = parameterIndex;
            m.softTakeover = false;
            return m;
        }

        // Declared first so it outlives every device opened on it.
        LoopbackMidiDeviceSystem loopback;
        AudioProcessorGraph graph;
        // Constructed with graph, which is declared before it.
        MidiMappingEngine engine { graph };
        std::unique_ptr<test::OfflineGraphRunner> runner;
        std::unique_ptr<MidiDeviceSystem::Input> input;
        std::unique_ptr<MidiDeviceSystem::Output> output;
        AudioGraphIOProcessor* inNode = nullptr;
        AudioGraphIOProcessor* outNode = nullptr;
        test::MappedBlock* block = nullptr;
        AudioProcessorGraph::NodeID inId = 0, blockId = 0, outId = 0;
    };

    // A 14-bit raw value as a 0..1 parameter value: 16383 gives 1.0 and 8192 about 0.5.
    float raw14 (int value) { return (float) value / 16383.0f; }
    // A controller on channel 1, the channel the NRPN and encoder cases use.
    MidiMessage cc (int number, int value) { return MidiMessage::controllerEvent (1, number, value); }

    TEST_F (MappingRoad, EachSourceKindDrivesItsParameter)
    {
        struct Case
        {
            const char* what;
            MidiMapping mapping;
            std::vector<MidiMessage> messages;
            // The parameter's value after all messages. For example, NRPN 1025 is 8 << 7 | 1, and
            // data 100 then 3 give raw14(12803). A 14-bit MSB alone counts as an LSB of 0.
            float expected;
            int parameter = test::MappedBlock::levelIndex;
        };

        // Copies a mapping, applies one change to the copy, and returns it, so cases can vary a
        // single field.
        auto with = [] (MidiMapping m, auto change) { change (m); return m; };
        // Controller 1 as a 14-bit pair, whose LSB arrives on controller 33.
        const auto fourteen = with (mapping (Kind::controller, 1), [] (auto& m) { m.fourteenBit = true; });

        // Encoders move in steps of 1/127: two's complement 3 then 127 gives +3 - 1 = 2. In the
        // NRPN two's complement case, 2 << 7 | 44 is 300, then 127/127 is -1, for 299. RPN offset:
        // 64 << 7 | 5 is +5 and 63 << 7 | 126 is 8190, or -2, for 3. Offset 8192 + 2 moves a
        // four-item list two items, to 2/3.
        const std::vector<Case> cases {
            { "7-bit controller", mapping (Kind::controller, 7), { MidiMessage::controllerEvent (1, 7, 127) }, 1.0f },
            { "7-bit controller, other number", mapping (Kind::controller, 7), { MidiMessage::controllerEvent (1, 8, 127) }, 0.0f },
            { "channel 3 only, heard on 3", with (mapping (Kind::controller, 7), [] (auto& m) { m.channel = 3; }),
              { MidiMessage::controllerEvent (3, 7, 127) }, 1.0f },
            { "channel 3 only, deaf to 4", with (mapping (Kind::controller, 7), [] (auto& m) { m.channel = 3; }),
              { MidiMessage::controllerEvent (4, 7, 127) }, 0.0f },
            { "14-bit LSB without MSB", fourteen, { MidiMessage::controllerEvent (1, 33, 5) }, 0.0f },
            { "14-bit pair", fourteen, { MidiMessage::controllerEvent (1, 1, 64), MidiMessage::controllerEvent (1, 33, 1) },
              raw14 ((64 << 7) | 1) },
            { "14-bit MSB alone", fourteen, { MidiMessage::controllerEvent (1, 1, 64) }, raw14 (64 << 7) },
            { "NRPN 1025", mapping (Kind::nrpn, (8 << 7) | 1),
              { MidiMessage::controllerEvent (1, 99, 8), MidiMessage::controllerEvent (1, 98, 1),
                MidiMessage::controllerEvent (1, 6, 100), MidiMessage::controllerEvent (1, 38, 3) },
              raw14 ((100 << 7) | 3) },
            { "NRPN, another number", mapping (Kind::nrpn, 1025),
              { MidiMessage::controllerEvent (1, 99, 8), MidiMessage::controllerEvent (1, 98, 2),
                MidiMessage::controllerEvent (1, 6, 100) }, 0.0f },
            { "RPN 0 is not NRPN 0", mapping (Kind::nrpn, 0),
              { MidiMessage::controllerEvent (1, 101, 0), MidiMessage::controllerEvent (1, 100, 0),
                MidiMessage::controllerEvent (1, 6, 100) }, 0.0f },
            { "RPN 2", mapping (Kind::rpn, 2),
              { MidiMessage::controllerEvent (1, 101, 0), MidiMessage::controllerEvent (1, 100, 2),
                MidiMessage::controllerEvent (1, 6, 127), MidiMessage::controllerEvent (1, 38, 127) }, 1.0f },
            { "pitch bend", mapping (Kind::pitchBend), { MidiMessage::pitchWheel (2, 12000) }, raw14 (12000) },
            { "channel pressure", mapping (Kind::channelPressure), { MidiMessage::channelPressureChange (1, 127) }, 1.0f },
            { "note held", mapping (Kind::note, 60), { MidiMessage::noteOn (1, 60, (juce::uint8) 1) }, 1.0f },
            { "note released", mapping (Kind::note, 60),
              { MidiMessage::noteOn (1, 60, (juce::uint8) 1), MidiMessage::noteOff (1, 60) }, 0.0f },
            { "another note", mapping (Kind::note, 60), { MidiMessage::noteOn (1, 61, (juce::uint8) 100) }, 0.0f },
            { "inverted within a range", with (mapping (Kind::controller, 7), [] (auto& m) { m.inverted = true; m.minimum = 0.2f; m.maximum = 0.6f; }),
              { MidiMessage::controllerEvent (1, 7, 0) }, 0.6f },
            { "two's complement encoder, 3 up and 1 down",
              with (mapping (Kind::controller, 7), [] (auto& m) { m.encoding = Encoding::twosComplement; }),
              { MidiMessage::controllerEvent (1, 7, 3), MidiMessage::controllerEvent (1, 7, 127) }, 2.0f / 127.0f },
            { "offset-64 encoder, 5 up and 2 down",
              with (mapping (Kind::controller, 7), [] (auto& m) { m.encoding = Encoding::offset64; }),
              { MidiMessage::controllerEvent (1, 7, 69), MidiMessage::controllerEvent (1, 7, 62) }, 3.0f / 127.0f },
            { "encoder stops at the end", with (mapping (Kind::controller, 7), [] (auto& m) { m.encoding = Encoding::offset64; }),
              { MidiMessage::controllerEvent (1, 7, 0) }, 0.0f },
            { "NRPN increments twice and decrements once, a coarse step each", mapping (Kind::nrpn, 1025),
              { cc (99, 8), cc (98, 1), cc (96, 0), cc (96, 0), cc (97, 127) }, 1.0f / 127.0f },
            { "NRPN increment of another number", mapping (Kind::nrpn, 1025), { cc (99, 8), cc (98, 2), cc (96, 0) }, 0.0f },
            { "RPN decrement at the bottom stays there", mapping (Kind::rpn, 1),
              { cc (101, 0), cc (100, 1), cc (97, 0) }, 0.0f },
            { "increment after the null RPN drives nothing", mapping (Kind::rpn, (127 << 7) | 127),
              { cc (101, 127), cc (100, 127), cc (96, 0) }, 0.0f },
            { "NRPN two's complement: +300, then -1 (MSB alone moves nothing)",
              with (mapping (Kind::nrpn, 1025), [] (auto& m) { m.encoding = Encoding::twosComplement; }),
              { cc (99, 8), cc (98, 1), cc (6, 2), cc (38, 300 - 256), cc (6, 127), cc (38, 127) }, raw14 (299) },
            { "RPN offset 8192: +5, then -2",
              with (mapping (Kind::rpn, 3), [] (auto& m) { m.encoding = Encoding::offset64; }),
              { cc (101, 0), cc (100, 3), cc (6, 64), cc (38, 5), cc (6, 63), cc (38, 126) }, raw14 (3) },
            { "14-bit controller pair, two's complement: +2 and +1, once per pair",
              with (fourteen, [] (auto& m) { m.encoding = Encoding::twosComplement; }),
              { cc (1, 0), cc (33, 2), cc (1, 0), cc (33, 1) }, raw14 (3) },
            { "relative NRPN on a four-item list: one item per step",
              with (mapping (Kind::nrpn, 5, test::MappedBlock::modeIndex), [] (auto& m) { m.encoding = Encoding::offset64; }),
              { cc (99, 0), cc (98, 5), cc (6, 64), cc (38, 2) }, 2.0f / 3.0f, test::MappedBlock::modeIndex },
        };

        // Each case resets level and mode to 0 and replaces the whole mapping list, so nothing
        // carries over from the case before.
        for (auto& c : cases)
        {
            block->level->setValueNotifyingHost (0.0f);
            block->mode->setValueNotifyingHost (0.0f);
            engine.setMappings ({ c.mapping });

            for (auto& m : c.messages)
                feed (m);

            // Read straight from the block after one render: the value set during the render is
            // visible here without dispatching.
            render();
            EXPECT_NEAR (block->getParameters()[c.parameter]->getValue(), c.expected, 1.0e-5f) << c.what;
        }
    }

    TEST_F (MappingRoad, SwitchesAndListsFollowNotesAndProgramChanges)
    {
        // In toggle mode each note-on flips the switch, and the note-off is ignored.
        auto toggle = mapping (Kind::note, 36, test::MappedBlock::switchIndex);
        toggle.noteMode = MidiMapping::NoteMode::toggle;
        auto program = mapping (Kind::programChange, 0, test::MappedBlock::modeIndex);
        // A second mapping in one list needs its own id.
        program.id = 2;
        engine.setMappings ({ toggle, program });

        // On and off in one pass still flips the switch once.
        feedAndRender ({ MidiMessage::noteOn (1, 36, (juce::uint8) 90), MidiMessage::noteOff (1, 36) });
        EXPECT_TRUE (block->toggle->get());
        feedAndRender ({ MidiMessage::noteOn (1, 36, (juce::uint8) 90), MidiMessage::noteOff (1, 36) });
        EXPECT_FALSE (block->toggle->get());

        // Program 2 selects item 2 of the four-item mode list.
        feedAndRender ({ MidiMessage::programChange (1, 2) });
        EXPECT_EQ (block->mode->getIndex(), 2);
        feedAndRender ({ MidiMessage::programChange (1, 90) }); // past the list: its last item
        EXPECT_EQ (block->mode->getIndex(), 3);
    }

    TEST_F (MappingRoad, ProgramsAreSwitchedOffTheAudioThreadAndFedBack)
    {
        // A block with programs. programIndex targets its program selection rather than an
        // ordinary parameter.
        auto* programs = new test::ProgramBlock();
        const auto programsId = graph.addNode (programs)->nodeID;
        auto change = mapping (Kind::programChange, 0, MidiMapping::programIndex);
        change.targetNode = programsId;
        change.channel = 2;
        // The program mapping also sends its state back out through the Synth node.
        change.feedbackNode = outId;
        auto knob = mapping (Kind::controller, 7, MidiMapping::programIndex);
        knob.id = 2;
        knob.targetNode = programsId;
        // With forwarding off, sent() is expected to stay empty unless the engine sends feedback.
        block->forwarding = false;
        engine.setMappings ({ change, knob });
        // Both mappings are active because their target has programs; compare the block without
        // programs at the end.
        ASSERT_EQ (engine.getNumActiveMappings(), 2);

        // Channel 2 matches change.channel. The switch happens only at dispatchParameterChanges.
        feedAndRender ({ MidiMessage::programChange (2, 1) });
        EXPECT_EQ (programs->program, 0) << "switching is slow work: not on the audio thread";
        engine.dispatchParameterChanges();
        EXPECT_EQ (programs->program, 1);
        EXPECT_TRUE (sent().empty()) << "the control's own choice is not sent back";

        // With three programs, a request past the end clamps to the last one, 2.
        feedAndRender ({ MidiMessage::programChange (2, 90) }); // past the last program
        engine.dispatchParameterChanges();
        EXPECT_EQ (programs->program, 2);

        // 64 of 127 lands in the middle third of three programs, index 1.
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 64) }); // the middle of three
        engine.dispatchParameterChanges();
        EXPECT_EQ (programs->program, 1);

        // Chosen by other means (a preset, the program list): the program goes out.
        render();
        // Counted after a render, so any earlier output is already included.
        const auto before = sent().size();
        // A program chosen directly on the block, which the engine turns into one outgoing program
        // change on the mapping's channel, 2.
        programs->setCurrentProgram (0);
        engine.dispatchParameterChanges();
        render();
        const auto out = sent();
        ASSERT_EQ (out.size(), before + 1);
        EXPECT_TRUE (out.back().isProgramChange());
        EXPECT_EQ (out.back().getProgramChangeNumber(), 0);
        EXPECT_EQ (out.back().getChannel(), 2);

        // A block without programs has nothing to select.
        auto onBlock = change;
        // MappedBlock has no programs, so a program mapping to it is left out of the active table.
        onBlock.targetNode = blockId;
        engine.setMappings ({ onBlock });
        EXPECT_EQ (engine.getNumActiveMappings(), 0);
    }

    TEST_F (MappingRoad, SoftTakeoverWaitsUntilTheControlMeetsTheParameter)
    {
        auto m = mapping (Kind::controller, 7);
        m.softTakeover = true;
        // 0.5 sits at raw 63.5, so the control must reach or cross that point before it takes
        // hold.
        block->level->setValueNotifyingHost (0.5f);
        engine.setMappings ({ m });

        // 10 and then 40 stay below 63.5 and move nothing; 70 crosses it and applies.
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 10) });
        EXPECT_FLOAT_EQ (block->level->get(), 0.5f) << "far below: no jump";
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 40) });
        EXPECT_FLOAT_EQ (block->level->get(), 0.5f);
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 70) }); // passed 63.5
        EXPECT_NEAR (block->level->get(), 70.0f / 127.0f, 1.0e-6f);
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 100) });
        EXPECT_NEAR (block->level->get(), 100.0f / 127.0f, 1.0e-6f);

        // Moved by other means (a preset, the mouse): the control lets go until it meets it again.
        block->level->setValueNotifyingHost (0.2f);
        // After the level is moved to 0.2 (raw 25.4) by other means, 101 is far away and is
        // ignored. 26 reads as 0.2047, within one step of 1/127 ≈ 0.0079 of 0.2, so it catches.
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 101) });
        EXPECT_FLOAT_EQ (block->level->get(), 0.2f);
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 26) }); // 0.205: within a step
        EXPECT_NEAR (block->level->get(), 26.0f / 127.0f, 1.0e-6f);

        // A recompiled table keeps the catch.
        engine.refresh();
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 90) });
        EXPECT_NEAR (block->level->get(), 90.0f / 127.0f, 1.0e-6f);
    }

    TEST_F (MappingRoad, DrivingMessagesPassOnUnlessTheMappingConsumesThem)
    {
        // Controller 7 passes on, controller 8 is consumed, and the note matches no mapping.
        auto passing = mapping (Kind::controller, 7);
        auto consuming = mapping (Kind::controller, 8);
        consuming.id = 2;
        consuming.consume = true;
        engine.setMappings ({ passing, consuming });

        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 20), MidiMessage::controllerEvent (1, 8, 30),
                         MidiMessage::noteOn (1, 60, (juce::uint8) 100) });

        // Only the passing controller and the note reach the block, still in the order they were
        // fed.
        const auto reached = block->getReceivedAt (0);
        ASSERT_EQ (reached.size(), 2u);
        EXPECT_TRUE (reached[0].message.isControllerOfType (7));
        EXPECT_TRUE (reached[1].message.isNoteOn());
    }

    TEST_F (MappingRoad, AMessageDrivesTheMappingsOfItsChannelAndNumberInListOrder)
    {
        // Both mappings on controller 7 target level. The inverted channel-3 one is listed later,
        // so on channel 3 its 0 overwrites the first one's 1.
        auto anyChannel = mapping (Kind::controller, 7);
        auto third = mapping (Kind::controller, 7); // listed later: its value stands
        third.id = 2;
        third.channel = 3;
        third.inverted = true;
        // Note 127 on channel 16 is the top of both ranges. Notes one below on either axis must
        // not match.
        auto lastKey = mapping (Kind::note, 127, test::MappedBlock::switchIndex);
        lastKey.id = 3;
        lastKey.channel = 16;
        engine.setMappings ({ anyChannel, third, lastKey });

        feedAndRender ({ MidiMessage::controllerEvent (3, 7, 127) });
        EXPECT_FLOAT_EQ (block->level->get(), 0.0f) << "both ran, the later one last";
        feedAndRender ({ MidiMessage::controllerEvent (4, 7, 127) });
        EXPECT_FLOAT_EQ (block->level->get(), 1.0f) << "the mapping for any channel alone";

        feedAndRender ({ MidiMessage::noteOn (15, 127, (juce::uint8) 100), MidiMessage::noteOn (16, 126, (juce::uint8) 100) });
        EXPECT_FALSE (block->toggle->get());
        feedAndRender ({ MidiMessage::noteOn (16, 127, (juce::uint8) 100) });
        EXPECT_TRUE (block->toggle->get());
    }

    TEST_F (MappingRoad, ConsumedMessagesLeaveTheOthersInTheirOrder)
    {
        // Consumes controller 127 on channel 16 only. The same controller on channel 15 must pass
        // on.
        auto consuming = mapping (Kind::controller, 127, test::MappedBlock::modeIndex);
        consuming.channel = 16;
        consuming.consume = true;
        engine.setMappings ({ consuming });

        const auto driving = MidiMessage::controllerEvent (16, 127, 1);
        auto note = [] (int n) { return MidiMessage::noteOn (1, n, (juce::uint8) 100); };
        // Drivers sit before, between and after the notes, so removing them must close the gaps
        // without reordering the rest.
        feedAndRender ({ driving, note (60), note (61), driving, driving, note (62), MidiMessage::controllerEvent (15, 127, 1),
                         driving });

        // Compared by description, so message kind, channel, number and value all count.
        std::vector<juce::String> reached;
        for (auto& e : block->getReceivedAt (0))
            reached.push_back (e.message.getDescription());

        EXPECT_EQ (reached, (std::vector<juce::String> { note (60).getDescription(), note (61).getDescription(),
                                                         note (62).getDescription(),
                                                         MidiMessage::controllerEvent (15, 127, 1).getDescription() }));
    }

    TEST_F (MappingRoad, FeedbackFollowsChangesByOtherMeansButDoesNotEchoTheControl)
    {
        // Feedback goes to Synth as controller 20 on channel 5.
        auto m = mapping (Kind::controller, 20);
        m.channel = 5;
        m.feedbackNode = outId;
        block->forwarding = false;
        engine.setMappings ({ m });

        render();
        EXPECT_TRUE (sent().empty()) << "nothing changed yet";

        // 0.5 × 127 = 63.5 goes out as 64, the value checked below.
        block->level->setValueNotifyingHost (0.5f); // the mouse
        render();
        auto out = sent();
        ASSERT_EQ (out.size(), 1u);
        EXPECT_TRUE (out[0].isControllerOfType (20));
        EXPECT_EQ (out[0].getChannel(), 5);
        EXPECT_EQ (out[0].getControllerValue(), 64);

        feedAndRender ({ MidiMessage::controllerEvent (5, 20, 100) });
        // One extra render gives any echo of the control's move time to come out; none may.
        render();
        EXPECT_EQ (sent().size(), 1u) << "the control's own move is not sent back";
        EXPECT_NEAR (block->level->get(), 100.0f / 127.0f, 1.0e-6f);
    }

    TEST_F (MappingRoad, FourteenBitAndParameterNumberFeedbackCarryBothBytes)
    {
        // Controller 2 as a 14-bit pair: its feedback is MSB on 2 and LSB on 34.
        auto pair = mapping (Kind::controller, 2);
        pair.fourteenBit = true;
        pair.feedbackNode = outId;
        // NRPN 3 << 7 | 4 is announced as 99 = 3 and 98 = 4 before its data entry 6 and 38.
        auto nrpn = mapping (Kind::nrpn, (3 << 7) | 4, test::MappedBlock::modeIndex);
        nrpn.id = 2;
        nrpn.feedbackNode = outId;
        block->forwarding = false;
        engine.setMappings ({ pair, nrpn });

        // Both at 1.0, so every data byte expected below is 127. The pair's messages come before
        // the NRPN's, in list order.
        block->level->setValueNotifyingHost (1.0f);
        block->mode->setValueNotifyingHost (1.0f);
        render();

        std::vector<std::pair<int, int>> controllers;
        for (auto& msg : sent())
            controllers.emplace_back (msg.getControllerNumber(), msg.getControllerValue());

        const std::vector<std::pair<int, int>> expected { { 2, 127 }, { 34, 127 }, { 99, 3 }, { 98, 4 }, { 6, 127 }, { 38, 127 } };
        EXPECT_EQ (controllers, expected);
    }

    TEST_F (MappingRoad, TheAudioThreadNeitherAllocatesNorLocksWhileMappingABurst)
    {
        std::vector<MidiMapping> all;

        // Controllers 10, 11 and 12 drive parameters 0, 1 and 2. Only 11 consumes, and all three
        // send feedback.
        for (int i = 0; i < 3; ++i)
        {
            auto m = mapping (Kind::controller, 10 + i, i);
            m.id = (juce::uint32) i + 1;
            m.consume = i == 1;
            m.feedbackNode = outId;
            all.push_back (m);
        }

        engine.setMappings (all);
        // Learning is on, so every message in the burst is also collected for popLearnMessages.
        engine.setLearning (true);
        render();

        // 60 controllers cycling over 10, 11 and 12, then a note: 61 messages, all counted as
        // learned.
        for (int i = 0; i < 60; ++i)
            feed (MidiMessage::controllerEvent (1, 10 + i % 3, i));

        feed (MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        // A change by other means, so the counted render also has feedback to prepare.
        block->mode->setValueNotifyingHost (0.0f);

        // The count spans only the render, not the feeding or the setup before it.
        const test::ScopedAllocationCount allocations;
        render();
        EXPECT_EQ (allocations.getCount(), 0u);
        EXPECT_EQ (engine.popLearnMessages().size(), 61u);

        // The burst reached the parameters; the consumed controller did not pass on.
        EXPECT_NEAR (block->level->get(), 57.0f / 127.0f, 1.0e-6f);
        for (auto& e : block->getReceivedAt (0))
            EXPECT_FALSE (e.message.isControllerOfType (11));
    }

    TEST_F (MappingRoad, ParametersChangedOnTheAudioThreadAreAnnouncedOnTheMessageThread)
    {
        // Records every value announced for the level parameter.
        struct Listener : juce::AudioProcessorParameter::Listener
        {
            void parameterValueChanged (int, float v) override { values.push_back (v); }
            void parameterGestureChanged (int, bool) override {}
            std::vector<float> values;
        } listener;

        block->level->addListener (&listener);
        engine.setMappings ({ mapping (Kind::controller, 7) });
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 127) });
        // The change made during render is applied but not yet announced.
        EXPECT_TRUE (listener.values.empty()) << "not from the audio thread";

        engine.dispatchParameterChanges();
        EXPECT_EQ (listener.values, std::vector<float> { 1.0f });
        // A second dispatch has nothing left to announce, so the change is reported once.
        engine.dispatchParameterChanges();
        EXPECT_EQ (listener.values.size(), 1u);
        block->level->removeListener (&listener);
    }

    TEST_F (MappingRoad, AMappingToARemovedBlockIsLeftOutAndTheBlockLivesWhileTheTableHoldsIt)
    {
        engine.setMappings ({ mapping (Kind::controller, 7) });
        EXPECT_EQ (engine.getNumActiveMappings(), 1);

        // handleAsyncUpdate makes the graph act on the removal now instead of later.
        graph.removeNode (blockId);
        graph.handleAsyncUpdate();
        // The table still holds the block, so rendering with it must not touch a destroyed block.
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 127) }); // old table, block still alive
        // Rebuilt without the removed block, so the mapping is dropped from the table.
        engine.refresh();
        EXPECT_EQ (engine.getNumActiveMappings(), 0);
        // Now that mapping is gone, the same message drives nothing.
        feedAndRender ({ MidiMessage::controllerEvent (1, 7, 127) });
    }

} // namespace
} // namespace quarniva
