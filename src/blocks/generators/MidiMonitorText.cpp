/*
 * Turns raw MIDI bytes into the monitor's display text and decides which messages the event
 * filters let through. It also maps stored setting values and menu identifiers to tick resolutions
 * and frame rates, and formats a time as bars, beats and ticks, as SMPTE, or as a buffer and
 * sample number. The functions hold no state, so they may run on any thread.
 */
#include "blocks/generators/MidiMonitorText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace quarniva::MidiMonitorText
{

namespace
{
    // Both tests check the length before indexing the bytes. Each compares fixed bytes of a system
    // exclusive message whose second byte is 7F.
    bool isMachineControl (const juce::uint8* d, int n) noexcept { return n >= 6 && d[0] == 0xf0 && d[1] == 0x7f && d[3] == 0x06; }
    bool isFullFrame (const juce::uint8* d, int n) noexcept { return n >= 10 && d[0] == 0xf0 && d[1] == 0x7f && d[3] == 0x01 && d[4] == 0x01; }
    bool isMachineControlLocate (const juce::uint8* d, int n) noexcept
    {
        // Twelve bytes are required because the GOTO text in describe reads up to byte 10.
        return n >= 12 && isMachineControl (d, n) && d[4] == 0x44 && d[5] == 0x06 && d[6] == 0x01;
    }

    // C0 and D0 messages carry one data byte; every other channel message carries two.
    int channelMessageLength (juce::uint8 status) noexcept
    {
        const auto kind = status & 0xf0;
        return (kind == 0xc0 || kind == 0xd0) ? 2 : 3;
    }

    // Sharps, with an octave number where note 60 is C3, as in "Note On: C3 (60)".
    juce::String noteName (int note) { return juce::MidiMessage::getMidiNoteName (note, true, true, 3); }

    juce::String describeChannelMessage (const juce::uint8* d)
    {
        const auto kind = d[0] & 0xf0;
        // The low four bits are the channel, 0 to 15, which is shown as 1 to 16.
        juce::String text ("Ch." + juce::String ((d[0] & 0x0f) + 1) + "  ");

        switch (kind)
        {
            case 0x80:
            case 0x90:
                // A Note On with velocity 0 is shown as "Note Off", the same as an 80 message.
                return text + "Note " + (kind == 0x90 && d[2] > 0 ? "On: " : "Off: ") + noteName (d[1]) + " (" + juce::String (d[1])
                       + "), Velocity: " + juce::String (d[2]);
            case 0xa0:
                return text + "Poly Aftertouch: " + noteName (d[1]) + " (" + juce::String (d[1]) + "), Value: " + juce::String (d[2]);
            case 0xb0:
            {
                // The framework's names carry their own brackets ("Volume (coarse)"), and
                // most numbers have none.
                const auto* name = juce::MidiMessage::getControllerName (d[1]);
                text << "CC #" << juce::String (d[1]);

                if (name != nullptr && *name != 0)
                    text << " " << name;

                return text + ", Value: " + juce::String (d[2]);
            }
            // Programs are shown counting from 1: a data byte of 0 reads "Program Change: 1".
            case 0xc0: return text + "Program Change: " + juce::String (d[1] + 1);
            case 0xd0: return text + "Channel Pressure: " + juce::String (d[1]);
            default:
            {
                // The 14-bit value is sent low seven bits first. For example, 00 40 gives 64 * 128
                // + 0 = 8192, shown as "(Center)"; 00 00 gives 0, shown as "(-8192)".
                const auto value = d[2] * 128 + d[1];
                text << "Pitch Wheel: " << value;

                if (value == 8192)     text << " (Center)";
                else if (value < 8192) text << " (" << (value - 8192) << ")";
                else                   text << " (+" << (value - 8192) << ")";

                return text;
            }
        }
    }

    juce::String describeMeta (const juce::uint8* d, int n)
    {
        // Byte 3 is the numerator and byte 4 the power of two of the denominator; the power is
        // capped at 16 so the shift stays in range. For example, 04 02 shows "4 / 4".
        if (d[1] == 0x58 && n >= 5)
            return "Time Signature: " + juce::String (d[3]) + " / " + juce::String (1 << juce::jmin ((int) d[4], 16));

        // The three tempo bytes form one number, which is printed divided by a million: 07 A1 20
        // (500000) shows "Tempo: 0.5".
        if (d[1] == 0x51 && n >= 6)
            return "Tempo: " + juce::String (((d[3] << 16) | (d[4] << 8) | d[5]) / 1.0e6);

        // Any other meta event shows its type as two hexadecimal digits and its total size, e.g.
        // "type 03, 9 bytes".
        return "Meta Event: type " + juce::String::toHexString ((int) d[1]).paddedLeft ('0', 2).toUpperCase()
               + ", " + juce::String (n) + " bytes";
    }
}

// An empty message never passes. The check reads only the first byte, except for system exclusive
// messages.
bool passes (const juce::uint8* d, int n, const Filters& f) noexcept
{
    if (n <= 0)
        return false;

    const auto status = d[0];

    // Every first byte below A0 is governed by the notes filter, so 80 and 90 messages both follow
    // it.
    if (status < 0xa0) return f.notes;

    switch (status & 0xf0)
    {
        case 0xb0: return f.controllers;
        case 0xe0: return f.pitchWheel;
        case 0xc0: return f.programChange;
        case 0xa0: return f.polyAftertouch;
        case 0xd0: return f.channelPressure;
        default: break;
    }

    switch (status)
    {
        case 0xf8: return f.clock;
        case 0xf0:
            // System exclusive messages pass with the sysEx filter on. With it off, only the
            // machine control and full frame forms pass, and only under the other filter.
            return f.sysEx || (f.other && (isMachineControl (d, n) || isFullFrame (d, n)));
        case 0xfe: case 0xfb: case 0xfa: case 0xfc: case 0xf9: case 0xf1: case 0xf2:
        case 0xff:
            return f.other;
        default:
            return false;
    }
}

juce::String describe (const juce::uint8* d, int n, const Filters& f)
{
    const auto unknown = "??? (" + juce::String (n) + " bytes)";

    if (n <= 0)
        return unknown;

    const auto status = d[0];

    // A channel message shorter than its kind needs is shown as unknown, so describeChannelMessage
    // never reads past the end.
    if (status >= 0x80 && status < 0xf0)
        return n >= channelMessageLength (status) ? describeChannelMessage (d) : unknown;

    switch (status)
    {
        case 0xf0:
            // With the sysEx filter on, every system exclusive message is shown only as a byte
            // count. Only when that filter is off, and passes therefore let it through as a
            // machine control or full frame message, is it decoded.
            if (f.sysEx || ! (isMachineControl (d, n) || isFullFrame (d, n)))
            {
                // The payload counts neither the F0 nor a trailing F7. For example, F0 7E 00 F7
                // gives n = 4 and a payload of 2.
                const auto payload = n - 1 - (d[n - 1] == 0xf7 ? 1 : 0);
                return "Sysex: " + juce::String (juce::jmax (0, payload)) + " bytes";
            }

            if (isMachineControlLocate (d, n))
                return "MMC GOTO: " + juce::String (d[7] % 24) + ":" + juce::String (d[8]) + ":" + juce::String (d[9]) + ":" + juce::String (d[10]);

            if (isMachineControl (d, n))
            {
                static const char* const commands[] { "", "stop", "play", "deferredplay", "fastforward", "rewind", "recordStart", "recordStop", "", "pause" };
                // A command byte outside the table, or at an empty slot, gives an empty command
                // name.
                return "MMC: " + juce::String (d[4] < std::size (commands) ? commands[d[4]] : "");
            }

            {
                static const char* const rates[] { "fps24", "fps25", "fps30drop", "fps30" };
                // The low five bits of byte 5 are printed first, and its bits 5 and 6 pick the
                // rate name; masking with 3 keeps the index within the four names.
                return "MTC Full Frame: " + juce::String (d[5] & 0x1f) + ":" + juce::String (d[6]) + ":" + juce::String (d[7]) + ":"
                       + juce::String (d[8]) + " timecode: " + rates[(d[5] >> 5) & 3];
            }

        case 0xfa: return "MIDI Start";
        case 0xfb: return "MIDI Continue";
        case 0xfc: return "MIDI Stop";
        case 0xf8: return "MIDI Clock";
        case 0xfe: return "Active Sense";
        case 0xf9: return "MIDI Tick";
        case 0xf2: return n >= 3 ? "Song Position: " + juce::String (d[2] * 128 + d[1]) : unknown;
        case 0xf1: return n >= 2 ? "MTC Quarter Frame: " + juce::String (d[1] >> 4) + " " + juce::String (d[1] & 0x0f) : unknown;
        // A lone FF is a reset. A longer message starting with FF is a meta event, such as those a
        // recording may carry.
        case 0xff: return n == 1 ? juce::String ("System Reset") : describeMeta (d, n);
        default:   return unknown;
    }
}

juce::String toHex (const juce::uint8* d, int n)
{
    // Each byte becomes two upper-case hex digits, separated by single spaces.
    return juce::String::toHexString (d, n, 1).toUpperCase();
}

int ticksPerBeatFromValue (float v) noexcept
{
    // The stored value from 0 to 1 is cut into bands. For example, 0.45 gives 192 ticks, and any
    // value of 1 or more gives 0, which hides the ticks.
    if (v <= 0.0f) return 960;
    if (v < 0.1f)  return 768;
    if (v < 0.2f)  return 480;
    if (v < 0.3f)  return 384;
    if (v < 0.4f)  return 240;
    if (v < 0.5f)  return 192;
    if (v < 0.6f)  return 120;
    if (v < 0.65f) return 100;
    if (v < 0.7f)  return 96;
    if (v < 0.8f)  return 48;
    if (v < 0.9f)  return 16;
    if (v < 1.0f)  return 4;
    return 0;
}

FrameRate frameRateFromValue (float v) noexcept
{
    auto rate = [] (double fps, bool drop = false) { return FrameRate { fps, false, drop }; };

    // A value of 0 or less gives the default FrameRate: milliseconds instead of frames.
    if (v <= 0.0f) return {};
    if (v < 0.1f)  return rate (10);
    if (v < 0.2f)  return rate (15);
    if (v < 0.3f)  return rate (24);
    if (v < 0.4f)  return rate (25);
    if (v < 0.5f)  return rate (29.97, true);
    if (v < 0.6f)  return rate (30);
    if (v < 0.7f)  return rate (50);
    if (v < 0.8f)  return rate (60);
    if (v < 0.9f)  return rate (75);
    if (v < 1.0f)  return rate (100);
    return rate (120);
}

float ticksValueForMenuId (int id) noexcept
{
    // The menu identifier picks a value inside the wanted band of ticksPerBeatFromValue. For
    // example, id 30 gives 1.0, so ticks are hidden; id 41 gives 0.051, so 768; id 42 gives 0.0,
    // so 960.
    static const float values[] { 1.0f, 0.91f, 0.81f, 0.71f, 0.65f, 0.61f, 0.51f, 0.41f, 0.31f, 0.21f, 0.11f, 0.051f, 0.0f };
    return id >= 30 && id <= 42 ? values[id - 30] : -1.0f;
}

float framesValueForMenuId (int id) noexcept
{
    // This table is not in band order: id 50 gives 0.0 (milliseconds), id 51 gives 1.0 (120 fps),
    // and id 61 gives 0.4 (29.97 drop frame).
    static const float values[] { 0.0f, 1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.3f, 0.2f, 0.1f, 0.05f, 0.4f };
    return id >= 50 && id <= 61 ? values[id - 50] : -1.0f;
}

juce::String barsBeatsTicks (double quarters, int numerator, int denominator, int ticksPerBeat)
{
    // The sign is printed once in front and the rest works on the magnitude, so -1.0 and 1.0 share
    // their digits.
    const juce::String sign (quarters < 0.0 ? "-" : "");
    quarters = std::abs (quarters);
    numerator = juce::jmax (1, numerator);
    denominator = juce::jmax (1, denominator);

    // A bar's length is in quarter notes. For example, 5.5 quarters in 4/4 with 960 ticks:
    // barLength 4, bar 1, inBar 1.5, beat 1, fraction 0.5, 480 ticks, giving "2|2|480". In 6/8 a
    // bar is 3 quarters.
    const auto barLength = numerator * 4.0 / denominator;
    auto bar = (juce::int64) std::floor (quarters / barLength);
    const auto inBar = (quarters - (double) bar * barLength) / barLength * numerator;
    auto beat = juce::jlimit (0, numerator - 1, (int) std::floor (inBar));
    const auto fraction = juce::jlimit (0.0, 1.0, inBar - beat);

    int ticks = 0;

    if (ticksPerBeat > 0)
    {
        // Only 960 rounds; other resolutions truncate. Rounding can reach a full beat, such as
        // 0.9996 * 960, and the carry below then moves it into the next beat or bar.
        ticks = ticksPerBeat == 960 ? (int) std::lround (fraction * ticksPerBeat) : (int) std::floor (fraction * ticksPerBeat);

        if (ticks >= ticksPerBeat)
        {
            ticks = 0;

            if (++beat >= numerator)
            {
                beat = 0;
                ++bar;
            }
        }
    }

    juce::String text (sign + juce::String (bar + 1) + "|" + juce::String (beat + 1));

    if (ticksPerBeat <= 0)
        return text;

    // The tick field is zero-padded to the digits its largest value needs: 960 gives 3 digits, 96
    // and 100 give 2, and 4 gives 1.
    const auto digits = ticksPerBeat > 100 ? 3 : (ticksPerBeat >= 10 ? 2 : 1);
    return text + "|" + juce::String (ticks).paddedLeft ('0', digits);
}

juce::String smpte (double seconds, const FrameRate& rate)
{
    const char* sign = seconds < 0.0 ? "-" : "";
    seconds = std::abs (seconds);

    const auto fps = rate.milliseconds ? 1000.0 : rate.framesPerSecond;
    // Subframes are hundredths of a frame, or of a millisecond in milliseconds mode. For example,
    // 1.5 s at 25 fps gives floor(3750) % 100 = 50.
    const auto subframes = (int) ((juce::int64) std::floor (seconds * fps * 100.0) % 100);
    const auto whole = (juce::int64) std::floor (seconds);
    const auto hours = (int) (whole / 3600), minutes = (int) (whole / 60 % 60), secs = (int) (whole % 60);

    juce::String text;

    if (rate.milliseconds)
    {
        const auto ms = (int) ((juce::int64) std::floor (seconds * 1000.0) % 1000);
        text = juce::String::formatted ("%s%02d:%02d:%02d.%03d", sign, hours, minutes, secs, ms);
    }
    else if (rate.dropFrame)
    {
        // The frames are counted at 29.97 a second and then renumbered into drop-frame labels.
        // These labels are split at 30 a second, 1800 a minute and 108000 an hour, with semicolons
        // as separators.
        auto frames = (juce::int64) std::floor (seconds * 29.97);
        frames += 18 * (frames / 17982) + 2 * ((frames % 17982 - 2) / 1798);
        text = juce::String::formatted ("%s%02d;%02d;%02d;%.2d", sign, (int) (frames / 108000 % 24), (int) (frames / 1800 % 60),
                                        (int) (frames / 30 % 60), (int) (frames % 30));
    }
    else
    {
        const auto perSecond = (juce::int64) std::lround (fps);
        // The frame is the whole frames within the current second. For example, 1.5 s at 25 fps
        // gives floor(37.5) = 37, and 37 % 25 = 12, so "00:00:01:12::50".
        const auto frame = (int) ((juce::int64) std::floor (seconds * fps) % perSecond);
        // The frame field's width follows the rate: one digit up to 10 fps, two up to 100, and
        // three above.
        const auto* format = fps <= 10.0 ? "%s%02d:%02d:%02d:%.1d" : (fps <= 100.0 ? "%s%02d:%02d:%02d:%.2d" : "%s%02d:%02d:%02d:%03d");
        text = juce::String::formatted (format, sign, hours, minutes, secs, frame);
    }

    return text + juce::String::formatted ("::%02d", subframes);
}

juce::String sampleDelta (juce::int64 buffer, int sample)
{
    // For example, buffer 12 and sample 37 give "b.12 s.0037".
    return "b." + juce::String (buffer) + " s." + juce::String (sample).paddedLeft ('0', 4);
}

} // namespace quarniva::MidiMonitorText
