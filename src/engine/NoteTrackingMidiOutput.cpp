#include "engine/NoteTrackingMidiOutput.h"

namespace quarniva
{

NoteTrackingMidiOutput::NoteTrackingMidiOutput (MidiDeviceSystem::Output& targetToUse)
    : target (targetToUse)
{
    for (auto& count : counts)
        count.store (0, std::memory_order_relaxed);
}

NoteTrackingMidiOutput::NoteTrackingMidiOutput (std::unique_ptr<MidiDeviceSystem::Output> targetToOwn)
    : ownedTarget (std::move (targetToOwn)),
      target (*ownedTarget)
{
    for (auto& count : counts)
        count.store (0, std::memory_order_relaxed);
}

void NoteTrackingMidiOutput::startBackgroundThread()
{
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
    trackAll (buffer);
    target.sendBlockOfMessagesNow (buffer);
}

void NoteTrackingMidiOutput::sendBlockOfMessages (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing)
{
    trackAll (buffer);
    target.sendBlockOfMessages (buffer, timing);
}

void NoteTrackingMidiOutput::trackAll (const juce::MidiBuffer& buffer) noexcept
{
    // Only short messages touch notes; making a MidiMessage of a long SysEx would allocate.
    for (const auto metadata : buffer)
        if (metadata.numBytes <= 3)
            track (metadata.getMessage());
}

void NoteTrackingMidiOutput::track (const juce::MidiMessage& message) noexcept
{
    const auto channelIndex = message.getChannel() - 1;

    if (channelIndex < 0)
        return;

    if (message.isNoteOn())
    {
        auto& count = countOf (channelIndex, message.getNoteNumber());
        const auto value = count.load (std::memory_order_relaxed);

        if (value < 255)
            count.store ((juce::uint8) (value + 1), std::memory_order_relaxed);
    }
    else if (message.isNoteOff()) // includes a note-on with velocity 0
    {
        auto& count = countOf (channelIndex, message.getNoteNumber());
        const auto value = count.load (std::memory_order_relaxed);

        if (value > 0)
            count.store ((juce::uint8) (value - 1), std::memory_order_relaxed);
    }
    else if (message.isAllNotesOff() || message.isAllSoundOff())
    {
        for (int note = 0; note < 128; ++note)
            countOf (channelIndex, note).store (0, std::memory_order_relaxed);
    }
}

int NoteTrackingMidiOutput::getNumSoundingNotes() const noexcept
{
    int total = 0;

    for (const auto& count : counts)
        total += count.load (std::memory_order_relaxed);

    return total;
}

int NoteTrackingMidiOutput::addNoteOffsForSoundingNotes (juce::MidiBuffer& noteOffs)
{
    int added = 0;

    for (int channelIndex = 0; channelIndex < 16; ++channelIndex)
    {
        for (int note = 0; note < 128; ++note)
        {
            const auto count = countOf (channelIndex, note).exchange (0, std::memory_order_relaxed);

            for (int i = 0; i < count; ++i, ++added)
                noteOffs.addEvent (juce::MidiMessage::noteOff (channelIndex + 1, note, (juce::uint8) 0), 0);
        }
    }

    return added;
}

int NoteTrackingMidiOutput::sendNoteOffsForSoundingNotes()
{
    juce::MidiBuffer noteOffs;
    const auto sent = addNoteOffsForSoundingNotes (noteOffs);

    if (sent > 0)
        target.sendBlockOfMessagesNow (noteOffs);

    return sent;
}

int NoteTrackingMidiOutput::sendPanic()
{
    juce::MidiBuffer messages;
    auto sent = addNoteOffsForSoundingNotes (messages);

    for (int channel = 1; channel <= 16; ++channel, sent += 2)
    {
        messages.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
        messages.addEvent (juce::MidiMessage::controllerEvent (channel, 121, 0), 0);
    }

    target.sendBlockOfMessagesNow (messages);
    return sent;
}

} // namespace quarniva
