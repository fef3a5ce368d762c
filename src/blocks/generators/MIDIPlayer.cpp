#include "blocks/generators/MIDIPlayer.h"
#include "engine/MidiBufferOps.h"
#include "blocks/generators/MIDIPlayerEditor.h"

#include <cmath>

namespace quarniva
{

namespace
{
    const juce::String midiFileAttribute ("MIDIFile");
}

MIDIPlayer::MIDIPlayer (const BlockType& type)
    : InternalPlugin (type)
{
}

void MIDIPlayer::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    InternalPlugin::prepareToPlay (sampleRate, maximumBlockSize);
    lastWindowEnd = -1.0;
}

void MIDIPlayer::reset()
{
    playing = false;
    requestedPosition = 0.0;
}

void MIDIPlayer::play()
{
    requestedPosition = 0.0;
    playing = true;
}

void MIDIPlayer::pause()  { playing = false; }
void MIDIPlayer::resume() { playing = true; }

void MIDIPlayer::seek (double seconds)
{
    requestedPosition = juce::jlimit (0.0, getLength(), seconds);
}

void MIDIPlayer::selectTrack (int track)
{
    if (track < 0 || track > trackCount)
        return;

    selectedTrack = track;
    notesOffPending = true;
}

double MIDIPlayer::getLength() const noexcept
{
    if (auto* installed = loaded.getInstalled(); installed != nullptr && installed->file != nullptr)
        return installed->file->length;

    return 0.0;
}

juce::String MIDIPlayer::formatTime (double seconds)
{
    const auto totalMs = (juce::int64) std::floor (juce::jmax (0.0, seconds) * 1000.0 + 0.5);
    const auto minutes = (int) ((totalMs / 60000) % 60);
    const auto secs = (int) ((totalMs / 1000) % 60);
    const auto ms = (int) (totalMs % 1000);

    return juce::String::formatted ("%02d:%02d:%03d", minutes, secs, ms);
}

//==============================================================================
juce::Result MIDIPlayer::loadMIDIFile (const juce::File& file)
{
    filePath = file.getFullPathName();
    auto outcome = MidiFileLoader::load (file);

    std::unique_ptr<LoadedFile> next;
    auto numTracks = 0;

    if (outcome.file != nullptr)
    {
        numTracks = (int) outcome.file->tracks.size();
        next = std::make_unique<LoadedFile>();
        next->file = std::move (outcome.file);
        next->serial = nextSerial++;
        next->nextEvent.assign ((size_t) numTracks, 0);
    }

    // The choice of track goes to "all" before the new file arrives, so no buffer plays
    // a track number of the old file against the new one.
    selectedTrack = 0;
    trackCount = 0;
    loaded.install (std::move (next));
    trackCount = numTracks;
    notesOffPending = false;
    loadError = outcome.result.wasOk() ? juce::String() : outcome.result.getErrorMessage();
    loadWarnings = outcome.warnings;
    reset();

    return outcome.result;
}

//==============================================================================
void MIDIPlayer::applyControlEvents (const juce::MidiBuffer& control) noexcept
{
    for (const auto metadata : control)
    {
        if (metadata.numBytes != 1)
            continue;

        switch (metadata.data[0])
        {
            case 0xfa: position = 0.0; playing = true; break;
            case 0xfc: playing = false; break;
            case 0xfb: playing = true; break;
            case 0xff: playing = false; position = 0.0; break;
            default: break;
        }
    }
}

bool MIDIPlayer::hasRoomFor (const juce::MidiBuffer& out, int numBytes) const noexcept
{
    return MidiBufferOps::hasRoomFor (out, numBytes);
}

void MIDIPlayer::addEvent (const juce::MidiMessage& message, juce::MidiBuffer& out, int samplePosition) noexcept
{
    out.addEvent (message.getRawData(), message.getRawDataSize(), samplePosition);
    soundingNotes.track (message.getRawData(), message.getRawDataSize());
    notesMaySound = true;
}

bool MIDIPlayer::endSoundingNotes (juce::MidiBuffer& out, int samplePosition) noexcept
{
    // Explicit note-offs (and pedal releases): not every instrument obeys All Notes Off.
    // What does not fit the output's room stays in the table and goes next time.
    const auto room = MidiBufferOps::roomOf (out);
    const auto used = (size_t) out.data.size();
    const auto fitting = (int) ((room > used ? room - used : 0) / (size_t) SoundingNotes::bytesPerReleasedMessage);

    return soundingNotes.releaseInto (out, samplePosition, fitting);
}

void MIDIPlayer::sendAllNotesOff (juce::MidiBuffer& out) noexcept
{
    releasePending = true;

    if (! endSoundingNotes (out, 0))
        return;

    // The 48 controller messages below, 9 bytes each in the buffer, go together.
    if (! hasRoomFor (out, 48 * 9 - 6))
        return;

    for (int channel = 0; channel < 16; ++channel)
    {
        for (const auto controller : { 123, 120, 121 })
        {
            const juce::uint8 bytes[] { (juce::uint8) (0xb0 | channel), (juce::uint8) controller, 0 };
            out.addEvent (bytes, 3, 0);
        }
    }

    notesMaySound = false;
    releasePending = false;
}

void MIDIPlayer::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();
    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);

    auto& out = *midi[0];

    const auto requested = requestedPosition.exchange (-1.0);
    if (requested >= 0.0)
        position = requested;

    applyControlEvents (*inBuffers[0]);

    if (releasePending)
        sendAllNotesOff (out);

    LiveObject<LoadedFile>::Reader reader (loaded);
    const auto* current = reader.get();
    const auto serial = current != nullptr ? current->serial : 0;

    // Another file (or none): what the old one left sounding ends now.
    if (serial != serialPlayed)
    {
        if (notesMaySound)
            sendAllNotesOff (out);

        serialPlayed = serial;
        lastWindowEnd = -1.0;
        windowCarried = false;
    }

    if (! playing || current == nullptr || current->file->tracks.empty() || numSamples <= 0 || getSampleRate() <= 0.0)
    {
        if (notesMaySound)
            sendAllNotesOff (out);
    }
    else
    {
        playWindow (*current, out, numSamples);
    }

    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

void MIDIPlayer::playWindow (const LoadedFile& current, juce::MidiBuffer& out, int numSamples) noexcept
{
    const auto& file = *current.file;
    const auto rate = getSampleRate();
    const auto filePerReal = speed.load();
    auto start = position.load();
    const auto span = numSamples * filePerReal / rate; // file time this buffer covers

    if (lastWindowEnd > 0.0 && std::abs (lastWindowEnd - start) > 1.0 / rate)
    {
        // A jump: whatever was carried belongs to where playback was.
        sendAllNotesOff (out);
        windowCarried = false;
    }

    if (notesOffPending.exchange (false))
        sendAllNotesOff (out);

    const auto numTracks = (int) file.tracks.size();
    auto chosen = selectedTrack.load();
    if (chosen < 0 || chosen > numTracks)
        chosen = 0;

    const auto first = chosen == 0 ? 0 : chosen - 1;
    const auto last = chosen == 0 ? numTracks : chosen;
    auto carried = windowCarried && (int) current.nextEvent.size() == numTracks;
    windowCarried = false;

    // A looping file shorter than the buffer ends and starts again within it, maybe
    // several times: each pass plays from where the last one stopped.
    auto played = 0.0; // file time of this buffer already played

    for (int pass = 0;; ++pass)
    {
        const auto end = start + (span - played);
        const auto reachesEnd = end >= file.length;
        const auto offset = played * rate / filePerReal; // samples before this pass

        for (int t = first; t < last; ++t)
        {
            const auto& track = file.tracks[(size_t) t];

            if (chosen != 0 && notesMaySound && start >= track.endTime)
            {
                sendAllNotesOff (out);
                continue;
            }

            auto i = carried ? current.nextEvent[(size_t) t] : track.firstIndexAtOrAfter (start);

            for (; i < track.events.getNumEvents(); ++i)
            {
                const auto& message = track.events.getEventPointer (i)->message;
                const auto time = message.getTimeStamp();

                // A pass that reaches the end plays what lies at the very end too.
                if (reachesEnd ? time > file.length : time >= end)
                    break;

                if (! hasRoomFor (out, message.getRawDataSize()))
                {
                    windowCarried = true;
                    break;
                }

                // Rounding may land on the buffer's length, which belongs to the next
                // buffer and would be dropped: keep the event in this one. A carried
                // event is late: it goes at the start.
                const auto sample = juce::jlimit (0, numSamples - 1,
                                                  juce::roundToInt (offset + (time - start) * rate / filePerReal));
                addEvent (message, out, sample);
            }

            if ((size_t) t < current.nextEvent.size())
                current.nextEvent[(size_t) t] = i;
        }

        carried = false;

        if (! reachesEnd)
        {
            position = end;
            lastWindowEnd = end;
            return;
        }

        // What did not fit of the file's last stretch is left: playback starts over or
        // stops, and the jump releases what sounds.
        windowCarried = false;

        if (! loop || file.length <= 0.0)
        {
            position = file.length;
            lastWindowEnd = end;
            playing = false;
            return;
        }

        // A file at least a buffer long starts again with the next buffer, which sees
        // the jump back and ends what sounds.
        if (file.length >= span)
        {
            position = 0.0;
            lastWindowEnd = end;
            return;
        }

        // A shorter one goes round within the buffer. Its seam ends what the pass left
        // sounding, but sends no controller resets: that would reset the instrument
        // many times a second.
        played += file.length - start;
        const auto seam = juce::jlimit (0, numSamples - 1, juce::roundToInt (played * rate / filePerReal));
        endSoundingNotes (out, seam);
        start = 0.0;

        // Out of buffer, or so many seams that the buffer's room is at stake: go on
        // from the start in the next buffer (no jump: it continues from 0).
        if (played >= span || pass + 1 >= maxLoopPassesPerBuffer)
        {
            position = 0.0;
            lastWindowEnd = 0.0;
            return;
        }
    }
}

//==============================================================================
void MIDIPlayer::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml ("CUSTOMPLUGINSETTINGS" + getName().removeCharacters (" "));
    xml.setAttribute (midiFileAttribute, filePath);
    copyXmlToBinary (xml, destData);
}

void MIDIPlayer::setStateInformation (const void* data, int sizeInBytes)
{
    InternalPlugin::setStateInformation (data, sizeInBytes);

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        if (xml->getTagName().equalsIgnoreCase ("CUSTOMPLUGINSETTINGS" + getName().removeCharacters (" ")))
        {
            const auto path = xml->getStringAttribute (midiFileAttribute);

            if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
                loadMIDIFile (juce::File (path));
        }
    }
}

juce::AudioProcessorEditor* MIDIPlayer::createEditor()
{
    return new MIDIPlayerEditor (*this);
}

} // namespace quarniva
