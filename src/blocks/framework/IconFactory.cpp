/*
 * Keeps two tables filled once on first use: the SVG text of every key, found by file name among
 * the compiled-in resources, and one shared drawable parsed from each text. createIcon parses a
 * fresh drawable from the stored text on each call, getIcon hands out the shared one, and getPath
 * takes its outline. remove empties only the shared drawables.
 */
#include "blocks/framework/IconFactory.h"

#include <QuarnivaResources.h>

#include <map>

namespace quarniva
{

namespace
{
    struct Tables
    {
        std::map<juce::String, juce::String> svgTexts;
        std::map<juce::String, std::unique_ptr<juce::Drawable>> drawables;
        bool initialised = false;
    };

    Tables& getTables()
    {
        static Tables tables;
        return tables;
    }

    /** The icon of a key is compiled in from the file named after the key, spaces as underscores. */
    juce::String loadSvgText (const juce::String& key)
    {
        // A key maps to a file name with spaces as underscores, so "MIDI Ch Filter" is looked up
        // as MIDI_Ch_Filter.svg, by a linear search of the resource list.
        const auto fileName = key.replaceCharacter (' ', '_') + ".svg";

        for (int i = 0; i < QuarnivaResources::namedResourceListSize; ++i)
        {
            if (fileName == QuarnivaResources::originalFilenames[i])
            {
                int size = 0;
                if (auto* data = QuarnivaResources::getNamedResource (QuarnivaResources::namedResourceList[i], size))
                    return juce::String::fromUTF8 (data, size);
            }
        }

        jassertfalse; // an icon file is missing from the resources
        return {};
    }
}

const juce::StringArray& IconFactory::getKeys()
{
    static const juce::StringArray keys {
        "MIDI Ch Filter", "MIDI Ch Splitter", "MIDI Ch Remap", "MIDI Curve", "MIDI Delay",
        "MIDI Expression", "MIDI Filter", "MIDI Map", "MIDI Merger 4", "MIDI Merger 8",
        "MIDI Notes Filter", "MIDI Script", "MIDI Splitter 4", "MIDI Splitter 8",
        "MIDI Transposer Down", "MIDI Transposer Up", "MIDI Velocity Amplifier", "MIDI Zones",
        "MIDI Clock", "MIDI Controller", "MIDI Keyboard", "MIDI Player", "MIDI Program",
        "MIDI Random Generator", "MIDI Send Message", "MIDI SysEx Operator", "MIDI Transport",
        "MIDI Monitor",
        "MIDI Input", "MIDI Output", "External",
        "Undo", "Redo", "Delete", "Blocks2"
    };
    return keys;
}

void IconFactory::init()
{
    auto& tables = getTables();

    if (tables.initialised)
        return;

    for (auto& key : getKeys())
        tables.svgTexts[key] = loadSvgText (key);

    // The flag is set before the drawables are built because createIcon calls init; set after,
    // each createIcon would start the fill again.
    tables.initialised = true;

    for (auto& key : getKeys())
        tables.drawables[key] = createIcon (key);
}

std::unique_ptr<juce::Drawable> IconFactory::createIcon (const juce::String& key)
{
    init();

    auto& texts = getTables().svgTexts;
    const auto found = texts.find (key);

    // An unknown key, or a text that does not parse as XML, yields null.
    if (found == texts.end())
        return {};

    if (auto svg = juce::parseXML (found->second))
        return juce::Drawable::createFromSVG (*svg);

    return {};
}

juce::Drawable* IconFactory::getIcon (const juce::String& key)
{
    init();

    auto& drawables = getTables().drawables;
    const auto found = drawables.find (key);
    return found != drawables.end() ? found->second.get() : nullptr;
}

juce::Path IconFactory::getPath (const juce::String& key)
{
    if (auto* icon = getIcon (key))
        return icon->getOutlineAsPath();

    return {};
}

void IconFactory::remove()
{
    // The flag stays set, so after this init does not refill and getIcon returns null for every
    // key, while createIcon still works from the kept texts.
    getTables().drawables.clear();
}

} // namespace quarniva
