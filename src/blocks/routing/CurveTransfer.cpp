/*
 * Prepares one program of the curve block. The constructor reads the switches and builds lookup
 * tables from the points, and transform then only reads them to rewrite a message's value byte.
 * Pitch bend gets a 14-bit table; the other kinds share the 7-bit one.
 */
#include "blocks/routing/CurveTransfer.h"
#include "blocks/routing/CurveShape.h"

namespace quarniva
{

namespace
{
    bool isOn (float value) noexcept { return value >= 0.5f; }
}

CurveTransfer::CurveTransfer (const Values& values)
    : channel (juce::jlimit (0, 16, juce::roundToInt (values[101] * 16.0f))),
      ccNumber (juce::jlimit (0, 127, juce::roundToInt (values[97] * 127.0f))),
      cc (isOn (values[96])),
      velocity (isOn (values[98])),
      channelPressure (isOn (values[99])),
      afterTouch (isOn (values[100])),
      pitchBend (isOn (values[102]))
{
    const auto path = CurveShape::buildPath (CurveShape::sortPoints (values.data()));

    // The tolerance is one 7-bit step, so the flattening error stays within one table entry.
    CurveShape::fillTable (CurveShape::flatten (path, 1.0f / 127.0f), table7.data(), (int) table7.size());

    if (pitchBend)
    {
        // Only pitch bend programs pay for the 16384 entries; without them map14 returns its
        // input.
        table14.resize (16384);
        CurveShape::fillTable (CurveShape::flatten (path, 1.0f / 16383.0f), table14.data(), (int) table14.size());
    }
}

int CurveTransfer::map14 (int value) const noexcept
{
    return table14.empty() ? value : table14[(size_t) (value & 0x3fff)];
}

int CurveTransfer::transform (const juce::uint8* data, int numBytes, juce::uint8* out,
                              int& valueIn, int& valueOut) const noexcept
{
    // Every kind needs at least a status byte and one data byte; channel pressure needs no more.
    if (numBytes < 2)
        return 0;

    const auto status = data[0];

    switch (status & 0xf0)
    {
        case 0xb0:
            if (numBytes < 3 || ! cc || (data[1] & 0x7f) != ccNumber)
                return 0;
            valueIn = data[2] & 0x7f;
            valueOut = map7 (valueIn);
            out[0] = status; out[1] = data[1]; out[2] = (juce::uint8) valueOut;
            return 3;

        case 0x90:
            // A note-on with velocity 0 passes unchanged, as it stands for a note-off.
            if (numBytes < 3 || data[2] == 0 || ! velocity)
                return 0;
            valueIn = data[2] & 0x7f;
            valueOut = map7 (valueIn);
            out[0] = status; out[1] = data[1]; out[2] = (juce::uint8) valueOut;
            return 3;

        case 0xd0:
            if (! channelPressure)
                return 0;
            valueIn = data[1] & 0x7f;
            valueOut = map7 (valueIn);
            out[0] = status; out[1] = (juce::uint8) valueOut;
            return 2;

        case 0xa0:
            if (numBytes < 3 || ! afterTouch)
                return 0;
            valueIn = data[2] & 0x7f;
            valueOut = map7 (valueIn);
            out[0] = status; out[1] = data[1]; out[2] = (juce::uint8) valueOut;
            return 3;

        case 0xe0:
        {
            if (numBytes < 3 || ! pitchBend)
                return 0;
            // The low seven bits come first: 0x00 then 0x40 gives 8192, displayed as 64.
            const auto bend = (data[2] & 0x7f) * 128 + (data[1] & 0x7f);
            const auto mapped = map14 (bend);
            valueIn = bend >> 7;
            valueOut = mapped >> 7;
            out[0] = status; out[1] = (juce::uint8) (mapped & 0x7f); out[2] = (juce::uint8) ((mapped >> 7) & 0x7f);
            return 3;
        }

        default:
            return 0;
    }
}

} // namespace quarniva
