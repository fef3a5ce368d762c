/*
 * Runs the transposer and velocity amplifier blocks over single buffers with BlockRunner and
 * compares the port events that come out. notesByOutput sends one message at sample 33 and
 * collects the note number each output port carried. The transposer tests expect output k to move
 * the note by k + 1 semitones, wrapping round 0..127, and expect anything that is not a note to be
 * dropped. The velocity tests cover the defaults, the remap-multiply-clamp rule, zero-velocity
 * note-ons and saved state.
 */
#include "BlockRunner.h"

#include "blocks/routing/MIDITransposers.h"
#include "blocks/routing/MIDIVelocityAmp.h"

namespace quarniva::test
{

namespace
{
    /** The note number each output carries for one incoming note. */
    std::vector<int> notesByOutput (InternalPlugin& transposer, std::vector<juce::uint8> message)
    {
        BlockRunner runner (transposer);
        const auto out = runner.run ({ ev (0, 33, message) });

        // There is one slot per output; -1 marks an output that sent nothing, so a dropped note
        // shows up in the compared vector.
        std::vector<int> notes (12, -1);
        for (const auto& e : out)
        {
            // Each output may carry at most one note, at the input's sample, with its status and
            // velocity bytes unchanged.
            EXPECT_EQ (notes[(size_t) e.port], -1) << "output " << e.port << " carried two notes";
            EXPECT_EQ (e.sample, 33);
            EXPECT_EQ (e.bytes[0], message[0]);
            EXPECT_EQ (e.bytes[2], message[2]);
            notes[(size_t) e.port] = e.bytes[1];
        }
        return notes;
    }
}

TEST (Transposers, OfferTheNoteMovedByEachIntervalWrappingRoundTheNoteRange)
{
    MIDITransposerUp up (blockType ("MIDI Transposer Up"));
    MIDITransposerDown down (blockType ("MIDI Transposer Down"));

    EXPECT_EQ (notesByOutput (up, { 0x90, 60, 100 }), (std::vector<int> { 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72 }));
    // 120 + 8 = 128 wraps to 0 on the eighth output. On the way down, 5 - 6 wraps to 127.
    EXPECT_EQ (notesByOutput (up, { 0x83, 120, 40 }), (std::vector<int> { 121, 122, 123, 124, 125, 126, 127, 0, 1, 2, 3, 4 }));
    EXPECT_EQ (notesByOutput (up, { 0x9f, 127, 1 })[0], 0);
    EXPECT_EQ (notesByOutput (down, { 0x90, 5, 100 }), (std::vector<int> { 4, 3, 2, 1, 0, 127, 126, 125, 124, 123, 122, 121 }));
    EXPECT_EQ (notesByOutput (down, { 0x80, 0, 0 })[0], 127);
    EXPECT_EQ (notesByOutput (down, { 0x90, 127, 9 })[11], 115);
}

TEST (Transposers, OutputNothingButNotes)
{
    MIDITransposerUp up (blockType ("MIDI Transposer Up"));
    BlockRunner runner (up);

    // Controller, polyphonic pressure, pitch bend, clock and system exclusive messages all vanish.
    EXPECT_TRUE (runner.run ({ ev (0, 0, { 0xb0, 1, 2 }), ev (0, 1, { 0xa0, 60, 2 }), ev (0, 2, { 0xe0, 0, 64 }),
                               ev (0, 3, { 0xf8 }), ev (0, 4, { 0xf0, 0x7e, 0xf7 }) }).empty());
}

TEST (VelocityAmp, WithDefaultsPassesEveryMessageUnchanged)
{
    MIDIVelocityAmp amp (blockType ("MIDI Velocity Amplifier"));
    BlockRunner runner (amp);

    std::vector<PortEvent> in;
    // With the defaults, every velocity from 0 to 127, as well as a note-off, a controller and a
    // system exclusive message, must come out unchanged.
    for (int v = 0; v < 128; ++v)
        in.push_back (ev (0, v, { 0x90, 60, (juce::uint8) v }));
    in.push_back (ev (0, 200, { 0x80, 60, 64 }));
    in.push_back (ev (0, 201, { 0xb0, 1, 2 }));
    in.push_back (ev (0, 202, { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xf7 }));

    EXPECT_EQ (runner.run (in), in);
}

TEST (VelocityAmp, RemapsIntoTheRangeThenMultipliesAndClamps)
{
    // The cases match remapping v to lo + v·(hi - lo)/127, multiplying by the factor, then
    // rounding and clamping to 0..127. For example, 100 in 64..127 gives about 113.6, so 114. When
    // hi is below lo the scale runs backwards, so 1 in 127..0 gives 126.
    struct Case { int lo, hi; float factor; int status, velocity, expected; };
    const std::vector<Case> cases {
        { 64, 127, 1.0f, 0x90, 1, 64 },
        { 64, 127, 1.0f, 0x90, 100, 114 },
        { 64, 127, 1.0f, 0x90, 127, 127 },
        { 64, 127, 1.0f, 0x80, 0, 64 },     // a note-off's release velocity is remapped too
        { 0, 127, 2.0f, 0x90, 100, 127 },   // past 127: clamped
        { 0, 127, 2.0f, 0x90, 50, 100 },
        { 0, 127, 0.0f, 0x90, 100, 0 },     // factor 0: every note leaves with velocity 0
        { 0, 127, 0.0f, 0x8f, 100, 0 },
        { 0, 127, 10.0f, 0x90, 1, 10 },
        { 127, 0, 1.0f, 0x90, 127, 0 },     // inverted scale
        { 127, 0, 1.0f, 0x90, 1, 126 },
        { 0, 0, 1.0f, 0x90, 100, 0 },
        { 0, 127, 0.4f, 0x90, 1, 0 },       // scaled to 0
    };

    for (const auto& c : cases)
    {
        MIDIVelocityAmp amp (blockType ("MIDI Velocity Amplifier"));
        setParameter (amp.getRangeMin(), c.lo);
        setParameter (amp.getRangeMax(), c.hi);
        setParameter (amp.getVelocityAmp(), c.factor);
        BlockRunner runner (amp);

        const auto status = (juce::uint8) c.status;
        const auto out = runner.run ({ ev (0, 10, { status, 60, (juce::uint8) c.velocity }) });
        EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 10, { status, 60, (juce::uint8) c.expected }) }))
            << "range " << c.lo << "-" << c.hi << " factor " << c.factor << " velocity " << c.velocity;
    }
}

TEST (VelocityAmp, LeavesANoteOnWithVelocityZeroAsANoteOff)
{
    // Raised to the range's minimum it would become a note-on and the note would hang.
    MIDIVelocityAmp amp (blockType ("MIDI Velocity Amplifier"));
    setParameter (amp.getRangeMin(), 64);
    // Velocity 90 remaps to about 108.6 and then, times 3, is clamped to 127. The zero-velocity
    // note-on that follows must keep 0, unlike the note-off case above, whose 0 becomes 64.
    setParameter (amp.getVelocityAmp(), 3.0f);
    BlockRunner runner (amp);

    const auto out = runner.run ({ ev (0, 0, { 0x90, 60, 90 }), ev (0, 100, { 0x90, 60, 0 }) });
    ASSERT_EQ (out.size(), 2u);
    EXPECT_EQ (out[0].bytes[2], 127);
    EXPECT_EQ (out[1], ev (0, 100, { 0x90, 60, 0 }));
}

// State holds normalised values: the minimum 64 as 64/127, the default maximum as 1.0, and the
// factor 2.5 as 0.25.
TEST (VelocityAmp, SavesBoundsAndFactorNormalised)
{
    MIDIVelocityAmp amp (blockType ("MIDI Velocity Amplifier"));
    setParameter (amp.getRangeMin(), 64);
    setParameter (amp.getVelocityAmp(), 2.5f);

    auto xml = getStateXml (amp);
    EXPECT_NEAR (xml->getDoubleAttribute ("rangeMin"), 64.0 / 127.0, 1e-6);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("rangeMax"), 1.0);
    EXPECT_NEAR (xml->getDoubleAttribute ("velocityAmp"), 0.25, 1e-6);
}

} // namespace quarniva::test
