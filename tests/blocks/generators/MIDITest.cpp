// MIDI::createSysExMessage keeps exactly the bytes it is given.
#include "blocks/generators/MIDI.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarniva::test
{

TEST (MIDI, CreateSysExMessageKeepsTheBytesAsTheyAre)
{
    const std::vector<std::vector<juce::uint8>> cases {
        { 0xf0, 0x43, 0x10, 0x4c, 0x00, 0xf7 },
        { 0xf0, 0x43, 0x10 },                      // no F7: none is added
        { 0x43, 0x10, 0xf7 },                      // no F0: none is added
        { 0x90, 0x3c },                            // not System Exclusive at all
        { 0xf0, 0x01, 0xf7, 0x02 },                // bytes after the F7 stay
    };

    for (const auto& bytes : cases)
    {
        const auto message = MIDI::createSysExMessage (bytes.data(), (int) bytes.size(), 1234.5);

        EXPECT_EQ (std::vector<juce::uint8> (message.getRawData(), message.getRawData() + message.getRawDataSize()), bytes);
        EXPECT_DOUBLE_EQ (message.getTimeStamp(), 1234.5);
    }

    EXPECT_DOUBLE_EQ (MIDI::createSysExMessage (nullptr, 3, 7.0).getTimeStamp(), 7.0);
}

} // namespace quarniva::test
