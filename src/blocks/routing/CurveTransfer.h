#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    What the curve block does to messages under one program, prepared for the audio
    thread: the switches, the channel and controller number, and the curve as lookup
    tables (128 entries for 7-bit values; 16384 for pitch bend, made only when the
    program transforms pitch bend).

    Built on the message thread from a program's 103 values (which it may allocate for),
    never changed afterwards, read by the audio thread (which neither allocates nor
    locks here).
*/
class CurveTransfer
{
public:
    static constexpr int numValues = 103;
    using Values = std::array<float, numValues>;

    explicit CurveTransfer (const Values& values);

    /** 0 for any channel, else 1 to 16. */
    int getChannel() const noexcept { return channel; }

    /** The transfer of a 7-bit value (0 to 127). */
    int map7 (int value) const noexcept { return table7[(size_t) (value & 0x7f)]; }

    /** The transfer of a 14-bit pitch bend value (0 to 16383), when this program has it. */
    int map14 (int value) const noexcept;

    /**
        Transforms one message if this program transforms its kind (the channel is the
        caller's business). Writes the outgoing bytes to out (up to 3) and returns their
        count, with the incoming and outgoing value for display (upper seven bits for
        pitch bend); returns 0 when the message passes on unchanged.
    */
    int transform (const juce::uint8* data, int numBytes, juce::uint8* out, int& valueIn, int& valueOut) const noexcept;

private:
    int channel = 0, ccNumber = 1;
    bool cc = false, velocity = true, channelPressure = false, afterTouch = false, pitchBend = false;

    std::array<juce::uint8, 128> table7 {};
    std::vector<juce::uint16> table14;

    JUCE_DECLARE_NON_COPYABLE (CurveTransfer)
};

} // namespace quarniva
