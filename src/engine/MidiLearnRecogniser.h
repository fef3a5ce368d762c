#pragma once

#include "engine/MidiMapping.h"

#include <optional>

namespace quarniva
{

/**
    Decides, from the messages that arrive while a control waits to learn, which source
    the user moved: a controller (with its LSB partner, when both arrive within a moment,
    a 14-bit pair), a parameter number (NRPN or RPN, complete when its data entry,
    increment or decrement comes), a note, pitch bend, channel pressure or a program change.

    A controller that may have an LSB partner (0..31) waits up to settleMs for it; every
    other source is known as soon as it is complete. The result carries the channel the
    message came on.

    Threads: one thread at a time (the message thread in the program).
*/
class MidiLearnRecogniser
{
public:
    struct Source
    {
        MidiMapping::NodeID sourceNode = 0;
        int channel = 0; // 1..16
        MidiMapping::Kind kind = MidiMapping::Kind::controller;
        int number = 0;
        bool fourteenBit = false;

        /** Copies the source into a mapping, keeping its target and value settings. */
        void applyTo (MidiMapping&) const;
    };

    static constexpr double settleMs = 150.0;

    void reset();

    void feed (MidiMapping::NodeID sourceNode, const juce::MidiMessage&, double timeMs);

    /** The recognised source, once; nothing while still undecided. */
    std::optional<Source> poll (double timeMs);

private:
    struct Selection
    {
        MidiMapping::NodeID node = 0;
        int channel = 0;
        int nrpnMsb = -1, nrpnLsb = -1, rpnMsb = -1, rpnLsb = -1;
        bool rpnSelected = false;
    };

    std::optional<Source> ready, pendingController;
    double pendingSinceMs = 0.0;
    Selection selection;
};

} // namespace quarniva
