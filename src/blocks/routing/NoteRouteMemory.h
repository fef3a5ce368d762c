#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace quarniva
{

/**
    Where each sounding note and each held sustain pedal went, so that its ending follows
    the same way whatever the block's settings became in between: a filter passes or
    drops a note-off or a pedal release as it did the note-on or the press, a remapper
    sends it to the channel the note-on or the press went to.

    A route is a set of the block's outputs, one bit each (a filter's pass bit, a
    remapper's target channel, a zone), so that a reset can reach two routes at once.

    Notes, per input channel and note: every route the note-ons still waiting for their
    note-off took, oldest first, with how many took each. A note struck twice under two
    settings (or from two keyboards merged above the block) sounds in two places; each
    note-off ends one of them, the oldest first, so both end. Up to routesPerNote
    different routes are kept apart; past that the newest ones share one slot, whose
    note-offs then go to all of their routes (a spare note-off at worst, never a hanging
    note).

    Sustain pedal (controller 64), per input channel: a press (value 64 or more) takes
    the route chosen now and is remembered. While it is held, every pedal message (a
    half-pedal's stream of values as well as a second press) goes that same way, and the
    release (below 64) goes there once and forgets it; so a pedal goes up wherever it
    went down. A release with no remembered press takes the route chosen now. Reset All
    Controllers (controller 121) goes to the route chosen now and also to the held
    pedal's, then forgets the press: nothing stays down.

    Fixed size, no allocation. Audio thread only (the block's processBlock).
*/
class NoteRouteMemory
{
public:
    /** A note-on (channel 0 to 15) took this route. */
    void noteOn (int channel, int note, juce::uint16 route) noexcept
    {
        auto& entry = entryFor (channel, note);

        if (entry.used > 0 && entry.slots[(size_t) entry.used - 1].route == route)
        {
            auto& last = entry.slots[(size_t) entry.used - 1];
            last.count = (juce::uint8) (last.count + (last.count < 255 ? 1 : 0));
            return;
        }

        if (entry.used < routesPerNote)
        {
            entry.slots[(size_t) entry.used++] = { route, 1 };
            return;
        }

        // No slot left: the newest share the last one, and its note-offs reach them all.
        auto& last = entry.slots[(size_t) routesPerNote - 1];
        last.route = (juce::uint16) (last.route | route);
        last.count = (juce::uint8) (last.count + (last.count < 255 ? 1 : 0));
    }

    /** For a note-off: sets route to the one the oldest waiting note-on took and forgets
        that note-on. False when no note-on is remembered (the caller routes by its
        settings). */
    bool takeNoteOff (int channel, int note, juce::uint16& route) noexcept
    {
        auto& entry = entryFor (channel, note);

        if (entry.used == 0)
            return false;

        auto& oldest = entry.slots[0];
        route = oldest.route;

        if (--oldest.count == 0)
        {
            for (int i = 1; i < entry.used; ++i)
                entry.slots[(size_t) i - 1] = entry.slots[(size_t) i];

            entry.slots[(size_t) --entry.used] = {};
        }

        return true;
    }

    /** Different routes one note keeps apart. */
    static constexpr int routesPerNote = 4;

    void forget() noexcept
    {
        entries.fill ({});
        pedals.fill ({});
    }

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

    /** A control change of this controller number. */
    static bool isController (const juce::MidiMessageMetadata& meta, int controllerNumber) noexcept
    {
        return meta.numBytes >= 3 && (meta.data[0] & 0xf0) == 0xb0 && meta.data[1] == controllerNumber;
    }

    static constexpr int sustainPedal = 64;
    static constexpr int resetAllControllers = 121;

    /** The route of a channel message (status 0x80 to 0xEF), a set of outputs: a note-on's
        is remembered as chosen; a note-off takes its note-on's, or the one chosen now
        when none is remembered; sustain pedal and Reset All Controllers as described
        above. Anything else gets the one chosen now. */
    template <typename ChooseRoute>
    juce::uint16 route (const juce::MidiMessageMetadata& meta, ChooseRoute&& choose) noexcept
    {
        const auto channel = meta.data[0] & 0x0f;

        if (isController (meta, sustainPedal))
            return routePedal (channel, meta.data[2] >= 64, choose);

        if (isController (meta, resetAllControllers))
        {
            auto chosen = (juce::uint16) choose();
            auto& pedal = pedals[(size_t) channel];

            if (pedal.held)
                chosen = (juce::uint16) (chosen | pedal.route);

            pedal = {};
            return chosen;
        }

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
    template <typename ChooseRoute>
    juce::uint16 routePedal (int channel, bool pressed, ChooseRoute& choose) noexcept
    {
        auto& pedal = pedals[(size_t) channel];

        if (pedal.held)
        {
            // A held pedal keeps its way until it is released; taking a new way on a
            // second press would leave it down where it went first.
            pedal.held = pressed;
            return pedal.route;
        }

        const auto chosen = (juce::uint16) choose();

        if (pressed)
            pedal = { chosen, true };

        return chosen;
    }

    struct Slot
    {
        juce::uint16 route = 0;
        juce::uint8 count = 0; // note-ons that took this route, waiting; above 0 in use
    };

    struct Entry
    {
        std::array<Slot, (size_t) routesPerNote> slots {};
        juce::uint8 used = 0; // slots in use, oldest first
    };

    Entry& entryFor (int channel, int note) noexcept { return entries[(size_t) ((channel & 0x0f) * 128 + (note & 0x7f))]; }

    struct Pedal
    {
        juce::uint16 route = 0;
        bool held = false;
    };

    std::array<Entry, 16 * 128> entries {};
    std::array<Pedal, 16> pedals {};
};

} // namespace quarniva
