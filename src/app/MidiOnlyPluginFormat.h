#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    What the program's plug-in formats remember of their scans: the files or identifiers
    whose plug-ins were left out because none of them accepts or produces MIDI (as
    opposed to plug-ins that could not be examined at all), so that a scan can tell the
    user why they are not listed.

    Threads: any; the record has its own lock.
*/
class MidiOnlyPluginFormat
{
public:
    virtual ~MidiOnlyPluginFormat() = default;

    /** True when the last examination of this file or identifier found plug-ins, but none
        that takes part in MIDI. */
    bool wasLeftOutWithoutMidi (const juce::String& fileOrIdentifier) const
    {
        const juce::ScopedLock sl (lock);
        return leftOutWithoutMidi.contains (fileOrIdentifier);
    }

protected:
    void noteExamined (const juce::String& fileOrIdentifier, bool leftOutForHavingNoMidi)
    {
        const juce::ScopedLock sl (lock);
        leftOutWithoutMidi.removeString (fileOrIdentifier);

        if (leftOutForHavingNoMidi)
            leftOutWithoutMidi.add (fileOrIdentifier);
    }

private:
    juce::CriticalSection lock;
    juce::StringArray leftOutWithoutMidi;
};

} // namespace quarniva
