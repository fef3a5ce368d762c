// The typed output ports shared by the expression block and the random generator: what
// port 8 copies from each kind of trigger, and numbers turned into data bytes.
#include "blocks/generators/TypedOutputPorts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quarniva::test
{

TEST (TypedOutputPorts, Port8CopiesTheTriggersChannelTypeAndNothingElse)
{
    struct Case { juce::uint8 triggerStatus; std::vector<juce::uint8> expected; };

    const Case cases[] {
        { 0x80, { 0x85, 1, 2 } }, { 0x9f, { 0x95, 1, 2 } }, { 0xa0, { 0xa5, 1, 2 } }, { 0xb3, { 0xb5, 1, 2 } },
        { 0xc0, { 0xc5, 1 } },    { 0xd9, { 0xd5, 1 } },    { 0xe0, { 0xe5, 1, 2 } },
        // System messages have no channel type; without a trigger there is nothing to copy.
        { 0xf0, {} }, { 0xf2, {} }, { 0xf8, {} }, { 0xff, {} }, { 0x00, {} },
    };

    for (const auto& c : cases)
    {
        juce::uint8 bytes[3] {};
        const auto size = TypedOutputPorts::buildPortMessage (TypedOutputPorts::sameAsTriggerPort, 5, 1, 2,
                                                              c.triggerStatus, bytes);
        EXPECT_EQ (std::vector<juce::uint8> (bytes, bytes + size), c.expected) << std::hex << (int) c.triggerStatus;
    }

    juce::uint8 bytes[3] {};
    EXPECT_EQ (TypedOutputPorts::buildPortMessage (8, 0, 1, 2, 0x90, bytes), 0);
    EXPECT_EQ (TypedOutputPorts::buildPortMessage (-1, 0, 1, 2, 0x90, bytes), 0);
}

TEST (TypedOutputPorts, NumbersBecomeDataBytesWithin0To127)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case { double value; int expected; };

    const Case cases[] {
        { 0.0, 0 }, { 0.999, 0 }, { 1.0, 1 }, { 64.9, 64 }, { 126.999, 126 }, { 127.0, 127 },
        { 128.0, 127 }, { 255.0, 127 }, { 1.0e19, 127 }, { inf, 127 },
        { -0.5, 0 }, { -1.0, 0 }, { -1.0e19, 0 }, { -inf, 0 },
        { std::nan (""), 0 }, { std::numeric_limits<double>::denorm_min(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ ((int) TypedOutputPorts::toDataByte (c.value), c.expected) << c.value;
}

TEST (TypedOutputPorts, ChannelOfATrigger)
{
    EXPECT_EQ (TypedOutputPorts::channelOf (0x93), 3);
    EXPECT_EQ (TypedOutputPorts::channelOf (0xef), 15);
    EXPECT_EQ (TypedOutputPorts::channelOf (0xf8), 0);
    EXPECT_EQ (TypedOutputPorts::channelOf (0xfe), 0);
}

} // namespace quarniva::test
