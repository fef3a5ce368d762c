#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarniva
{

/**
    Where each sounding note went, so that its note-off follows the same way whatever
    the block's settings became in between: a filter passes or drops a note-off as it did
    its note-on, a remapper sends it to the channel the note-on went to.

    Per input channel and note: the route the last note-on took (a number the block
    chooses: pass/drop, a channel, a set of zones) and how many note-ons still wait for
    their note-off. A note struck twice and released twice follows the later route both
    times.

    Fixed size, no allocation. Audio thread only (the block's processBlock).
*/
class NoteRouteMemory
{
public:
    /** A note-on (channel 0 to 15) took this route. */
    void noteOn (int channel, int note, juce::uint16 route) noexcept
    {
        auto& entry = entryFor (channel, note);
        entry.route = route;

        if (entry.count < 255)
            ++entry.count;
    }

    /** For a note-off: sets route to the one its note-on took and forgets that note-on.
        False when no note-on is remembered (the caller routes by its settings). */
    bool takeNoteOff (int channel, int note, juce::uint16& route) noexcept
    {
        auto& entry = entryFor (channel, note);

        if (entry.count == 0)
            return false;

        --entry.count;
        route = entry.route;
        return true;
    }

    void forget() noexcept { entries.fill ({}); }

    /** A note-on with a velocity above 0. */
    static bool isNoteOn (const juce::MidiMessageMetadata& meta) noexcept
    {
        return meta.numBytes >= 3 && (meta.data[0] & 0xf0) == 0x90 && meta.data[2] != 0;
    }

    /** A note-off, or a note-on of velocity 0. */
    static bool isNoteOff (const juce::MidiMessageMetadata& meta) noexcept
    {
        const auto type = meta.data[0] & 0xf0;
        return meta.numBytes >= 2 && (type == 0x80 || (type == 0x90 && (meta.numBytes < 3 || meta.data[2] == 0)));
    }

    /** The route of a note message: a note-on's is remembered as chosen; a note-off
        takes its note-on's, or the one chosen now when none is remembered. Anything
        else gets the one chosen now. */
    template <typename ChooseRoute>
    juce::uint16 route (const juce::MidiMessageMetadata& meta, ChooseRoute&& choose) noexcept
    {
        const auto channel = meta.data[0] & 0x0f;

        if (isNoteOn (meta))
        {
            const auto chosen = (juce::uint16) choose();
            noteOn (channel, meta.data[1] & 0x7f, chosen);
            return chosen;
        }

        juce::uint16 remembered = 0;

        if (isNoteOff (meta) && takeNoteOff (channel, meta.data[1] & 0x7f, remembered))
            return remembered;

        return (juce::uint16) choose();
    }

private:
    struct Entry
    {
        juce::uint16 route = 0;
        juce::uint8 count = 0;
    };

    Entry& entryFor (int channel, int note) noexcept { return entries[(size_t) ((channel & 0x0f) * 128 + (note & 0x7f))]; }

    std::array<Entry, 16 * 128> entries {};
};

} // namespace quarniva
