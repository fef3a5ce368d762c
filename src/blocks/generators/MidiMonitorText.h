#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    The monitor's readable texts: which messages its event filters pass, the text of each
    message, its bytes in hexadecimal, and the three time formats (bars, beats and ticks;
    SMPTE; sample delta). Every reader checks a message's length before it reads a field.

    Threads: any; pure functions.
*/
namespace MidiMonitorText
{
    /** The event kinds the user can hide; all shown by default. */
    struct Filters
    {
        bool notes = true, controllers = true, pitchWheel = true, programChange = true,
             polyAftertouch = true, channelPressure = true, clock = true, sysEx = true, other = true;
    };

    /** True when the filters let the message be shown and recorded. */
    bool passes (const juce::uint8* data, int numBytes, const Filters& filters) noexcept;

    /** The message text, e.g. "Ch.1  Note On: C3 (60), Velocity: 100". */
    juce::String describe (const juce::uint8* data, int numBytes, const Filters& filters);

    /** "90 3C 64". */
    juce::String toHex (const juce::uint8* data, int numBytes);

    /** 0 means ticks are hidden. */
    int ticksPerBeatFromValue (float value) noexcept;

    /** The SMPTE frame rate a stored value stands for. */
    struct FrameRate
    {
        double framesPerSecond = 1000.0;
        bool milliseconds = true, dropFrame = false;
    };

    FrameRate frameRateFromValue (float value) noexcept;

    /** The stored values of the menu's choices (identifiers 30 to 42 and 50 to 61); -1 for others. */
    float ticksValueForMenuId (int menuId) noexcept;
    float framesValueForMenuId (int menuId) noexcept;

    /** Bar "|" beat "|" ticks of a position in quarter notes under a time signature. */
    juce::String barsBeatsTicks (double quarterNotes, int numerator, int denominator, int ticksPerBeat);

    /** Hours, minutes, seconds and frames (or milliseconds), then "::" and subframes. */
    juce::String smpte (double seconds, const FrameRate& rate);

    /** "b." buffer " s." the sample inside it, four digits. */
    juce::String sampleDelta (juce::int64 buffer, int sample);
}

} // namespace quarniva
