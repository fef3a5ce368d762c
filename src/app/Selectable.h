#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    Something on the graph canvas that the user can select: a block or a wire. The editor
    panel keeps at most one of them selected and sets its flag; the object paints itself
    highlighted while the flag is set.

    Message thread only.
*/
class Selectable : public juce::Component
{
public:
    Selectable() = default;

    /** Highlighted: the editor's selected object (or a wire of the selected block). */
    bool active = false;

private:
    JUCE_DECLARE_NON_COPYABLE (Selectable)
};

} // namespace quarniva
