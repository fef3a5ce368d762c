#include "engine/SoundingNotes.h"

#include <algorithm>

namespace quarniva
{

void SoundingNotes::trackController (int channel, int controller, int value) noexcept
{
    const auto bit = (juce::uint16) (1u << channel);

    if (controller == 64)
    {
        if (value >= 64)
            sustainHeld = (juce::uint16) (sustainHeld | bit);
        else
            sustainHeld = (juce::uint16) (sustainHeld & ~bit);
    }
    else if (controller == 121)
    {
        sustainHeld = (juce::uint16) (sustainHeld & ~bit);
    }
    else if ((controller == 120 || controller == 123) && notesOnChannel[(size_t) channel] != 0)
    {
        std::fill_n (counts.begin() + channel * 128, 128, (juce::uint8) 0);
        notesOnChannel[(size_t) channel] = 0;
    }
}

void SoundingNotes::track (const juce::MidiBuffer& buffer) noexcept
{
    for (const auto meta : buffer)
        track (meta.data, meta.numBytes);
}

bool SoundingNotes::isEmpty() const noexcept
{
    return sustainHeld == 0 && getNumSoundingNotes() == 0;
}

int SoundingNotes::getNumSoundingNotes() const noexcept
{
    int total = 0;

    for (auto n : notesOnChannel)
        total += n;

    return total;
}

int SoundingNotes::getReleaseBytes() const noexcept
{
    // A buffer record is the position (4 bytes), the size (2) and 3 bytes of message.
    int pedals = 0;

    for (int channel = 0; channel < 16; ++channel)
        pedals += isSustainHeld (channel) ? 1 : 0;

    return (getNumSoundingNotes() + pedals) * 9;
}

int SoundingNotes::releaseInto (juce::MidiBuffer& buffer, int samplePosition) noexcept
{
    int added = 0;

    for (int channel = 0; channel < 16; ++channel)
    {
        if (notesOnChannel[(size_t) channel] != 0)
        {
            for (int note = 0; note < 128; ++note)
            {
                auto& count = counts[(size_t) (channel * 128 + note)];
                const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };

                for (; count > 0; --count, ++added)
                    buffer.addEvent (noteOff, 3, samplePosition);
            }

            notesOnChannel[(size_t) channel] = 0;
        }

        if (isSustainHeld (channel))
        {
            const juce::uint8 pedalUp[] = { (juce::uint8) (0xb0 | channel), 64, 0 };
            buffer.addEvent (pedalUp, 3, samplePosition);
            ++added;
        }
    }

    sustainHeld = 0;
    return added;
}

void SoundingNotes::forget() noexcept
{
    counts.fill (0);
    notesOnChannel.fill (0);
    sustainHeld = 0;
}

} // namespace quarniva
