/*
 * Checks that MidiLearnRecogniser turns a short run of timed MIDI messages into a single learned
 * source. Each case feeds its messages under node 42 with a time in ms, then polls once at a
 * chosen time. The result's kind, channel, number and 14-bit flag are compared with the case. The
 * cases cover controllers below 32 held back for settleMs in case an LSB partner arrives, NRPN and
 * RPN selections that count only once a data entry, data LSB or decrement follows, and notes,
 * pitch bend, pressure and program change. A second poll a second later must find nothing.
 */
#include "engine/MidiLearnRecogniser.h"

#include <gtest/gtest.h>

namespace quarniva
{
namespace
{
    using Kind = MidiMapping::Kind;
    using juce::MidiMessage;

    // One message and the time, in ms, at which it is fed.
    struct Timed
    {
        MidiMessage message;
        double timeMs;
    };

    // What poll should report. For NRPN and RPN the number is MSB << 7 | LSB, so controller 99 = 1
    // and then 98 = 2 give 130. Kinds without a number expect 0.
    struct Expected
    {
        Kind kind;
        int channel, number;
        bool fourteenBit;
    };

    TEST (MidiLearnRecogniser, RecognisesEachSourceFromWhatAControllerSends)
    {
        // Cases poll at settle - 1 and at settle to bracket the wait. A controller below 32 fed at
        // 0 is not reported at settle - 1 but is reported at settle.
        const auto settle = MidiLearnRecogniser::settleMs;

        struct Case
        {
            const char* what;
            std::vector<Timed> messages;
            double pollAtMs;
            std::optional<Expected> expected;
        };

        // Each case has a name, its messages with their times, the poll time, and the expected
        // source, or nullopt when nothing may be reported yet. A partner must be exactly MSB + 32
        // on the same channel: 1 pairs with 33, not 34, and not 33 on channel 4.
        const std::vector<Case> cases {
            { "controller above 31: at once", { { MidiMessage::controllerEvent (2, 74, 10), 0 } }, 0,
              Expected { Kind::controller, 2, 74, false } },
            { "controller below 32 waits for a partner", { { MidiMessage::controllerEvent (1, 7, 10), 0 } }, settle - 1,
              std::nullopt },
            { "controller below 32 alone, after the wait", { { MidiMessage::controllerEvent (1, 7, 10), 0 } }, settle,
              Expected { Kind::controller, 1, 7, false } },
            { "MSB then LSB: a 14-bit pair",
              { { MidiMessage::controllerEvent (3, 1, 64), 0 }, { MidiMessage::controllerEvent (3, 33, 0), 2 } }, 2,
              Expected { Kind::controller, 3, 1, true } },
            { "LSB of another controller is no partner",
              { { MidiMessage::controllerEvent (3, 1, 64), 0 }, { MidiMessage::controllerEvent (3, 34, 0), 2 } }, 2,
              Expected { Kind::controller, 3, 34, false } },
            { "LSB on another channel is no partner",
              { { MidiMessage::controllerEvent (3, 1, 64), 0 }, { MidiMessage::controllerEvent (4, 33, 0), 2 } }, 2,
              Expected { Kind::controller, 4, 33, false } },
            { "NRPN complete with its data entry",
              { { MidiMessage::controllerEvent (1, 99, 1), 0 }, { MidiMessage::controllerEvent (1, 98, 2), 0 },
                { MidiMessage::controllerEvent (1, 6, 5), 0 } }, 0,
              Expected { Kind::nrpn, 1, (1 << 7) | 2, false } },
            { "NRPN selection alone is nothing yet",
              { { MidiMessage::controllerEvent (1, 99, 1), 0 }, { MidiMessage::controllerEvent (1, 98, 2), 0 } }, settle * 4,
              std::nullopt },
            { "RPN with LSB data entry",
              { { MidiMessage::controllerEvent (9, 101, 0), 0 }, { MidiMessage::controllerEvent (9, 100, 1), 0 },
                { MidiMessage::controllerEvent (9, 38, 5), 0 } }, 0,
              Expected { Kind::rpn, 9, 1, false } },
            { "NRPN complete with a data decrement",
              { { MidiMessage::controllerEvent (2, 99, 0), 0 }, { MidiMessage::controllerEvent (2, 98, 7), 0 },
                { MidiMessage::controllerEvent (2, 97, 0), 0 } }, 0,
              Expected { Kind::nrpn, 2, 7, false } },
            { "data entry without a selection is a controller",
              { { MidiMessage::controllerEvent (1, 6, 5), 0 } }, settle, Expected { Kind::controller, 1, 6, false } },
            { "note on", { { MidiMessage::noteOn (16, 36, (juce::uint8) 100), 0 } }, 0, Expected { Kind::note, 16, 36, false } },
            { "note off alone is nothing", { { MidiMessage::noteOff (1, 36), 0 } }, 0, std::nullopt },
            { "pitch bend", { { MidiMessage::pitchWheel (5, 100), 0 } }, 0, Expected { Kind::pitchBend, 5, 0, false } },
            { "channel pressure", { { MidiMessage::channelPressureChange (5, 100), 0 } }, 0,
              Expected { Kind::channelPressure, 5, 0, false } },
            { "program change", { { MidiMessage::programChange (6, 3), 0 } }, 0, Expected { Kind::programChange, 6, 0, false } },
            { "a waiting controller moved first wins over a later note",
              { { MidiMessage::controllerEvent (1, 7, 10), 0 }, { MidiMessage::noteOn (1, 36, (juce::uint8) 100), 5 } }, 5,
              Expected { Kind::controller, 1, 7, false } },
        };

        for (auto& c : cases)
        {
            // A fresh recogniser for each case, so no waiting message or pending selection carries
            // over into the next case.
            MidiLearnRecogniser r;

            for (auto& m : c.messages)
                r.feed (42, m.message, m.timeMs);

            const auto found = r.poll (c.pollAtMs);
            // ASSERT ends the whole test on a mismatch, so the dereferences of expected below only
            // run when both sides hold a value.
            ASSERT_EQ (found.has_value(), c.expected.has_value()) << c.what;

            if (found.has_value())
            {
                // The node id given to feed comes back as sourceNode.
                EXPECT_EQ (found->sourceNode, 42u) << c.what;
                EXPECT_EQ (found->kind, c.expected->kind) << c.what;
                EXPECT_EQ (found->channel, c.expected->channel) << c.what;
                EXPECT_EQ (found->number, c.expected->number) << c.what;
                EXPECT_EQ (found->fourteenBit, c.expected->fourteenBit) << c.what;
                // Polling again long after the wait returns nothing, so a recognised source is
                // handed out only once.
                EXPECT_FALSE (r.poll (c.pollAtMs + 1000).has_value()) << c.what << ": given once";
            }
        }
    }

} // namespace
} // namespace quarniva
