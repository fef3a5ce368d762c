/*
 * Forwards every block to the target and then reads each message with NoteEffect, keeping a
 * one-byte count per channel and note and a held flag per channel's sustain pedal, all in relaxed
 * atomics. The release paths read these tables and zero them in the same step with exchange, then
 * build note-offs channel by channel and note by note, followed by controller 64 releases.
 * takeSoundingNotes and sendReleases split that work into a lock-free copy and a later send,
 * queued after the target's handed-over count. sendPanic adds All Notes Off and Reset All
 * Controllers on every channel in place of pedal releases.
 */
#include "engine/NoteTrackingMidiOutput.h"

#include "engine/NoteEffect.h"

namespace quarniva
{

NoteTrackingMidiOutput::NoteTrackingMidiOutput (MidiDeviceSystem::Output& targetToUse)
    : target (targetToUse)
{
    for (auto& count : counts)
        count.store (0, std::memory_order_relaxed);

    forgetPedals();
}

// target is bound to *ownedTarget after the move, which works because ownedTarget is declared
// before target, so it is initialised first.
NoteTrackingMidiOutput::NoteTrackingMidiOutput (std::unique_ptr<MidiDeviceSystem::Output> targetToOwn)
    : ownedTarget (std::move (targetToOwn)),
      target (*ownedTarget)
{
    for (auto& count : counts)
        count.store (0, std::memory_order_relaxed);

    forgetPedals();
}

void NoteTrackingMidiOutput::startBackgroundThread()
{
    // A borrowed target has no ownedTarget, so its sending thread is left to whoever opened it.
    if (ownedTarget != nullptr)
        ownedTarget->startBackgroundThread();
}

void NoteTrackingMidiOutput::stopBackgroundThread()
{
    if (ownedTarget != nullptr)
        ownedTarget->stopBackgroundThread();
}

void NoteTrackingMidiOutput::sendBlockOfMessagesNow (const juce::MidiBuffer& buffer)
{
    // Counted after the target has it: a panic in between then finds too much, not too little.
    target.sendBlockOfMessagesNow (buffer);
    trackAll (buffer);
}

void NoteTrackingMidiOutput::sendBlockOfMessages (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing)
{
    target.sendBlockOfMessages (buffer, timing);
    trackAll (buffer);
}

void NoteTrackingMidiOutput::trackAll (const juce::MidiBuffer& buffer) noexcept
{
    for (const auto metadata : buffer)
        track (metadata.data, metadata.numBytes);
}

void NoteTrackingMidiOutput::track (const juce::uint8* data, int numBytes) noexcept
{
    // Every message sent to every device passes here: read the bytes, make no MidiMessage.
    const auto effect = NoteEffect::of (data, numBytes);

    switch (effect.kind)
    {
        case NoteEffect::noteStarts:
        {
            auto& count = countOf (effect.channel, effect.note);
            const auto sounding = count.load (std::memory_order_relaxed);

            // The count saturates at 255 instead of wrapping: at 255, a further start leaves 255
            // rather than 0.
            if (sounding < 255)
                count.store ((juce::uint8) (sounding + 1), std::memory_order_relaxed);

            break;
        }

        case NoteEffect::noteEnds:
        {
            auto& count = countOf (effect.channel, effect.note);
            const auto sounding = count.load (std::memory_order_relaxed);

            // A note-off for a note never counted, for example one that started before this output
            // saw it, leaves 0 rather than wrapping to 255.
            if (sounding > 0)
                count.store ((juce::uint8) (sounding - 1), std::memory_order_relaxed);

            break;
        }

        case NoteEffect::pedalDown:
        case NoteEffect::pedalUp:
            // One store covers both kinds: true for a pedal of 64 or more, false for a lower value
            // or for Reset All Controllers.
            sustainHeld[(size_t) effect.channel].store (effect.kind == NoteEffect::pedalDown, std::memory_order_relaxed);
            break;

        case NoteEffect::channelNotesEnd:
            // Only the 128 note counts of that channel are cleared; sustainHeld is not touched
            // here.
            for (int note = 0; note < 128; ++note)
                countOf (effect.channel, note).store (0, std::memory_order_relaxed);
            break;

        case NoteEffect::none:
            break;
    }
}

int NoteTrackingMidiOutput::getNumSoundingNotes() const noexcept
{
    int total = 0;

    for (const auto& count : counts)
        total += count.load (std::memory_order_relaxed);

    return total;
}

bool NoteTrackingMidiOutput::isSustainHeld (int channelIndex) const noexcept
{
    return juce::isPositiveAndBelow (channelIndex, 16)
        && sustainHeld[(size_t) channelIndex].load (std::memory_order_relaxed);
}

int NoteTrackingMidiOutput::addNoteOffsForSoundingNotes (juce::MidiBuffer& noteOffs)
{
    int added = 0;

    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
    {
        for (int note = 0; note < 128; ++note)
        {
            // exchange reads and zeroes in one step, so a start counted by the audio thread just
            // after it stays for the next release. A count of 2 on channel index 0, note 60, adds
            // two noteOff (1, 60, 0) at sample 0; JUCE channels are numbered from 1.
            const auto count = countOf (channelIndex, note).exchange (0, std::memory_order_relaxed);

            for (int i = 0; i < count; ++i, ++added)
                noteOffs.addEvent (juce::MidiMessage::noteOff (channelIndex + 1, note, (juce::uint8) 0), 0);
        }
    }

    return added;
}

int NoteTrackingMidiOutput::addPedalReleases (juce::MidiBuffer& releases)
{
    int added = 0;

    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
    {
        // The flag is cleared as it is read, so a second call sends no release for the same pedal.
        if (sustainHeld[(size_t) channelIndex].exchange (false, std::memory_order_relaxed))
        {
            releases.addEvent (juce::MidiMessage::controllerEvent (channelIndex + 1, 64, 0), 0);
            ++added;
        }
    }

    return added;
}

void NoteTrackingMidiOutput::forgetPedals() noexcept
{
    for (auto& held : sustainHeld)
        held.store (false, std::memory_order_relaxed);
}

int NoteTrackingMidiOutput::sendNoteOffsForSoundingNotes()
{
    // Note-offs first: under a pedal they only mark the notes released, and the pedal
    // release that follows then ends them.
    juce::MidiBuffer releases;
    auto sent = addNoteOffsForSoundingNotes (releases);
    sent += addPedalReleases (releases);

    // The block goes to target directly, not through this output's own send, so the releases are
    // not counted again. An empty buffer is never sent.
    if (sent > 0)
        target.sendBlockOfMessagesNow (releases);

    return sent;
}

void NoteTrackingMidiOutput::takeSoundingNotes (SoundingSnapshot& snapshot) noexcept
{
    // The handed-over count is read before the counts are taken, and sendReleases queues the
    // releases behind it.
    snapshot.handedOver = target.getHandedOverCount();

    for (size_t i = 0; i < counts.size(); ++i)
        snapshot.counts[i] = counts[i].exchange (0, std::memory_order_relaxed);

    for (size_t i = 0; i < sustainHeld.size(); ++i)
        snapshot.pedals[i] = sustainHeld[i].exchange (false, std::memory_order_relaxed);
}

int NoteTrackingMidiOutput::sendReleases (const SoundingSnapshot& snapshot)
{
    // Note-offs first, then pedals, as sendNoteOffsForSoundingNotes orders them.
    juce::MidiBuffer releases;
    int sent = 0;

    // The flat index is channelIndex * 128 + note, the same layout as countOf: channel index 2,
    // note 60 is entry 316.
    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
        for (int note = 0; note < 128; ++note)
            for (int i = 0; i < snapshot.counts[(size_t) (channelIndex * 128 + note)]; ++i, ++sent)
                releases.addEvent (juce::MidiMessage::noteOff (channelIndex + 1, note, (juce::uint8) 0), 0);

    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
    {
        if (snapshot.pedals[(size_t) channelIndex])
        {
            releases.addEvent (juce::MidiMessage::controllerEvent (channelIndex + 1, 64, 0), 0);
            ++sent;
        }
    }

    if (sent > 0)
        target.sendBlockOfMessagesAfter (releases, snapshot.handedOver);

    return sent;
}

int NoteTrackingMidiOutput::sendPanic()
{
    juce::MidiBuffer messages;
    // sent ends as the note-offs plus 32, two per channel: three sounding notes give 35.
    auto sent = addNoteOffsForSoundingNotes (messages);

    // Reset All Controllers below lifts every pedal at the device.
    forgetPedals();

    for (int channel = 1; channel <= 16; ++channel, sent += 2)
    {
        messages.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
        messages.addEvent (juce::MidiMessage::controllerEvent (channel, 121, 0), 0);
    }

    // The block always holds at least the 32 channel messages, so no empty check is needed here.
    target.sendBlockOfMessagesNow (messages);
    return sent;
}

} // namespace quarniva
