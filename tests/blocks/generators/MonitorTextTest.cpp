// The monitor's texts: each message kind, the filters, and the three time formats with
// their carries.
#include "blocks/generators/MidiMonitorText.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarniva
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Wraps the vector as pointer and length; default Filters are used when none are given.
    juce::String describe (const Bytes& b, MidiMonitorText::Filters f = {}) { return MidiMonitorText::describe (b.data(), (int) b.size(), f); }
    bool passes (const Bytes& b, MidiMonitorText::Filters f) { return MidiMonitorText::passes (b.data(), (int) b.size(), f); }
}

TEST (MonitorText, EachMessageKindReadsAsItShould)
{
    // With sysEx off, the MMC and MTC cases below are decoded as machine and time code; with
    // defaults the same MMC bytes read as a plain SysEx.
    MidiMonitorText::Filters noSysEx;
    noSysEx.sysEx = false;

    // Worked cases: pitch wheel is LSB + MSB × 128, so 0, 64 is 8192; program change is shown
    // 1-based; song position 1, 2 is 1 + 2 × 128 = 257; the quarter frame 0x35 splits into its two
    // nibbles 3 and 5. A SysEx counts the bytes between F0 and F7, a meta counts all its bytes, a
    // lone 0xff is System Reset, and 0x61 in the full frame carries hour 1 plus the 30 fps rate
    // bits.
    const std::vector<std::tuple<Bytes, MidiMonitorText::Filters, const char*>> cases {
        { { 0x90, 60, 100 }, {}, "Ch.1  Note On: C3 (60), Velocity: 100" },
        { { 0x91, 61, 0 }, {}, "Ch.2  Note Off: C#3 (61), Velocity: 0" },
        { { 0x8f, 0, 64 }, {}, "Ch.16  Note Off: C-2 (0), Velocity: 64" },
        { { 0xb0, 7, 90 }, {}, "Ch.1  CC #7 Volume (coarse), Value: 90" },
        { { 0xb0, 3, 1 }, {}, "Ch.1  CC #3, Value: 1" },
        { { 0xe0, 0, 0 }, {}, "Ch.1  Pitch Wheel: 0 (-8192)" },
        { { 0xe0, 0, 64 }, {}, "Ch.1  Pitch Wheel: 8192 (Center)" },
        { { 0xe0, 127, 127 }, {}, "Ch.1  Pitch Wheel: 16383 (+8191)" },
        { { 0xa2, 64, 33 }, {}, "Ch.3  Poly Aftertouch: E3 (64), Value: 33" },
        { { 0xd0, 12 }, {}, "Ch.1  Channel Pressure: 12" },
        { { 0xc0, 0 }, {}, "Ch.1  Program Change: 1" },
        { { 0xf0, 1, 2, 3, 0xf7 }, {}, "Sysex: 3 bytes" },
        { { 0xff, 0x58, 4, 6, 3, 24, 8 }, {}, "Time Signature: 6 / 8" },
        { { 0xff, 0x51, 3, 0x07, 0xa1, 0x20 }, {}, "Tempo: 0.5" },
        { { 0xff, 0x03, 2, 'h', 'i' }, {}, "Meta Event: type 03, 5 bytes" },
        { { 0xff }, {}, "System Reset" },
        { { 0xf0, 0x7f, 0x7f, 0x06, 0x44, 0x06, 0x01, 25, 2, 3, 4, 0xf7 }, noSysEx, "MMC GOTO: 1:2:3:4" },
        { { 0xf0, 0x7f, 0x7f, 0x06, 0x02, 0xf7 }, noSysEx, "MMC: play" },
        { { 0xf0, 0x7f, 0x7f, 0x06, 0x09, 0xf7 }, noSysEx, "MMC: pause" },
        { { 0xf0, 0x7f, 0x7f, 0x06, 0x02, 0xf7 }, {}, "Sysex: 4 bytes" },
        { { 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x61, 2, 3, 4, 0xf7 }, noSysEx, "MTC Full Frame: 1:2:3:4 timecode: fps30" },
        { { 0xfa }, {}, "MIDI Start" },
        { { 0xfb }, {}, "MIDI Continue" },
        { { 0xfc }, {}, "MIDI Stop" },
        { { 0xf2, 1, 2 }, {}, "Song Position: 257" },
        { { 0xf1, 0x35 }, {}, "MTC Quarter Frame: 3 5" },
        { { 0xf8 }, {}, "MIDI Clock" },
        { { 0xfe }, {}, "Active Sense" },
        { { 0xf9 }, {}, "MIDI Tick" },
        // Short messages never read past their end.
        { { 0x90, 60 }, {}, "??? (2 bytes)" },
        { { 0xf2, 1 }, {}, "??? (2 bytes)" },
        { { 0xf1 }, {}, "??? (1 bytes)" },
        { { 0xf4 }, {}, "??? (1 bytes)" },
    };

    // On failure the message bytes are printed in hex beside the mismatch.
    for (const auto& [bytes, filters, text] : cases)
        EXPECT_EQ (describe (bytes, filters), text) << MidiMonitorText::toHex (bytes.data(), (int) bytes.size());

    const Bytes noteOn { 0x90, 0x3c, 0x64 };
    // toHex writes upper-case byte pairs separated by single spaces.
    EXPECT_EQ (MidiMonitorText::toHex (noteOn.data(), 3), "90 3C 64");
}

TEST (MonitorText, FiltersHideTheirKindsOnly)
{
    using F = MidiMonitorText::Filters;
    // Each case pairs a message with a pointer to the Filters member meant to govern it.
    const std::vector<std::tuple<Bytes, bool F::*>> cases {
        { { 0x90, 60, 1 }, &F::notes }, { { 0x80, 60, 1 }, &F::notes }, { { 0xb0, 1, 1 }, &F::controllers },
        { { 0xe0, 0, 64 }, &F::pitchWheel }, { { 0xc0, 1 }, &F::programChange }, { { 0xa0, 60, 1 }, &F::polyAftertouch },
        { { 0xd0, 1 }, &F::channelPressure }, { { 0xf8 }, &F::clock }, { { 0xf0, 1, 0xf7 }, &F::sysEx },
        { { 0xfa }, &F::other }, { { 0xff }, &F::other }, { { 0xff, 0x51, 3, 7, 0xa1, 0x20 }, &F::other },
    };

    for (const auto& [bytes, member] : cases)
    {
        // Defaults with just this member off: the message must be hidden.
        F hidden;
        hidden.*member = false;
        EXPECT_FALSE (passes (bytes, hidden)) << MidiMonitorText::toHex (bytes.data(), (int) bytes.size());

        // All nine members off and this one on: the message must pass, so no other filter governs
        // it.
        F allHiddenButThis { false, false, false, false, false, false, false, false, false };
        allHiddenButThis.*member = true;
        EXPECT_TRUE (passes (bytes, allHiddenButThis)) << MidiMonitorText::toHex (bytes.data(), (int) bytes.size());
    }

    // Machine control passes as "Other" when "SysEx" is off; a short one does not.
    F onlyOther { false, false, false, false, false, false, false, false, true };
    // Machine control with sysEx off counts as "other", which is the only filter left on here.
    EXPECT_TRUE (passes ({ 0xf0, 0x7f, 0x7f, 0x06, 0x02, 0xf7 }, onlyOther));
    // Without a command byte the machine-control message is not recognised, so "other" does not
    // let it through.
    EXPECT_FALSE (passes ({ 0xf0, 0x7f, 0x7f, 0x06, 0xf7 }, onlyOther));
    // 0xf4 fails even with every filter on: messages of no known kind never pass.
    EXPECT_FALSE (passes ({ 0xf4 }, F {}));
}

TEST (MonitorText, BarsBeatsAndTicksCarry)
{
    // Arguments are position in quarters, time signature numerator and denominator, and ticks per
    // beat. For example 2.25 quarters in 4/4 at 4 ticks is beat 3 with 0.25 × 4 = 1 tick; in 6/8
    // beats are eighths, so 3.5 quarters are 7 eighths, bar 2 beat 2. A ticks value of 0 drops the
    // tick field.
    const std::vector<std::tuple<double, int, int, int, const char*>> cases {
        { 0.0, 4, 4, 960, "1|1|000" },
        { 1.5, 4, 4, 960, "1|2|480" },
        { 4.0, 4, 4, 960, "2|1|000" },
        { 3.9999999, 4, 4, 960, "2|1|000" },   // rounding reaches the bar's end: next bar
        { 0.9999999, 4, 4, 960, "1|2|000" },   // and a beat's end: next beat
        { 0.9999, 4, 4, 96, "1|1|95" },        // truncated below 960
        { 2.25, 4, 4, 4, "1|3|1" },
        { 1.5, 6, 8, 960, "1|4|000" },         // eighth-note beats
        { 3.5, 6, 8, 960, "2|2|000" },
        { 5.5, 4, 4, 0, "2|2" },               // ticks hidden
        { -1.5, 4, 4, 960, "-1|2|480" },
    };

    for (const auto& [quarters, n, d, tpb, text] : cases)
        EXPECT_EQ (MidiMonitorText::barsBeatsTicks (quarters, n, d, tpb), text) << quarters << " " << n << "/" << d << " " << tpb;
}

TEST (MonitorText, SmpteFormatsAndDropFrameCarries)
{
    using R = MidiMonitorText::FrameRate;
    // FrameRate takes frames per second and two flags, the third being drop frame; the
    // value-initialised one gives the millisecond form.
    const R ms {}, fps25 { 25, false, false }, fps10 { 10, false, false }, fps120 { 120, false, false }, drop { 29.97, false, true };

    // 61.5 s at 25 fps is 1 min 1 s and 12.5 frames: frame 12 and ::50 for the half frame. The
    // field width follows the rate: 10 fps gives 4, 120 fps gives 007. Drop-frame times use
    // semicolons; 1800.255 frames land at 00;01;00;02 because minute 1 skips frames 00 and 01,
    // while 17982 frames make exactly ten minutes.
    const std::vector<std::tuple<double, R, const char*>> cases {
        { 3723.5, ms, "01:02:03.500::00" },
        { -1.25, ms, "-00:00:01.250::00" },
        { 61.5, fps25, "00:01:01:12::50" },
        { 0.45, fps10, "00:00:00:4::50" },
        { 1.0 + 7.5 / 120.0, fps120, "00:00:01:007::50" },
        { 1799.255 / 29.97, drop, "00;00;59;29::25" },   // the last frame of minute 0
        { 1800.255 / 29.97, drop, "00;01;00;02::25" },   // minute 1 skips frames 00 and 01
        { 17982.255 / 29.97, drop, "00;10;00;00::25" },  // every tenth minute keeps them
    };

    for (const auto& [seconds, rate, text] : cases)
        EXPECT_EQ (MidiMonitorText::smpte (seconds, rate), text) << seconds;
}

TEST (MonitorText, SampleDeltaAndStoredChoices)
{
    // The sample part pads to four digits and is not cut when wider.
    EXPECT_EQ (MidiMonitorText::sampleDelta (1523, 45), "b.1523 s.0045");
    EXPECT_EQ (MidiMonitorText::sampleDelta (0, 12345), "b.0 s.12345");

    // Every menu choice reads back as the choice it stores.
    const std::vector<std::pair<int, int>> ticks { { 30, 0 }, { 31, 4 }, { 32, 16 }, { 33, 48 }, { 34, 96 }, { 35, 100 }, { 36, 120 },
                                                   { 37, 192 }, { 38, 240 }, { 39, 384 }, { 40, 480 }, { 41, 768 }, { 42, 960 } };
    for (const auto& [id, perBeat] : ticks)
        EXPECT_EQ (MidiMonitorText::ticksPerBeatFromValue (MidiMonitorText::ticksValueForMenuId (id)), perBeat) << id;

    // Ids 51 to 61 map to frame rates, id 61 being 29.97 drop frame; id 50 is the millisecond
    // display.
    const std::vector<std::pair<int, double>> frames { { 51, 120 }, { 52, 100 }, { 53, 75 }, { 54, 60 }, { 55, 50 }, { 56, 30 },
                                                       { 57, 25 }, { 58, 24 }, { 59, 15 }, { 60, 10 }, { 61, 29.97 } };
    for (const auto& [id, fps] : frames)
        EXPECT_EQ (MidiMonitorText::frameRateFromValue (MidiMonitorText::framesValueForMenuId (id)).framesPerSecond, fps) << id;

    EXPECT_TRUE (MidiMonitorText::frameRateFromValue (MidiMonitorText::framesValueForMenuId (50)).milliseconds);
    EXPECT_TRUE (MidiMonitorText::frameRateFromValue (MidiMonitorText::framesValueForMenuId (61)).dropFrame);
}

} // namespace quarniva
