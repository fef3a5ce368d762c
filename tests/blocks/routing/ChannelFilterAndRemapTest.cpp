/*
 * Tests the channel filter and channel remap blocks by running them offline through BlockRunner,
 * one buffer per run call, and comparing the events left at output port 0 with the expected ones.
 * With default settings both blocks pass every channel message unchanged and drop system messages.
 * The filter keeps only channels whose switch is on, and the remap rewrites the channel in the
 * status byte's low nibble. Parameters are set before the runner is built or between runs, and
 * state is restored from XML holding normalised values.
 */
#include "BlockRunner.h"

#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/MIDIChModifier.h"

namespace quarniva::test
{

namespace
{
    /** One message of each channel kind on every channel, plus system messages. */
    std::vector<PortEvent> everyKindOnEveryChannel()
    {
        std::vector<PortEvent> in;
        int sample = 0;
        // Five kinds on each of 16 channels give 80 events at samples 0 to 79, all inside the
        // default 512-sample buffer and already in the order the output is read back.
        for (juce::uint8 ch = 0; ch < 16; ++ch)
        {
            in.push_back (ev (0, sample++, { (juce::uint8) (0x90 | ch), 60, 100 }));
            in.push_back (ev (0, sample++, { (juce::uint8) (0x80 | ch), 60, 64 }));
            in.push_back (ev (0, sample++, { (juce::uint8) (0xb0 | ch), 1, 2 }));
            in.push_back (ev (0, sample++, { (juce::uint8) (0xc0 | ch), 9 }));
            in.push_back (ev (0, sample++, { (juce::uint8) (0xe0 | ch), 0, 127 }));
        }
        return in;
    }

    // These sit on input port 0 at samples 3 to 5, and neither block may leave any of them at an
    // output.
    const std::vector<PortEvent> systemMessages { ev (0, 3, { 0xf8 }), ev (0, 4, { 0xf0, 0x7e, 0x01, 0xf7 }), ev (0, 5, { 0xfe }) };
}

TEST (ChannelFilter, WithDefaultsPassesEveryChannelMessageAndDropsSystemMessages)
{
    MIDIChFilter filter (blockType ("MIDI Ch Filter"));
    BlockRunner runner (filter);

    const auto in = everyKindOnEveryChannel();
    EXPECT_EQ (runner.run (in), in);
    EXPECT_TRUE (runner.run (systemMessages).empty());
}

TEST (ChannelFilter, PassesOnlyTheChannelsSwitchedOn)
{
    struct Case { std::vector<int> channelsOn; int messageChannel; bool passes; };
    const std::vector<Case> cases {
        { { 10 }, 10, true },
        { { 10 }, 1, false },
        { { 10 }, 16, false },
        { { 1, 16 }, 1, true },
        { { 1, 16 }, 16, true },
        { { 1, 16 }, 2, false },
        { { 1, 16 }, 15, false },
        { {}, 1, false },
    };

    for (const auto& c : cases)
    {
        MIDIChFilter filter (blockType ("MIDI Ch Filter"));
        // Switch indices run 0 to 15 while the cases name channels 1 to 16, hence k + 1; the bool
        // becomes 1 or 0, and an empty list switches every channel off.
        for (int k = 0; k < 16; ++k)
            setParameter (filter.getChannelParameter (k), std::find (c.channelsOn.begin(), c.channelsOn.end(), k + 1) != c.channelsOn.end());

        BlockRunner runner (filter);
        // Channel c goes into the status as c - 1, so channel 10 gives 0x99 and channel 16 gives
        // 0x9f.
        const auto message = ev (0, 100, { (juce::uint8) (0x90 | (c.messageChannel - 1)), 64, 90 });
        const auto out = runner.run ({ message });

        EXPECT_EQ (out, c.passes ? std::vector<PortEvent> { message } : std::vector<PortEvent> {})
            << "channel " << c.messageChannel;
    }
}

TEST (ChannelFilter, AppliesAChangedSwitchFromTheNextBuffer)
{
    MIDIChFilter filter (blockType ("MIDI Ch Filter"));
    BlockRunner runner (filter);

    const auto message = ev (0, 0, { 0x93, 64, 90 });
    EXPECT_EQ (runner.run ({ message }).size(), 1u);

    // Index 3 is channel 4, the channel of status 0x93; the same runner is reused, so the new
    // value must take effect on the next run.
    setParameter (filter.getChannelParameter (3), false);
    EXPECT_TRUE (runner.run ({ message }).empty());
}

TEST (ChannelRemap, WithDefaultsPassesEveryChannelMessageUnchangedAndDropsSystemMessages)
{
    MIDIChModifier remap (blockType ("MIDI Ch Remap"));
    BlockRunner runner (remap);

    const auto in = everyKindOnEveryChannel();
    EXPECT_EQ (runner.run (in), in);
    EXPECT_TRUE (runner.run (systemMessages).empty());
}

TEST (ChannelRemap, MovesMessagesToTheTargetChannelKeepingKindDataAndPosition)
{
    MIDIChModifier remap (blockType ("MIDI Ch Remap"));
    // Channel 1 goes to 16 and channel 16 to 1, so 0x90 becomes 0x9f and 0xcf becomes 0xc0, while
    // 0x91 keeps its default target, channel 2.
    setParameter (remap.getChannelParameter (0), 16);
    setParameter (remap.getChannelParameter (15), 1);
    BlockRunner runner (remap);

    const auto out = runner.run ({ ev (0, 1, { 0x90, 60, 100 }), ev (0, 2, { 0x91, 61, 101 }),
                                   ev (0, 3, { 0xcf, 7 }), ev (0, 4, { 0xe0, 5, 6 }) });

    EXPECT_EQ (out, (std::vector<PortEvent> { ev (0, 1, { 0x9f, 60, 100 }), ev (0, 2, { 0x91, 61, 101 }),
                                              ev (0, 3, { 0xc0, 7 }), ev (0, 4, { 0xef, 5, 6 }) }));
}

TEST (ChannelRemap, WithEveryChannelMappedToOneKeepsTheOrderOfArrival)
{
    MIDIChModifier remap (blockType ("MIDI Ch Remap"));
    for (int k = 0; k < 16; ++k)
        setParameter (remap.getChannelParameter (k), 1);
    BlockRunner runner (remap);

    std::vector<PortEvent> in, expected;
    // All sixteen events share sample 8 and arrive from channel 16 down to 1; the data byte keeps
    // the source channel so the output order can be checked once every status is 0x90.
    for (int ch = 15; ch >= 0; --ch)
    {
        in.push_back (ev (0, 8, { (juce::uint8) (0x90 | ch), (juce::uint8) ch, 100 }));
        expected.push_back (ev (0, 8, { 0x90, (juce::uint8) ch, 100 }));
    }

    EXPECT_EQ (runner.run (in), expected);
}

TEST (ChannelRemap, RestoresTargetsFromNormalisedState)
{
    MIDIChModifier remap (blockType ("MIDI Ch Remap"));
    juce::XmlElement state ("PLUGINSETTINGSMIDIChRemap");
    // Normalised targets span 1 to 16 in 15 steps, so 0.2 × 15 = 3 gives target 4 and 0.0 gives
    // target 1.
    state.setAttribute ("Channel3", 0.2);
    state.setAttribute ("Channel16", 0.0);
    setStateXml (remap, state);

    EXPECT_EQ (remap.getChannelParameter (2).get(), 4);
    EXPECT_EQ (remap.getChannelParameter (15).get(), 1);
    EXPECT_EQ (remap.getChannelParameter (0).get(), 1);  // absent: unchanged
    EXPECT_EQ (remap.getChannelParameter (1).get(), 2);

    // Saving writes targets back normalised, so target 4 reads 3/15 and target 1 reads 0.
    auto saved = getStateXml (remap);
    EXPECT_DOUBLE_EQ (saved->getDoubleAttribute ("Channel1"), 0.0);
    EXPECT_NEAR (saved->getDoubleAttribute ("Channel3"), 3.0 / 15.0, 1e-6);
    EXPECT_DOUBLE_EQ (saved->getDoubleAttribute ("Channel16"), 0.0);
}

} // namespace quarniva::test
