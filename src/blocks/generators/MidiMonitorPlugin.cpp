/*
 * The MIDI monitor block. On the audio thread it can pass input through, filters it, and pushes
 * each kept message into a queue with a stamp of recording tick, transport position, tempo,
 * signature, and buffer and sample counts. On the message thread, takeQueuedMessages drains that
 * queue into the recorder and, when an editor listens, into display lines handed over in one
 * batch. clearRecording empties both and makes the next message time zero. Of fifteen indexed
 * parameters, the first twelve are stored and saved. Nine filter flags are addressed by menu ids 1
 * to 9.
 */
#include "blocks/generators/MidiMonitorPlugin.h"
#include "engine/AudioProcessorGraph.h"
#include "blocks/generators/MidiMonitorEditor.h"

#include <cmath>

namespace quarniva
{

namespace
{
    const char* const parameterNames[] { "Hue", "Saturation", "Brightness", "Contrast", "Power", "Thru", "ShowBytes", "WordWrap",
                                         "ShowTime", "TimeMode", "TicksPerBeat", "FramesPerSec", "Unused12", "Unused13", "Unused14" };
    // Defaults in parameter order; indices 12 to 14 read as 1 through getIndexedValue whatever is
    // stored.
    const float defaults[] { 0.61f, 0.52f, 0.11f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };

    // Filter menu identifiers 1 to 9, in this order.
    const char* const filterAttributes[] { "useNotes", "useCC", "usePB", "usePC", "usePA", "useCP", "useClock", "useSysEx", "useOther" };
    // Attribute names for the twelve stored values in saved state; two of them differ from the
    // parameter names.
    const char* const valueAttributes[] { "Hue", "Sat", "Bri", "Contrast", "Power", "Thru", "ShowBytes", "WordWrap", "ShowTime",
                                          "TimeMode", "TicksPerBeat", "FramesPerSec" };
    const juce::String stateTag ("MIDIMONITORBLOCK");
}

MidiMonitorPlugin::MidiMonitorPlugin (const BlockType& type)
    : VeskAudioProcessor (type, "MIDI_Monitor.fxb")
{
    for (int i = 0; i < numParameters; ++i)
        values[(size_t) i] = defaults[i];

    for (auto& f : filters)
        f = true;

    addIndexedParameters();
    startTimer (50);
}

MidiMonitorPlugin::~MidiMonitorPlugin()
{
    stopTimer();
}

std::unique_ptr<InternalPlugin> MidiMonitorPlugin::create (const BlockType& type)
{
    auto monitor = std::make_unique<MidiMonitorPlugin> (type);

    // The default bank is tried first, then the default program file.
    if (! monitor->loadDefaultFxb())
        monitor->loadDefaultFile ("MIDI_Monitor.fxp", programHeaderBytes);

    return monitor;
}

//==============================================================================
juce::String MidiMonitorPlugin::getIndexedParameterName (int index) const
{
    return juce::isPositiveAndBelow (index, (int) numParameters) ? parameterNames[index] : "";
}

float MidiMonitorPlugin::getIndexedDefaultValue (int index) const
{
    return juce::isPositiveAndBelow (index, (int) numParameters) ? defaults[index] : 0.0f;
}

float MidiMonitorPlugin::getIndexedValue (int index) const
{
    // Indices 12 and up always read as 1, even beyond the parameter count; negative indices read
    // 0.
    if (index >= 12)
        return 1.0f;

    return juce::isPositiveAndBelow (index, (int) numParameters) ? values[(size_t) index].load() : 0.0f;
}

void MidiMonitorPlugin::setIndexedValue (int index, float value)
{
    // Only the twelve stored values can be set. Each is clamped to 0..1, and the change message
    // lets the editor refresh.
    if (! juce::isPositiveAndBelow (index, 12))
        return;

    values[(size_t) index] = juce::jlimit (0.0f, 1.0f, value);
    sendChangeMessage();
}

juce::String MidiMonitorPlugin::getIndexedText (int index, float value) const
{
    // The colour and contrast values show as a percentage, so 0.61 shows as 61; the others show as
    // the raw number.
    if (index < 4)
        return juce::String (juce::roundToInt (value * 100.0f));

    return juce::String (value);
}

MidiMonitorText::Filters MidiMonitorPlugin::getFilters() const noexcept
{
    MidiMonitorText::Filters f;
    f.notes = filters[0]; f.controllers = filters[1]; f.pitchWheel = filters[2]; f.programChange = filters[3];
    f.polyAftertouch = filters[4]; f.channelPressure = filters[5]; f.clock = filters[6]; f.sysEx = filters[7]; f.other = filters[8];
    return f;
}

void MidiMonitorPlugin::setFilter (int menuId, bool shouldShow)
{
    // Ids outside 1 to 9 change nothing and send no message.
    if (menuId >= 1 && menuId <= 9)
    {
        filters[(size_t) menuId - 1] = shouldShow;
        sendChangeMessage();
    }
}

bool MidiMonitorPlugin::getFilter (int menuId) const noexcept
{
    return menuId >= 1 && menuId <= 9 && filters[(size_t) menuId - 1];
}

//==============================================================================
void MidiMonitorPlugin::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = audio.getNumSamples();
    processStatuses (midi, getNumMidiIns(), numSamples, true);
    takeInputEvents (midi, numSamples);
    // Counts every buffer, whether the power is on or not, for the sample delta times.
    ++bufferCounter;

    // 44100 is used when no sample rate is set.
    const auto rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;

    if (isOn (power))
    {
        bool known = false;

        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                // The host's position counts only when it gives a tempo above 0. A missing PPQ
                // position reads as 0, and each part of the signature is kept at 1 or more.
                if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 0.0)
                {
                    tempo = *bpm;
                    bufferPosition = position->getPpqPosition().orFallback (0.0);

                    if (const auto signature = position->getTimeSignature())
                    {
                        numerator = juce::jmax (1, signature->numerator);
                        denominator = juce::jmax (1, signature->denominator);
                    }

                    known = true;
                }
            }
        }

        // Without a host tempo the clock runs at 120 bpm in 4/4 from the sample count. At 44100
        // Hz, 88200 samples give 88200 × 120 / 2646000 = 4 quarter notes.
        if (! known)
        {
            tempo = 120.0;
            numerator = denominator = 4;
            bufferPosition = 120.0 / (rate * 60.0) * (double) sampleCounter;
        }

        const auto passThru = isOn (thru);
        const auto activeFilters = getFilters();
        auto& out = *midi[0];

        for (const auto metadata : *inBuffers[0])
        {
            // Thru passes every input message, filtered or not, and tracks the notes so they can
            // be ended later.
            if (passThru)
            {
                out.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
                passedNotes.track (metadata.data, metadata.numBytes);
            }

            // Filters decide only what is shown and recorded.
            if (! MidiMonitorText::passes (metadata.data, metadata.numBytes, activeFilters))
                continue;

            // exchange clears the flag, so only the first message after a clearing resets the
            // count.
            if (restartTime.exchange (false))
            {
                // The first message after a clearing is the new time zero; this buffer's
                // position was reckoned from the old count, so reckon it again.
                sampleCounter = -(decltype (sampleCounter)) metadata.samplePosition;

                if (! known)
                    bufferPosition = 120.0 / (rate * 60.0) * (double) sampleCounter;
            }

            MidiMonitorEventQueue::Stamp stamp;
            // Samples since the origin become quarter notes at the current tempo, then ticks. At
            // 44100 Hz and 120 bpm, 22050 samples are one quarter note, or 960 ticks if
            // ticksPerQuarterNote is 960. After a restart at sample 100 the counter is -100, so
            // that message gets tick 0.
            stamp.recordingTick = std::round ((double) (metadata.samplePosition + sampleCounter) * tempo / (rate * 60.0)
                                              * MidiMonitorRecorder::ticksPerQuarterNote);
            // The message's offset in the buffer, in quarter notes, is added to the buffer's start
            // position.
            stamp.quarterNotes = metadata.samplePosition * tempo / (rate * 60.0) + bufferPosition;
            stamp.tempo = tempo;
            stamp.numerator = numerator;
            stamp.denominator = denominator;
            stamp.buffer = bufferCounter;
            stamp.sample = metadata.samplePosition;
            stamp.numBytes = metadata.numBytes;
            // A refused push adds to the queue's drop count, and the message is lost.
            queue.push (stamp, metadata.data);
        }
    }

    // Switched off or thru off: the notes that went through end here, not never.
    if (! (isOn (power) && isOn (thru)) && ! passedNotes.isEmpty())
        passedNotes.releaseWithin (*midi[0], 0, AudioProcessorGraph::defaultMidiBufferReserveBytes);

    // Advances even when the power is off, so the fallback clock keeps running.
    sampleCounter += numSamples;
    processStatuses (midi, getNumMidiOuts(), numSamples, false);
}

//==============================================================================
void MidiMonitorPlugin::takeQueuedMessages()
{
    std::vector<Line> lines;

    queue.pop ([this, &lines] (const MidiMonitorEventQueue::Stamp& stamp, const juce::uint8* data)
    {
        // Every message is recorded whether or not an editor listens; lines are built only for a
        // listener.
        recorder.add (data, stamp.numBytes, stamp.recordingTick);

        if (lineListener)
            lines.push_back (makeLine (stamp, data));
    });

    // One call per take: the listing then lays its text out once, not once per message.
    if (lineListener && ! lines.empty())
        lineListener (lines);
}

MidiMonitorPlugin::Line MidiMonitorPlugin::makeLine (const MidiMonitorEventQueue::Stamp& stamp, const juce::uint8* data) const
{
    Line line;

    if (isOn (showBytes))
        line.bytes = MidiMonitorText::toHex (data, stamp.numBytes);

    if (isOn (showTime))
    {
        const auto mode = getIndexedValue (timeMode);

        // Same three time mode ranges as the menu. SMPTE takes seconds as quarter notes × 60 /
        // tempo: 8 quarter notes at 120 bpm are 4 seconds.
        if (mode <= 0.0f)
            line.time = MidiMonitorText::barsBeatsTicks (stamp.quarterNotes, stamp.numerator, stamp.denominator,
                                                         MidiMonitorText::ticksPerBeatFromValue (getIndexedValue (ticksPerBeat)));
        else if (mode < 1.0f)
            line.time = MidiMonitorText::smpte (stamp.quarterNotes * 60.0 / stamp.tempo,
                                                MidiMonitorText::frameRateFromValue (getIndexedValue (framesPerSecond)));
        else
            line.time = MidiMonitorText::sampleDelta (stamp.buffer, stamp.sample);
    }

    line.text = MidiMonitorText::describe (data, stamp.numBytes, getFilters());
    return line;
}

void MidiMonitorPlugin::clearRecording()
{
    // What was queued before the clearing belongs to the old recording.
    queue.pop ([] (const MidiMonitorEventQueue::Stamp&, const juce::uint8*) {});
    recorder.clear();
    // Tells the audio thread that the next message passing the filters is time zero.
    restartTime = true;
}

//==============================================================================
void MidiMonitorPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);
    xml.setAttribute ("pluginVersion", 1);

    // Only the twelve stored values are written; indices 12 to 14 are not.
    for (int i = 0; i < 12; ++i)
        xml.setAttribute (valueAttributes[i], (double) values[(size_t) i].load());

    xml.setAttribute ("MaxLines", maxLines.load());

    for (int i = 0; i < 9; ++i)
        xml.setAttribute (filterAttributes[i], filters[(size_t) i] ? 1 : 0);

    xml.setAttribute ("uiWidth", editorWidth);
    xml.setAttribute ("uiHeight", editorHeight);
    copyXmlToBinary (xml, destData);
}

bool MidiMonitorPlugin::restoreState (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // State from another block is refused; the tag is compared ignoring case.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTag))
        return false;

    // A missing attribute keeps the current value. Values are clamped to 0..1, the line limit to
    // 1..5000000 and the editor size to 1..10000.
    for (int i = 0; i < 12; ++i)
        values[(size_t) i] = juce::jlimit (0.0f, 1.0f, (float) xml->getDoubleAttribute (valueAttributes[i], values[(size_t) i].load()));

    maxLines = juce::jlimit (1, 5000000, xml->getIntAttribute ("MaxLines", maxLines));

    for (int i = 0; i < 9; ++i)
        filters[(size_t) i] = xml->getIntAttribute (filterAttributes[i], filters[(size_t) i] ? 1 : 0) != 0;

    editorWidth = juce::jlimit (1, 10000, xml->getIntAttribute ("uiWidth", editorWidth));
    editorHeight = juce::jlimit (1, 10000, xml->getIntAttribute ("uiHeight", editorHeight));

    // Parameter listeners and the editor both hear of the new values.
    notifyIndexedParameterListeners();
    sendChangeMessage();
    return true;
}

juce::AudioProcessorEditor* MidiMonitorPlugin::createEditor()
{
    return new MidiMonitorEditor (*this);
}

} // namespace quarniva
