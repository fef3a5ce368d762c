/*
 * Out-of-line half of the note table. The buffer-wide track picks out note and controller records
 * and feeds each one to the inline per-message track, which keeps the counts and pedal bits.
 * releaseInto turns those counts and bits back into note-offs and pedal releases, within a message
 * limit, and forgets what it wrote. A set bit in channelsWithNotes only means the channel's counts
 * may be above zero, so every loop can skip the other channels cheaply. The bit is cleared only
 * when that channel's counts have all been zeroed or released.
 */
#include "engine/SoundingNotes.h"

#include <algorithm>
#include <cstring>

namespace quarniva
{

void SoundingNotes::forgetChannel (int channel) noexcept
{
    // The channel must be 0 to 15; channel 3, for example, gives the bit 0x0008.
    const auto bit = (juce::uint16) (1u << channel);

    if ((channelsWithNotes & bit) != 0)
    {
        // Each channel owns 128 consecutive counts, so channel 2 spans indices 256 to 383.
        std::fill_n (counts.begin() + channel * 128, 128, (juce::uint8) 0);
        channelsWithNotes = (juce::uint16) (channelsWithNotes & ~bit);
    }
}

void SoundingNotes::track (const juce::MidiBuffer& buffer) noexcept
{
    // Walks the buffer's records (position, size, bytes) directly, skipping all but note
    // and controller messages: this runs on every buffer for every tracked wire.
    constexpr auto headerBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
    const auto* record = buffer.data.begin();
    const auto* const end = buffer.data.end();

    while (record < end)
    {
        juce::uint16 size;
        // memcpy rather than a cast, because the size field follows a 4-byte position inside a
        // byte array and need not be aligned.
        std::memcpy (&size, record + sizeof (juce::int32), sizeof (size));
        const auto* bytes = record + headerBytes;
        // The record is stepped past before filtering, so skipped records are passed over too; a
        // 3-byte note-on takes 4 + 2 + 3 = 9 bytes.
        record += headerBytes + size;

        // The 0xe0 mask lets both 0x8n (note-off) and 0x9n (note-on) through; 0xb0 is a
        // controller, which carries the sustain pedal and all-notes-off.
        if ((bytes[0] & 0xe0) == 0x80 || (bytes[0] & 0xf0) == 0xb0)
            track (bytes, size);
    }
}

bool SoundingNotes::isEmpty() const noexcept
{
    return sustainHeld == 0 && getNumSoundingNotes() == 0;
}

int SoundingNotes::getNumSoundingNotes() const noexcept
{
    int total = 0;

    for (int channel = 0; channel < 16; ++channel)
        if ((channelsWithNotes >> channel) & 1)
            for (int note = 0; note < 128; ++note)
                total += counts[(size_t) (channel * 128 + note)];

    return total;
}

bool SoundingNotes::releaseInto (juce::MidiBuffer& buffer, int samplePosition, int maxMessages) noexcept
{
    int added = 0;

    for (int channel = 0; channel < 16; ++channel)
    {
        if ((channelsWithNotes >> channel) & 1)
        {
            for (int note = 0; note < 128; ++note)
            {
                auto& count = counts[(size_t) (channel * 128 + note)];
                const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };

                // The count drops with each note-off written, so when the limit is hit partway
                // through a note, what is left of its count waits for the next call.
                for (; count > 0; --count, ++added)
                {
                    if (added >= maxMessages)
                        return false;

                    buffer.addEvent (noteOff, 3, samplePosition);
                }
            }

            // Reached only once every note of the channel has been released; an early return
            // leaves the bit set.
            channelsWithNotes = (juce::uint16) (channelsWithNotes & ~(1u << channel));
        }

        if (isSustainHeld (channel))
        {
            // The pedal release counts against the same limit: with maxMessages 2, one note
            // counted twice and the pedal held, both note-offs fit, the call returns false and the
            // pedal stays held.
            if (added >= maxMessages)
                return false;

            const juce::uint8 pedalUp[] = { (juce::uint8) (0xb0 | channel), 64, 0 };
            buffer.addEvent (pedalUp, 3, samplePosition);
            sustainHeld = (juce::uint16) (sustainHeld & ~(1u << channel));
            ++added;
        }
    }

    return true;
}

void SoundingNotes::forget() noexcept
{
    counts.fill (0);
    channelsWithNotes = 0;
    sustainHeld = 0;
}

} // namespace quarniva
