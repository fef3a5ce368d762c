/*
 * Converts between MIDI ticks and seconds for a file's time format. The constructors gather tempo,
 * time signature and key signature meta events, timestamped in ticks, into one sorted sequence.
 * buildSegments then cuts the timeline into segments of constant seconds per tick. Both
 * conversions find their segment by binary search and interpolate linearly within it.
 */
#include "blocks/generators/MidiFileTempoMap.h"

#include <algorithm>

namespace quarniva
{

MidiFileTempoMap::MidiFileTempoMap (const juce::MidiFile& file)
    : timeFormat (file.getTimeFormat())
{
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        for (const auto* event : *file.getTrack (t))
        {
            const auto& message = event->message;

            // Events from all tracks are merged here; the sort that follows puts them in tick
            // order.
            if (message.isTempoMetaEvent() || message.isTimeSignatureMetaEvent() || message.isKeySignatureMetaEvent())
                conductorEvents.addEvent (message);
        }
    }

    conductorEvents.sort();
    buildSegments();
}

MidiFileTempoMap::MidiFileTempoMap (short format, const juce::MidiMessageSequence& events)
    : timeFormat (format)
{
    for (const auto* event : events)
    {
        const auto& message = event->message;

        // Appended in order: each addEvent finds its place at the end at once.
        if (message.isTempoMetaEvent() || message.isTimeSignatureMetaEvent() || message.isKeySignatureMetaEvent())
            conductorEvents.addEvent (message);
    }

    conductorEvents.sort();
    buildSegments();
}

void MidiFileTempoMap::buildSegments()
{
    // A negative time format means SMPTE timing, where tempo events play no part: one segment
    // covers all time.
    if (timeFormat < 0)
    {
        // SMPTE: the high byte holds minus the frame rate, the low byte ticks per frame.
        const auto framesPerSecondCode = -(timeFormat >> 8);
        // Code 29 stands for 30000/1001 frames per second, and other codes are taken as is; 25 fps
        // at 40 ticks per frame gives 1/1000 s per tick. A frame rate or tick count of zero is
        // raised to 1, which keeps the division finite.
        const auto framesPerSecond = framesPerSecondCode == 29 ? 30000.0 / 1001.0 : (double) framesPerSecondCode;
        const auto ticksPerFrame = juce::jmax (1, timeFormat & 0xff);
        segments.push_back ({ 0.0, 0.0, 1.0 / (juce::jmax (1.0, framesPerSecond) * ticksPerFrame) });
        return;
    }

    const auto ticksPerQuarter = (double) juce::jmax<short> (1, timeFormat);
    // Until the first tempo event the rate is 0.5 s per quarter; at 480 ticks per quarter that is
    // about 0.00104 s per tick.
    segments.push_back ({ 0.0, 0.0, 0.5 / ticksPerQuarter });

    for (const auto* event : conductorEvents)
    {
        if (! event->message.isTempoMetaEvent())
            continue;

        const auto tick = event->message.getTimeStamp();
        const auto secondsPerQuarter = event->message.getTempoSecondsPerQuarterNote();

        // A tempo event without a positive duration is skipped.
        if (secondsPerQuarter <= 0.0)
            continue;

        auto& last = segments.back();
        // The change's start in seconds comes from the previous segment; at 480 ticks per quarter,
        // a change at tick 960 starts at 960 × 0.5 / 480 = 1.0 s.
        const auto seconds = last.startSeconds + (tick - last.startTick) * last.secondsPerTick;

        // A change at the segment's own tick, such as a tempo at tick 0, replaces that segment's
        // rate instead of adding an empty segment, so of several tempos at one tick the last in
        // sorted order wins.
        if (tick <= last.startTick)
            last.secondsPerTick = secondsPerQuarter / ticksPerQuarter;
        else
            segments.push_back ({ tick, seconds, secondsPerQuarter / ticksPerQuarter });
    }
}

double MidiFileTempoMap::ticksToSeconds (double ticks) const noexcept
{
    // upper_bound finds the first segment starting after ticks, and the one before it holds them.
    // With 0.6 s per quarter from tick 960, tick 1440 gives 1.0 + 480 × 0.00125 = 1.6 s.
    auto segment = std::upper_bound (segments.begin(), segments.end(), ticks,
                                     [] (double t, const Segment& s) { return t < s.startTick; });

    // Ticks before the first segment's start are extrapolated from the first segment.
    const auto& s = *(segment == segments.begin() ? segment : segment - 1);
    return s.startSeconds + (ticks - s.startTick) * s.secondsPerTick;
}

double MidiFileTempoMap::secondsToTicks (double seconds) const noexcept
{
    auto segment = std::upper_bound (segments.begin(), segments.end(), seconds,
                                     [] (double t, const Segment& s) { return t < s.startSeconds; });

    const auto& s = *(segment == segments.begin() ? segment : segment - 1);
    // The same lookup by startSeconds, inverted: 1.6 s gives 960 + 0.6 / 0.00125 = 1440 ticks.
    return s.startTick + (seconds - s.startSeconds) / s.secondsPerTick;
}

} // namespace quarniva
