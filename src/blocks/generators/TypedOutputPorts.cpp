/*
 * Builds the bytes of the typed ports' channel messages. buildPortMessage maps a port to a type
 * nibble through a table, or takes the trigger's own status for port 7, and hands it to
 * buildChannelMessage, which adds the channel and masks the data bytes. toDataByte and channelOf
 * turn numbers and trigger statuses into those inputs.
 */
#include "blocks/generators/TypedOutputPorts.h"

#include <cmath>

namespace quarniva
{

juce::uint8 TypedOutputPorts::toDataByte (double value) noexcept
{
    // Compared before converting: casting NaN or a number beyond int to an integer is undefined.
    if (std::isnan (value) || value < 1.0)
        return 0;

    // Values between 1 and 127 are truncated: 64.9 gives 64, while 0.5 gave 0 above.
    if (value >= 127.0)
        return 127;

    return (juce::uint8) (int) value;
}

int TypedOutputPorts::channelOf (juce::uint8 triggerStatus) noexcept
{
    // 0x93 gives channel 3.
    return isChannelStatus (triggerStatus) ? (triggerStatus & 0x0f) : 0;
}

int TypedOutputPorts::buildChannelMessage (juce::uint8 typeNibble, int channel, juce::uint8 data1, juce::uint8 data2,
                                           juce::uint8* bytes) noexcept
{
    const auto type = (juce::uint8) (typeNibble & 0xf0);
    jassert (type >= 0x80 && type < 0xf0);

    // The masks keep a channel above 15 from changing the type, and a data byte above 127 from
    // becoming a status byte.
    bytes[0] = (juce::uint8) (type | (channel & 0x0f));
    bytes[1] = (juce::uint8) (data1 & 0x7f);
    bytes[2] = (juce::uint8) (data2 & 0x7f);

    // Program change and channel pressure carry one data byte.
    return (type == 0xc0 || type == 0xd0) ? 2 : 3;
}

int TypedOutputPorts::buildPortMessage (int port, int channel, juce::uint8 data1, juce::uint8 data2,
                                        juce::uint8 triggerStatus, juce::uint8* bytes) noexcept
{
    // Indexed by port 0 to 6, in the order of the header's table.
    static constexpr juce::uint8 types[] { 0x90, 0x80, 0xb0, 0xc0, 0xd0, 0xa0, 0xe0 };

    if (port >= 0 && port < sameAsTriggerPort)
        return buildChannelMessage (types[port], channel, data1, data2, bytes);

    // Only the high four bits of the trigger's status are kept, so its channel is replaced by
    // channel.
    if (port == sameAsTriggerPort && isChannelStatus (triggerStatus))
        return buildChannelMessage (triggerStatus, channel, data1, data2, bytes);

    // Negative ports, ports beyond 7, and port 7 with a system or absent trigger send nothing.
    return 0;
}

} // namespace quarniva
