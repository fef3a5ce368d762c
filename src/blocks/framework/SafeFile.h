#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    Reads files whose names come from outside the running program (documents, MIDI
    files, default settings files, the settings file).

    Only a regular file is read: the file is opened without waiting (a named pipe would
    otherwise block the open), then the opened descriptor is checked, so a link to a
    device, a pipe or a folder is refused rather than followed into. Its size is checked
    against the caller's limit before anything is read or allocated, and the read stops at
    that size even if the file grows meanwhile.

    Threads: any; no shared state.
*/
namespace SafeFile
{
    /** Ok with the whole file in result, or a failure saying why in a few words
        ("no such file", "not a regular file", ...), to follow the file's name. */
    juce::Result readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& result);

    /** True when the name leads to a regular file (links followed). */
    bool isRegularFile (const juce::File& file);
}

} // namespace quarniva
