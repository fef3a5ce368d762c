/*
 * Builds labels numbered from one, so "In" and 3 give In1, In2, In3; count zero or below gives
 * none.
 */
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva::routing
{

juce::StringArray numberedLabels (const juce::String& prefix, int count)
{
    juce::StringArray labels;

    for (int i = 1; i <= count; ++i)
        labels.add (prefix + juce::String (i));

    return labels;
}

} // namespace quarniva::routing
