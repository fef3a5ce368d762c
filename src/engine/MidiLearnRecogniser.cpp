/*
 * Works out the one MIDI source a user moved while a control is learning, from messages fed in
 * arrival order and a result collected by polling. feed() keeps the parameter-number selection of
 * one input node and channel, and marks a source ready as soon as it is complete. A controller
 * numbered below 32 is held as pending until its LSB partner arrives or settleMs passes. poll()
 * promotes a settled pending controller, hands each result out once and clears the selection.
 */
#include "engine/MidiLearnRecogniser.h"

namespace quarniva
{

using Kind = MidiMapping::Kind;

void MidiLearnRecogniser::Source::applyTo (MidiMapping& m) const
{
    m.sourceNode = sourceNode;
    m.channel = channel;
    m.kind = kind;
    m.number = number;
    m.fourteenBit = fourteenBit;

    if (! m.canBeRelative())
        m.encoding = MidiMapping::Encoding::absolute;
}

void MidiLearnRecogniser::reset()
{
    ready.reset();
    pendingController.reset();
    selection = {};
}

void MidiLearnRecogniser::feed (MidiMapping::NodeID node, const juce::MidiMessage& message, double timeMs)
{
    // A decided source is kept until poll() takes it, so later movements cannot replace it.
    if (ready.has_value())
        return;

    const int channel = message.getChannel();

    if (channel < 1)
        return;

    auto make = [&] (Kind kind, int number, bool fourteenBit = false)
    {
        return Source { node, channel, kind, number, fourteenBit };
    };

    if (message.isController())
    {
        const int cc = message.getControllerNumber(), value = message.getControllerValue();

        // The selection belongs to one node and channel: a controller from elsewhere starts it
        // afresh, so halves from two inputs never combine.
        if (selection.node != node || selection.channel != channel)
        {
            selection = {};
            selection.node = node;
            selection.channel = channel;
        }

        auto& s = selection;

        switch (cc)
        {
            case 99: s.nrpnMsb = value; s.rpnSelected = false; return;
            case 98: s.nrpnLsb = value; s.rpnSelected = false; return;
            case 101: s.rpnMsb = value; s.rpnSelected = true; return;
            case 100: s.rpnLsb = value; s.rpnSelected = true; return;
            case 6:
            case 38:
            case 96: // data increment
            case 97: // data decrement
            {
                const int msb = s.rpnSelected ? s.rpnMsb : s.nrpnMsb;
                const int lsb = s.rpnSelected ? s.rpnLsb : s.nrpnLsb;

                // Both halves of the selected number must have arrived, otherwise the data message
                // is read below as an ordinary controller. Example: CC 99 = 8, CC 98 = 1, then CC
                // 6 gives NRPN 1025.
                if (msb >= 0 && lsb >= 0)
                {
                    ready = make (s.rpnSelected ? Kind::rpn : Kind::nrpn, (msb << 7) | lsb);
                    pendingController.reset();
                    return;
                }
                break;
            }
            default:
                break;
        }

        // The LSB of the pending MSB: CC 1 followed by CC 33 on the same node and channel becomes
        // controller 1 as a 14-bit pair.
        if (cc >= 32 && cc < 64 && pendingController.has_value() && pendingController->sourceNode == node
            && pendingController->channel == channel && pendingController->number == cc - 32)
        {
            ready = make (Kind::controller, cc - 32, true);
            pendingController.reset();
            return;
        }

        // A possible MSB waits for its partner; a newer one replaces an older pending controller
        // and restarts the wait.
        if (cc < 32)
        {
            pendingController = make (Kind::controller, cc);
            pendingSinceMs = timeMs;
            return;
        }

        ready = make (Kind::controller, cc);
        pendingController.reset();
        return;
    }

    std::optional<Source> found;

    if (message.isNoteOn())
        found = make (Kind::note, message.getNoteNumber());
    else if (message.isPitchWheel())
        found = make (Kind::pitchBend, 0);
    else if (message.isChannelPressure())
        found = make (Kind::channelPressure, 0);
    else if (message.isProgramChange())
        found = make (Kind::programChange, 0);

    if (found.has_value())
    {
        // A controller waiting for its partner was moved first: it wins.
        ready = pendingController.has_value() ? pendingController : found;
        pendingController.reset();
    }
}

std::optional<MidiLearnRecogniser::Source> MidiLearnRecogniser::poll (double timeMs)
{
    // A pending controller fed at 1000 ms with no partner is returned by a poll at 1150 ms or
    // later.
    if (! ready.has_value() && pendingController.has_value() && timeMs - pendingSinceMs >= settleMs)
    {
        ready = pendingController;
        pendingController.reset();
    }

    auto result = ready;
    ready.reset();

    if (result.has_value())
        selection = {};

    return result;
}

} // namespace quarniva
