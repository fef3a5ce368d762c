#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace quarniva
{

/**
    One control of a controller surface as data: where it is, how it looks and the MIDI
    message it sends.

    Items read from documents and settings are untrusted: every number is brought into
    its range when read (see fromXml), and an item of no known control type is skipped, so
    a layout never yields a control without a widget or a message with an invalid status.
*/
struct LayoutItem
{
    enum Type { fader = 1, knob = 2, button = 3 };

    static constexpr int minSize = 24;
    static constexpr int maxCoordinate = 10000;

    int x = 0, y = 0, width = 0, height = 0;
    juce::uint32 colour = 0xff808080;
    int kind = 11;      // the status byte's high nibble, 8 to 14
    int channel = 0;    // 0 to 15
    int number = 0;     // controller or note number, 0 to 127
    int value = 0;      // 0 to 127
    int type = fader;
    juce::String label;
    juce::Uuid identity; // not saved: ties the item to its control on screen

    juce::Rectangle<int> getBounds() const noexcept { return { x, y, width, height }; }

    /** The item an element describes, with its numbers clamped; none when its type is not
        a fader, knob or button. A missing attribute takes the default of the saved form. */
    static std::optional<LayoutItem> fromXml (const juce::XmlElement& xml);

    /** Writes the attributes in the order of a block's state ("s" after "c"). */
    void writeStateAttributes (juce::XmlElement& xml) const;
    /** Writes the attributes in the order of the saved layouts ("s" after "t"). */
    void writeSavedAttributes (juce::XmlElement& xml) const;

    /** The message this item sends at its value. */
    juce::MidiMessage toMessage() const { return buildMessage (kind, channel, number, value); }

    /** The message of a kind (status nibble 8 to 14), channel (0 to 15), number and value
        (0 to 127), each clamped: kinds below 12 send status, number, value; program change
        and channel pressure send status, value; pitch bend sends a full pitch bend with
        the value as its upper seven bits and 0 as its lower ones. */
    static juce::MidiMessage buildMessage (int kind, int channel, int number, int value);

    /** The value a control of this item takes from an incoming message, or -1 when the
        message is not one this item sends (another kind, channel or number). */
    int valueFrom (const juce::uint8* data, int numBytes) const noexcept;
};

/** A named saved layout: its items and the editor size it was saved at. */
struct LayoutModel
{
    static constexpr int defaultWidth = 480, defaultHeight = 200;
    static constexpr int minWidth = 480, minHeight = 200, maxWidth = 10000, maxHeight = 10000;
    /** The most controls a layout holds: a state with more is refused whole. */
    static constexpr int maxItems = 1000;

    juce::String name;
    std::vector<LayoutItem> items;
    int width = defaultWidth, height = defaultHeight;

    /** Width and height clamped into the editor's limits. */
    void setSize (int newWidth, int newHeight) noexcept;
};

/**
    The current layout of one Controller block and the named layouts saved in the
    application settings (key "SavedLayouts"), shared by every Controller block.

    Every change of the saved layouts is written to the settings at once, after reading
    them again, so two editors open side by side never erase each other's saves.

    Threads: message thread only.
*/
class LayoutsModel
{
public:
    LayoutsModel() = default;

    //==============================================================================
    LayoutModel& getCurrent() noexcept             { return current; }
    const LayoutModel& getCurrent() const noexcept { return current; }

    /** Updates the item of the same identity, or appends it (unless the layout holds
        LayoutModel::maxItems already). */
    void updateItem (const LayoutItem& item);
    /** Removes the item of that identity, if any. */
    void removeItem (const juce::Uuid& identity);

    /** The block's state element: "CurrentLayout" and one "LayoutItem" per item. */
    void writeState (juce::XmlElement& root) const;
    /** Replaces the current layout with one read from a state element; false (and nothing
        changed) when it holds no "CurrentLayout" or more than LayoutModel::maxItems items. */
    bool readState (const juce::XmlElement& root);

    /** The number of "LayoutItem" elements of a state element. */
    static int countItems (const juce::XmlElement& root);

    //==============================================================================
    /** The saved layouts, in the order they were first saved. */
    const std::vector<LayoutModel>& getSaved() const noexcept { return saved; }
    const LayoutModel* findSaved (const juce::String& name) const;

    /** Refills the saved layouts from the settings. */
    void loadSaved();
    /** Saves the current layout under a name at a size, replacing a layout of that name;
        false for an empty name. */
    bool saveCurrentAs (const juce::String& name, int width, int height);
    /** Removes a saved layout. */
    void removeSaved (const juce::String& name);
    /** Forgets the saved layouts (not the settings). */
    void deleteLayouts() { saved.clear(); }

    /** The "Layouts" element of the saved layouts, and back. */
    std::unique_ptr<juce::XmlElement> savedToXml() const;
    void readSaved (const juce::XmlElement& layouts);

private:
    void writeSaved() const;

    LayoutModel current;
    std::vector<LayoutModel> saved;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayoutsModel)
};

} // namespace quarniva
