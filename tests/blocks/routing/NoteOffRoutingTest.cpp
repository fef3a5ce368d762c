// Every note-shaping block sends a note's note-off the way it sent the note-on, and a
// sustain pedal's release the way it sent the press, whatever its settings became while
// the note or the pedal was held.

#include "BlockRunner.h"

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace quarniva::test
{
namespace
{
    // Finds a parameter by its ID among those that carry one and sets its normalised value through
    // the host path. A missing ID fails the test rather than passing silently.
    void setNormalised (InternalPlugin& block, const juce::String& parameterID, float normalised)
    {
        for (auto* parameter : block.getParameters())
            if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withID != nullptr && withID->paramID == parameterID)
                return withID->setValueNotifyingHost (normalised);

        FAIL() << "no parameter " << parameterID;
    }

    float onOff (bool on) { return on ? 1.0f : 0.0f; }
    // Maps channels 1..16 onto 0..1 in steps of 1/15, e.g. channel 5 gives 4 / 15 ≈ 0.267.
    float channelValue (int channel) { return (float) (channel - 1) / 15.0f; } // 1..16
    // Maps notes 0..127 onto 0..1, e.g. note 59 gives 59 / 127 ≈ 0.465.
    float noteValue (int note) { return (float) note / 127.0f; }

    /** (port, channel, note) of each note-on (velocity above 0) or each note-off
        (including a note-on of velocity 0), with how often it came. */
    std::map<std::tuple<int, int, int>, int> notesOf (const std::vector<PortEvent>& events, bool noteOns)
    {
        std::map<std::tuple<int, int, int>, int> notes;

        for (auto& e : events)
        {
            // Keeps messages of at least three bytes whose status lies in 0x80..0x9f, the
            // note-offs and note-ons of every channel. Everything else, pedals included, is
            // skipped.
            if (e.bytes.size() < 3 || (e.bytes[0] & 0xe0) != 0x80)
                continue;

            // A note-on of velocity 0 counts as a note-off, so 0x90 60 0 lands in the note-off
            // map.
            const auto isOn = (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] != 0;

            // Keys hold the channel from 0. A repeat of the same port, channel and note raises its
            // count instead of adding a key.
            if (isOn == noteOns)
                ++notes[{ e.port, e.bytes[0] & 0x0f, e.bytes[1] }];
        }

        return notes;
    }

    // One held note. before is applied when the block is made and change between note-on and
    // note-off; either may be empty, and callers check it before calling.
    struct RoutingCase
    {
        const char* what;
        const char* blockName;
        std::function<void (InternalPlugin&)> before, change;
        std::vector<juce::uint8> noteOn, noteOff;
        int expectedNoteOns; // how many note-ons the block sends out
    };

    // Note-offs come both as 0x8n and as a note-on of velocity 0. In each case the held note gets
    // a change that would route or drop it differently, and its note-off must still follow its
    // note-on.
    const std::vector<RoutingCase> routingCases {
        { "channel filter switched off while held", "MIDI Ch Filter",
          {}, [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); },
          { 0x90, 60, 100 }, { 0x80, 60, 0 }, 1 },
        { "channel filter switched on while a dropped note is held", "MIDI Ch Filter",
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); },
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (true)); },
          { 0x90, 60, 100 }, { 0x90, 60, 0 }, 0 },
        { "note filter range moved off the note", "MIDI Notes Filter",
          {}, [] (InternalPlugin& b) { setNormalised (b, "Ch1Max", noteValue (59)); },
          { 0x90, 60, 100 }, { 0x80, 60, 64 }, 1 },
        { "note filter range moved onto a dropped note", "MIDI Notes Filter",
          [] (InternalPlugin& b) { setNormalised (b, "Ch1Max", noteValue (59)); },
          [] (InternalPlugin& b) { setNormalised (b, "Ch1Max", noteValue (127)); },
          { 0x90, 60, 100 }, { 0x80, 60, 64 }, 0 },
        { "zones switched while held", "MIDI Zones",
          [] (InternalPlugin& b) { setNormalised (b, "Ch1Active", onOff (true)); setNormalised (b, "Ch3Active", onOff (true)); },
          [] (InternalPlugin& b)
          {
              // After this, note 60 would reach zone 2 only (zone 1 is off and zone 3 now ends at
              // 10). Yet it sounded on zones 1 and 3, so its note-off must go to channels 1 and 3.
              setNormalised (b, "Ch1Active", onOff (false));
              setNormalised (b, "Ch3Max", noteValue (10));
              setNormalised (b, "Ch2Active", onOff (true));
          },
          { 0x90, 60, 100 }, { 0x80, 60, 0 }, 2 },
        { "channel remapped while held", "MIDI Ch Remap",
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", channelValue (5)); },
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", channelValue (9)); },
          { 0x90, 60, 100 }, { 0x90, 60, 0 }, 1 },
        { "transposer up, every interval", "MIDI Transposer Up",
          {}, {}, { 0x90, 120, 100 }, { 0x80, 120, 0 }, 12 },
        { "transposer down, every interval", "MIDI Transposer Down",
          {}, {}, { 0x92, 5, 100 }, { 0x92, 5, 0 }, 12 },
        { "velocity amplifier turned down to 0", "MIDI Velocity Amplifier",
          {}, [] (InternalPlugin& b) { setNormalised (b, "velocityAmp", 0.0f); },
          { 0x90, 60, 100 }, { 0x80, 60, 30 }, 1 },
        { "velocity amplifier range raised above 0", "MIDI Velocity Amplifier",
          {}, [] (InternalPlugin& b) { setNormalised (b, "rangeMin", noteValue (64)); },
          { 0x90, 60, 100 }, { 0x90, 60, 0 }, 1 },
    };
    //==============================================================================
    std::vector<juce::uint8> onChannel (const std::vector<juce::uint8>& bytes, int channel)
    {
        // Replaces the channel nibble and keeps the message type, e.g. pedalUp with channel 4
        // gives 0xb4 64 0. bytes must not be empty.
        auto moved = bytes;
        moved[0] = (juce::uint8) ((bytes[0] & 0xf0) | channel);
        return moved;
    }

    /** The channels (from 0) of the messages that came out, in order. */
    std::vector<int> channelsOf (const std::vector<PortEvent>& events)
    {
        // Reads the first byte of every event, so none may be empty.
        std::vector<int> channels;
        for (auto& e : events)
            channels.push_back (e.bytes[0] & 0x0f);
        return channels;
    }

    // Sustain pedal, control 64, on channel 1: 127 presses and 0 releases.
    const std::vector<juce::uint8> pedalDown { 0xb0, 64, 127 }, pedalUp { 0xb0, 64, 0 };

    void mapChannel1To (InternalPlugin& b, int channel) { setNormalised (b, "Channel1", channelValue (channel)); }

    // Sets all sixteen ChNActive switches, on only for the listed zones (numbered from 1), so a
    // case states the whole zone set; an empty set turns every zone off.
    void switchZones (InternalPlugin& b, std::set<int> zonesOn)
    {
        for (int zone = 1; zone <= 16; ++zone)
            setNormalised (b, "Ch" + juce::String (zone) + "Active", onOff (zonesOn.count (zone) != 0));
    }

    // A held pedal. before runs when the block is made and change while the pedal is down. Every
    // case here sets change, and it is called without a check.
    struct PedalCase
    {
        const char* what;
        const char* blockName;
        std::function<void (InternalPlugin&)> before, change;
        std::vector<int> pressChannels;   // where the press goes (channels from 0)
        std::vector<int> currentChannels; // where a pedal message goes by the changed settings
    };

    // Zones keep their default ranges here, so a pedal goes to every active zone: zones 1 and 3
    // give channels 0 and 2.
    const std::vector<PedalCase> pedalCases {
        { "channel filter switched off while held", "MIDI Ch Filter",
          {}, [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); },
          { 0 }, {} },
        { "channel filter switched on while a dropped press is held", "MIDI Ch Filter",
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); },
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (true)); },
          {}, { 0 } },
        { "channel remapped while held", "MIDI Ch Remap",
          [] (InternalPlugin& b) { mapChannel1To (b, 5); },
          [] (InternalPlugin& b) { mapChannel1To (b, 6); },
          { 4 }, { 5 } },
        { "zones switched while held", "MIDI Zones",
          [] (InternalPlugin& b) { switchZones (b, { 1, 3 }); },
          [] (InternalPlugin& b) { switchZones (b, { 2, 3, 16 }); },
          { 0, 2 }, { 1, 2, 15 } },
        { "every zone switched off while held", "MIDI Zones",
          [] (InternalPlugin& b) { switchZones (b, { 4 }); },
          [] (InternalPlugin& b) { switchZones (b, {}); },
          { 3 }, {} },
    };

    /** A case's block, set up as the case says before anything is played, and a runner
        for it. */
    struct BlockUnderTest
    {
        // Works with any case that has blockName and before. block is declared before runner, so
        // it already exists when runner is built from it; before runs once both are made.
        template <typename Case>
        explicit BlockUnderTest (const Case& c)
            : block (createBlock (c.blockName)), runner (*block)
        {
            if (c.before)
                c.before (*block);
        }

        // An unknown name throws, so a misspelt case stops the test instead of dereferencing an
        // empty pointer.
        static std::unique_ptr<InternalPlugin> createBlock (const juce::String& name)
        {
            if (auto block = BlockRegistry::create (name))
                return block;

            throw std::runtime_error ("no block type " + name.toStdString());
        }

        std::unique_ptr<InternalPlugin> block;
        BlockRunner runner;
    };

    /** The block of a case with its settings already changed, and a runner for it. */
    struct ChangedBlock : BlockUnderTest
    {
        // A second block that never saw the press: before, then change, then one empty buffer so
        // the change is in force, as on the held block it is compared with.
        explicit ChangedBlock (const PedalCase& c) : BlockUnderTest (c)
        {
            c.change (*block);
            runner.run ({});
        }
    };
}

TEST (NoteOffRouting, ASettingChangedWhileANoteIsHeldStillEndsItOnceWhereItSounds)
{
    for (const auto& c : routingCases)
    {
        SCOPED_TRACE (c.what);
        BlockUnderTest test (c);
        auto& block = test.block;
        auto& runner = test.runner;

        // Note-on at sample 10; what comes out is the reference the note-offs are checked against.
        const auto started = runner.run ({ ev (0, 10, c.noteOn) });

        if (c.change)
            c.change (*block);

        runner.run ({}); // the change is in force for at least one buffer
        const auto ended = runner.run ({ ev (0, 20, c.noteOff) });

        // Sums the note-on counts over every port, channel and note, e.g. 12 for a transposer
        // case.
        const auto noteOns = notesOf (started, true);
        int numNoteOns = 0;
        for (auto& [note, count] : noteOns)
            numNoteOns += count;

        EXPECT_EQ (numNoteOns, c.expectedNoteOns);
        EXPECT_TRUE (notesOf (ended, true).empty()) << "a note-off came out as a note-on";
        // The note-off map must equal the note-on map key for key and count for count. So each
        // sounding note ends exactly once, and a case whose note was dropped (0 note-ons) sends no
        // note-off.
        EXPECT_EQ (notesOf (ended, false), noteOns) << "each note that sounds ends once, where it sounds";
    }
}

TEST (NoteOffRouting, AStackedNoteEndsTwiceWhereItSoundsAndAStrayNoteOffFollowsTheSettings)
{
    auto block = BlockRegistry::create ("MIDI Ch Remap");
    BlockRunner runner (*block);
    // Input channel 1 goes out on channel 5 (low nibble 4).
    setNormalised (*block, "Channel1", channelValue (5));

    // Struck twice under one mapping: both note-offs go where the note sounds.
    runner.run ({ ev (0, 0, { 0x90, 60, 100 }), ev (0, 1, { 0x90, 60, 90 }) });
    // Channel 7 from now on. The two note-offs of note 60 must still go to channel 5, while note
    // 61, never struck, takes channel 7 (0x86).
    setNormalised (*block, "Channel1", channelValue (7));
    const auto ended = runner.run ({ ev (0, 0, { 0x80, 60, 0 }), ev (0, 1, { 0x80, 60, 0 }),
                                     ev (0, 2, { 0x80, 61, 0 }) });

    // A note-off whose note-on it never saw is routed by the settings in force.
    EXPECT_EQ (ended, (std::vector<PortEvent> { ev (0, 0, { 0x84, 60, 0 }), ev (0, 1, { 0x84, 60, 0 }),
                                                ev (0, 2, { 0x86, 61, 0 }) }));
}

namespace
{
    /** A note struck twice, the block's settings changed between the two note-ons. */
    struct RestruckCase
    {
        const char* what;
        const char* blockName;
        // before runs when the block is made, between runs between the two note-ons, and after
        // runs before the two note-offs, where it must change nothing.
        std::function<void (InternalPlugin&)> before, between, after;
        std::vector<int> firstChannels, secondChannels; // where each note-on went (from 0)
    };

    const std::vector<RestruckCase> restruckCases {
        { "channel remapped", "MIDI Ch Remap",
          [] (InternalPlugin& b) { mapChannel1To (b, 5); }, [] (InternalPlugin& b) { mapChannel1To (b, 7); },
          [] (InternalPlugin& b) { mapChannel1To (b, 9); }, { 4 }, { 6 } },
        { "channel filter switched off", "MIDI Ch Filter",
          {}, [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); },
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (true)); }, { 0 }, {} },
        { "channel filter switched on", "MIDI Ch Filter",
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); },
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (true)); },
          [] (InternalPlugin& b) { setNormalised (b, "Channel1", onOff (false)); }, {}, { 0 } },
        { "note filter range moved off the note", "MIDI Notes Filter",
          {}, [] (InternalPlugin& b) { setNormalised (b, "Ch1Max", noteValue (59)); },
          [] (InternalPlugin& b) { setNormalised (b, "Ch1Max", noteValue (127)); }, { 0 }, {} },
        { "zones switched", "MIDI Zones",
          [] (InternalPlugin& b) { switchZones (b, { 1, 3 }); }, [] (InternalPlugin& b) { switchZones (b, { 2, 3 }); },
          [] (InternalPlugin& b) { switchZones (b, { 4 }); }, { 0, 2 }, { 1, 2 } },
    };

    // One port-0 event per channel at the given sample, in the listed order; no channels give no
    // events.
    std::vector<PortEvent> onChannels (int sample, const std::vector<juce::uint8>& bytes, const std::vector<int>& channels)
    {
        std::vector<PortEvent> events;
        for (auto channel : channels)
            events.push_back (ev (0, sample, onChannel (bytes, channel)));
        return events;
    }
}

TEST (NoteOffRouting, ANoteStruckTwiceUnderTwoRoutesEndsOnceOnEachOldestFirst)
{
    const std::vector<juce::uint8> noteOn { 0x90, 60, 100 }, noteOff { 0x80, 60, 0 };

    for (const auto& c : restruckCases)
    {
        SCOPED_TRACE (c.what);
        BlockUnderTest test (c);

        // Each note-on goes where the settings in force say; an empty list means it was dropped.
        EXPECT_EQ (test.runner.run ({ ev (0, 1, noteOn) }), onChannels (1, noteOn, c.firstChannels));
        c.between (*test.block);
        EXPECT_EQ (test.runner.run ({ ev (0, 2, noteOn) }), onChannels (2, noteOn, c.secondChannels));

        // Whatever the settings, each note-off ends one note-on where it went.
        c.after (*test.block);
        // The first note-off ends the older note-on's routes and the second the newer one's. In
        // the zones case zone 3 held the note both times, so channel 2 gets one note-off each
        // time.
        EXPECT_EQ (test.runner.run ({ ev (0, 3, noteOff) }), onChannels (3, noteOff, c.firstChannels));
        EXPECT_EQ (test.runner.run ({ ev (0, 4, noteOff) }), onChannels (4, noteOff, c.secondChannels));
    }
}

TEST (NoteOffRouting, ManyRoutesOfOneNoteShareTheLastSlotAndStillAllEnd)
{
    auto block = BlockRegistry::create ("MIDI Ch Remap");
    BlockRunner runner (*block);
    std::multiset<int> sounding;

    // More different routes than one note keeps apart.
    for (int target = 2; target <= 8; ++target)
    {
        // Seven targets, channels 2 to 8, so the note sounds on seven different channels, each
        // once.
        mapChannel1To (*block, target);
        for (auto& e : runner.run ({ ev (0, 0, { 0x90, 60, 100 }) }))
            sounding.insert (e.bytes[0] & 0x0f);
    }

    // Channel 16 never sounded, so no note-off may reach it.
    mapChannel1To (*block, 16);
    std::multiset<int> ended;

    // One note-off for each of the seven note-ons.
    for (int i = 2; i <= 8; ++i)
        for (auto& e : runner.run ({ ev (0, 0, { 0x80, 60, 0 }) }))
            ended.insert (e.bytes[0] & 0x0f);

    // Every channel it sounds on gets its note-off; none goes where it never sounded.
    for (auto channel : sounding)
        EXPECT_GE (ended.count (channel), 1u) << "channel " << channel;
    // Each channel sounded exactly once, so a count of 1 proves that an ended channel sounded.
    // ended itself may name a channel more than once.
    for (auto channel : ended)
        EXPECT_EQ (sounding.count (channel), 1u) << "channel " << channel;
}

TEST (PedalRouting, AReleaseGoesOnceWhereThePressWentWhateverTheSettingsBecame)
{
    for (const auto& c : pedalCases)
    {
        SCOPED_TRACE (c.what);
        BlockUnderTest test (c);
        auto& block = test.block;
        auto& runner = test.runner;

        // The press goes where the before settings say; an empty list means it was dropped.
        EXPECT_EQ (channelsOf (runner.run ({ ev (0, 10, pedalDown) })), c.pressChannels);

        c.change (*block);
        runner.run ({}); // the change is in force for at least one buffer

        // A half-pedal moving while held, then the release: all of it the press's way.
        const auto ended = runner.run ({ ev (0, 1, { 0xb0, 64, 100 }), ev (0, 2, pedalUp) });
        // The half-pedal (value 100) and the release both go to every channel the press reached,
        // half-pedal first, and nowhere else.
        std::vector<PortEvent> expected;
        for (auto channel : c.pressChannels)
            expected.push_back (ev (0, 1, onChannel ({ 0xb0, 64, 100 }, channel)));
        for (auto channel : c.pressChannels)
            expected.push_back (ev (0, 2, onChannel (pedalUp, channel)));
        EXPECT_EQ (ended, expected);

        // Released once: the next release, and a release the block never saw pressed,
        // follow the settings in force.
        EXPECT_EQ (channelsOf (runner.run ({ ev (0, 3, pedalUp) })), c.currentChannels);
        // A block that never saw the press, after the same change, shows where a release with no
        // press behind it goes.
        EXPECT_EQ (channelsOf (ChangedBlock (c).runner.run ({ ev (0, 3, pedalUp) })), c.currentChannels);

        // A fresh press takes the settings in force.
        EXPECT_EQ (channelsOf (runner.run ({ ev (0, 4, pedalDown) })), c.currentChannels);
    }
}

TEST (PedalRouting, ResetAllControllersGoesWhereTheSettingsSayAndWhereAHeldPedalWentThenForgetsIt)
{
    // Reset All Controllers, control 121, on channel 1.
    const std::vector<juce::uint8> resetAll { 0xb0, 121, 0 };

    for (const auto& c : pedalCases)
    {
        SCOPED_TRACE (c.what);
        BlockUnderTest test (c);
        auto& block = test.block;
        auto& runner = test.runner;

        runner.run ({ ev (0, 0, pedalDown) });
        c.change (*block);
        runner.run ({});

        // The union of the press's channels and the current ones, sorted and without repeats: in
        // the zones case {0, 2} and {1, 2, 15} give {0, 1, 2, 15}.
        std::set<int> both (c.pressChannels.begin(), c.pressChannels.end());
        both.insert (c.currentChannels.begin(), c.currentChannels.end());

        // Each channel once, in channel order.
        EXPECT_EQ (channelsOf (runner.run ({ ev (0, 0, resetAll) })), std::vector<int> (both.begin(), both.end()));

        // The press is forgotten: a release now follows the settings.
        EXPECT_EQ (channelsOf (runner.run ({ ev (0, 0, pedalUp) })), c.currentChannels);

        // With no pedal held, the reset follows the settings alone.
        EXPECT_EQ (channelsOf (runner.run ({ ev (0, 0, resetAll) })), c.currentChannels);
    }
}

TEST (PedalRouting, EachInputChannelsPedalKeepsItsOwnWay)
{
    auto block = BlockRegistry::create ("MIDI Ch Remap");
    BlockRunner runner (*block);
    // Channels 1 and 2 both go to channel 5 at first.
    mapChannel1To (*block, 5);
    setNormalised (*block, "Channel2", channelValue (5));

    runner.run ({ ev (0, 0, pedalDown) }); // channel 1 pressed, channel 2 not
    // Now channel 1 maps to 6 and channel 2 to 7.
    mapChannel1To (*block, 6);
    setNormalised (*block, "Channel2", channelValue (7));
    runner.run ({});

    // The channel 2 release had no press of its own, so it takes channel 7 (6 from 0), even though
    // channel 2 was routed to 5 along with the press. The channel 1 release follows its press to
    // channel 5 (4 from 0).
    EXPECT_EQ (channelsOf (runner.run ({ ev (0, 0, onChannel (pedalUp, 1)), ev (0, 1, pedalUp) })), (std::vector<int> { 6, 4 }));
}

TEST (PedalRouting, TheNotesFilterDropsThePedalWhateverItsRanges)
{
    auto block = BlockRegistry::create ("MIDI Notes Filter");
    BlockRunner runner (*block);

    // The press is dropped. After the range moves, neither the release nor the reset comes out
    // either.
    EXPECT_TRUE (runner.run ({ ev (0, 0, pedalDown) }).empty());
    setNormalised (*block, "Ch1Max", noteValue (10));
    EXPECT_TRUE (runner.run ({ ev (0, 0, pedalUp), ev (0, 1, { 0xb0, 121, 0 }) }).empty());
}

} // namespace quarniva::test
