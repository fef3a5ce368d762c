#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    The program's vector icons, by key: every internal block name, "MIDI Input" and
    "MIDI Output" for device blocks, "External" for every external plug-in, and the
    title bar's glyphs "Undo", "Redo", "Delete" and "Blocks2".

    The icons are SVG documents compiled into the program. The first request of any kind
    fills the tables; the shared drawables live until remove() at shut-down.

    It lives beside the block catalogue (which paints rows with these icons) so that the
    core library does not depend on the application's.

    Threads: message thread only.
*/
class IconFactory
{
public:
    /** Fills the tables once; later calls do nothing. */
    static void init();

    /** A new drawable of the key, owned by the caller; null for an unknown key. */
    static std::unique_ptr<juce::Drawable> createIcon (const juce::String& key);

    /** The shared drawable of the key, owned by the factory; null for an unknown key. */
    static juce::Drawable* getIcon (const juce::String& key);

    /** The outline of the key's shared drawable; empty for an unknown key. */
    static juce::Path getPath (const juce::String& key);

    /** Deletes every shared drawable (shut-down). */
    static void remove();

    /** Every key, in table order. */
    static const juce::StringArray& getKeys();

    IconFactory() = delete;
};

} // namespace quarniva
