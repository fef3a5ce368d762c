#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    What one MIDI message does to the notes a stream leaves sounding and to its sustain
    pedal: the one reading of a message that every note table of the program shares (the
    output devices' trackers, the graph's wire tables).

    A note-on of velocity above 0 starts a note; a note-off, or a note-on of velocity 0,
    ends one; the sustain pedal (controller 64) is held from 64 up; Reset All Controllers
    (121) lifts it; All Sound Off (120) and All Notes Off (123) end the channel's notes.
    Only three-byte messages count: SysEx and the rest are left alone, and so is a data
    byte of 128 or more, which a device reads as the start of another message.

    Pure, inline and allocation-free: called for every message on the audio thread.
*/
struct NoteEffect
{
    enum Kind
    {
        none,
        noteStarts,
        noteEnds,
        pedalDown,
        pedalUp,
        channelNotesEnd
    };

    Kind kind = none;
    int channel = 0; // 0 to 15
    int note = 0;    // 0 to 127, for noteStarts and noteEnds

    static NoteEffect of (const juce::uint8* data, int numBytes) noexcept
    {
        if (numBytes != 3 || ((data[1] | data[2]) & 0x80) != 0)
            return {};

        const auto channel = data[0] & 0x0f;
        const int number = data[1];
        const auto value = data[2];

        switch (data[0] & 0xf0)
        {
            case 0x90: return { value > 0 ? noteStarts : noteEnds, channel, number };
            case 0x80: return { noteEnds, channel, number };

            case 0xb0:
                if (number == 64)
                    return { value >= 64 ? pedalDown : pedalUp, channel };
                if (number == 121)
                    return { pedalUp, channel };
                if (number == 120 || number == 123)
                    return { channelNotesEnd, channel };
                return {};

            default:
                return {};
        }
    }
};

} // namespace quarniva
