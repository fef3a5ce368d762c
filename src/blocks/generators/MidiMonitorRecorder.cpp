/*
 * Saves the monitor's recording as a standard MIDI file and its display as a text file. Both go
 * through writeReplacing, which writes into a temporary file beside the target and moves it over
 * the target only after the content was written and flushed without error. add keeps every
 * non-empty message with its tick, and getTargets turns the name the user chose into the one or
 * two files to write.
 */
#include "blocks/generators/MidiMonitorRecorder.h"
#include "blocks/generators/StandardMidiFile.h"

namespace quarniva
{

namespace
{
    // The failure text is built once and returned from every step that can fail, so each error
    // names the target's full path.
    juce::Result writeReplacing (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
    {
        const auto failure = juce::Result::fail ("Could not write the file \"" + target.getFullPathName() + "\"");

        if (target.isDirectory())
            return failure;

        // The temporary file sits beside the target, so the last step is a replacement in the same
        // folder rather than a copy.
        juce::TemporaryFile temporary (target);

        {
            // The stream lives in its own block, so it is closed before the temporary file is
            // moved over the target.
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk() || ! write (out))
                return failure;

            out.flush();

            if (out.getStatus().failed())
                return failure;
        }

        return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failure;
    }
}

void MidiMonitorRecorder::add (const juce::uint8* data, int numBytes, double tick)
{
    if (numBytes > 0)
        recording.addEvent (juce::MidiMessage (data, numBytes, tick));
}

juce::Result MidiMonitorRecorder::writeMidiFile (const juce::File& file) const
{
    juce::MidiMessageSequence track;
    // The name meta event is stamped at tick 0 and added before the recording, so it comes first
    // among events at tick 0; the writer's stable sort keeps that order.
    auto name = juce::MidiMessage::textMetaEvent (3, "midiMonitor");
    name.setTimeStamp (0.0);
    track.addEvent (name);
    track.addSequence (recording, 0.0);

    // Only what a MIDI file can hold is written (real-time messages such as clock are
    // shown and recorded, but a file has no place for them).
    return writeReplacing (file, [&track] (juce::OutputStream& out)
    {
        // The recording's timestamps are already ticks at 960 a quarter note, so they are written
        // as they stand.
        return StandardMidiFile::write (out, (short) ticksPerQuarterNote, { &track }).wasOk();
    });
}

juce::Result MidiMonitorRecorder::writeTextFile (const juce::File& file, const juce::String& text)
{
    // Line ends are unified in three steps: CR LF and lone CR become LF, then every LF becomes CR
    // LF. For example "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n", with no doubled CR.
    const auto withCrLf = text.replace ("\r\n", "\n").replace ("\r", "\n").replace ("\n", "\r\n");
    return writeReplacing (file, [&withCrLf] (juce::OutputStream& out) { return out.writeText (withCrLf, false, false, nullptr); });
}

MidiMonitorRecorder::Targets MidiMonitorRecorder::getTargets (const juce::File& chosen)
{
    const auto extension = chosen.getFileExtension();

    // The extension includes its dot: "log" gives log.mid and log.txt, "log.MID" the MIDI file
    // only, and "log.midi" or "log.txt" the text only.
    if (extension.isEmpty())
        return { chosen.withFileExtension ("mid"), chosen.withFileExtension ("txt") };

    if (extension.equalsIgnoreCase (".mid"))
        return { chosen, {} };

    return { {}, chosen };
}

} // namespace quarniva
