#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/** The one order of the list of known block and plug-in types: every "MIDI Input"
    entry, then every "MIDI Output" entry, then the other categories in natural order,
    each category's entries by name in natural order. Sorting backwards reverses it.

    Every sort request gives this order, whatever method it names: the list is a
    palette of blocks, and keeping the device entries on top matters more than the
    column a user clicked. The framework's KnownPluginList::sort is not virtual and
    orders by the method asked, so the program sorts through this class wherever it
    sorts (start-up, the plug-ins manager's column headers).

    Any thread. The framework keeps its list lock private, so a sort moves entries
    one at a time, each move under that lock; an entry added by a scan meanwhile is
    kept, wherever it lands. */
class KnownPluginSorter
{
public:
    /** Negative when a goes before b in forward order, positive when after, 0 when
        the order cannot tell them apart. */
    static int compare (const juce::PluginDescription& a, const juce::PluginDescription& b);

    /** A stable sort of the given types; forwards false gives the reverse order. */
    static juce::Array<juce::PluginDescription> sorted (juce::Array<juce::PluginDescription> types, bool forwards);

    /** Puts the list in order. The method is accepted for the framework's sake and
        ignored. The list sends a change message only when its order changed.
        Returns true if it did. */
    static bool sort (juce::KnownPluginList& list, juce::KnownPluginList::SortMethod method, bool forwards);

private:
    KnownPluginSorter() = delete;
};

} // namespace quarniva
