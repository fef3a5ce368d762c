#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    The typed output ports that the expression block and the random generator share: port
    k always carries one message type, built from a channel and two data bytes.

    | Port | Message                      |
    |------|------------------------------|
    | 0    | note on                      |
    | 1    | note off                     |
    | 2    | control change               |
    | 3    | program change (one byte)    |
    | 4    | channel pressure (one byte)  |
    | 5    | polyphonic key pressure      |
    | 6    | pitch bend (low, high)       |
    | 7    | the trigger's own type       |

    Every byte built here is valid MIDI: numbers become data bytes only through
    toDataByte, and a trigger that is no channel message (status F0 and above) has no type
    to copy, so port 7 sends nothing for it.

    Threads: any; nothing allocates.
*/
class TypedOutputPorts
{
public:
    static constexpr int numPorts = 8;
    static constexpr int sameAsTriggerPort = 7;

    /** A number as a data byte: truncated toward zero and held within 0 to 127; NaN gives
        0, an infinity the nearer end. */
    static juce::uint8 toDataByte (double value) noexcept;

    /** The channel (0 to 15) of a trigger's status byte; 0 for a system message. */
    static int channelOf (juce::uint8 triggerStatus) noexcept;

    /** True when the status byte is a channel message (80 to EF). */
    static bool isChannelStatus (juce::uint8 status) noexcept { return status >= 0x80 && status < 0xf0; }

    /** Bytes of a channel message: the type nibble (8 to E, in the high four bits of
        typeNibble), the channel, then the data bytes its type takes. Returns the size. */
    static int buildChannelMessage (juce::uint8 typeNibble, int channel, juce::uint8 data1, juce::uint8 data2,
                                    juce::uint8* bytes) noexcept;

    /** Bytes of port's message (0 to 7) into bytes (room for 3). triggerStatus is the
        trigger's status byte, or 0 without a trigger. Returns the size; 0 when the port
        sends nothing (port 7 without a channel-message trigger, or a port beyond 7). */
    static int buildPortMessage (int port, int channel, juce::uint8 data1, juce::uint8 data2,
                                 juce::uint8 triggerStatus, juce::uint8* bytes) noexcept;
};

} // namespace quarniva
