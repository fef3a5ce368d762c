#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/** Walks the classes of a VST3 module in the factory's order and tells which of them
    take part in MIDI, as scanning and loading need it.

    A class counts only if it is an audio module class whose trimmed name was not
    seen before in the module (the framework skips such repeats too). For each class
    that counts, its component is created and initialised with a host context, and
    the channels of the buses that are active by default are summed per media type
    and direction. A class with event input or output channels may be reported. The
    first class with neither stops the walk with the result "Not a MIDI plugin":
    neither it nor any later class may be reported. A class whose component cannot be
    created or initialised is left out, and the walk goes on.

    Thread: any (the scanner may run it on a background thread); it loads the module
    binary itself and releases it before returning. */
class VST3ModuleExaminer
{
public:
    struct Outcome
    {
        /** Trimmed names of the classes that may be reported, in factory order. */
        juce::StringArray midiClassNames;

        /** Fails with "Not a MIDI plugin" when a class without event buses ended the
            walk, or with another message when the module could not be examined. */
        juce::Result result = juce::Result::ok();
    };

    /** Examines the module at the given .vst3 path. A non-empty stopAfterName ends the
        walk once the class of that name has been examined (loading needs no more). */
    static Outcome examine (const juce::String& fileOrIdentifier, const juce::String& stopAfterName = {});

    /** The binary inside a .vst3 bundle for this machine, as the framework loads it. */
    static juce::File getModuleBinary (const juce::File& bundle);

    static const juce::String notMidiMessage;

private:
    VST3ModuleExaminer() = delete;
};

} // namespace quarniva
