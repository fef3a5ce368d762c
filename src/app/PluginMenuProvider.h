#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    The "Create a block" menu, as the main window builds it. The graph editor's canvas
    menu finds the provider among its parent components and shows the same menu, so the
    canvas and the menu bar always offer the same types, numbered the same way.

    The main window implements it. Message thread only.
*/
class PluginMenuProvider
{
public:
    virtual ~PluginMenuProvider() = default;

    /** Adds the "Create a block" items to the menu. */
    virtual void addPluginsToMenu (juce::PopupMenu& menu) const = 0;

    /** The type chosen by an item of that menu, or null for any other item id. */
    virtual const juce::PluginDescription* getChosenType (int menuItemID) const = 0;
};

} // namespace quarniva
