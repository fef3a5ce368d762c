/*
 * Orders the list of known types by one fixed ranking, device categories first. compare ranks two
 * entries, sorted applies that ranking with a stable sort in either direction, and sort rewrites a
 * live list only when the ranking differs from its current order.
 */
#include "app/KnownPluginSorter.h"

#include <algorithm>

namespace quarniva
{

namespace
{
    const juce::String midiInputCategory ("MIDI Input");
    const juce::String midiOutputCategory ("MIDI Output");

    // True when both arrays have the same size and isDuplicateOf matches the entries position by
    // position.
    bool haveSameOrder (const juce::Array<juce::PluginDescription>& a, const juce::Array<juce::PluginDescription>& b)
    {
        if (a.size() != b.size())
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (! a.getReference (i).isDuplicateOf (b.getReference (i)))
                return false;

        return true;
    }
}

int KnownPluginSorter::compare (const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    int diff = 0;

    // Any MIDI Input entry comes first, then MIDI Output, then the other categories compared
    // naturally and without case. For example, MIDI Output against MIDI Generator gives -1.
    if (a.category != b.category)
    {
        if (a.category == midiInputCategory)        diff = -1;
        else if (b.category == midiInputCategory)   diff = 1;
        else if (a.category == midiOutputCategory)  diff = -1;
        else if (b.category == midiOutputCategory)  diff = 1;
        else                                        diff = a.category.compareNatural (b.category, false);
    }

    if (diff == 0)
        diff = a.name.compareNatural (b.name, false);

    return diff;
}

juce::Array<juce::PluginDescription> KnownPluginSorter::sorted (juce::Array<juce::PluginDescription> types, bool forwards)
{
    const int direction = forwards ? 1 : -1;

    std::stable_sort (types.begin(), types.end(),
                      [direction] (const juce::PluginDescription& a, const juce::PluginDescription& b)
                      {
                          // Multiplying by -1 reverses the order. Entries that compare 0 keep
                          // their given order in both directions.
                          return compare (a, b) * direction < 0;
                      });

    return types;
}

bool KnownPluginSorter::sort (juce::KnownPluginList& list, juce::KnownPluginList::SortMethod, bool forwards)
{
    const auto before = list.getTypes();
    const auto after = sorted (before, forwards);

    // The list is already in order, so it is left untouched and sends no change message.
    if (haveSameOrder (before, after))
        return false;

    // Moving each entry to the front, last one first, leaves them in order. The list
    // has no call that replaces its whole content at once.
    for (int i = after.size(); --i >= 0;)
    {
        // For example, with after = A, B, C: C goes to the front, then B before it, then A, which
        // leaves A, B, C.
        list.removeType (after.getReference (i));
        list.addType (after.getReference (i));
    }

    return true;
}

} // namespace quarniva
