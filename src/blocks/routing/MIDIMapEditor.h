#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/MIDIMap.h"

namespace quarniva
{

/**
    The rows of the Map block's editor: one MappingItem per mapping, holding a source box
    (CC0 to CC127), a destination box ("<Filtered>", CC0 to CC127) and "Remove".

    The list box recycles row components as it scrolls and as rows come and go; every
    recycled item is told the row it now shows, so an edit or a removal always acts on the
    mapping of the row the user sees.

    Threads: message thread only.
*/
class MIDIMap::MappingListBoxModel : public juce::ListBoxModel
{
public:
    class MappingItem;

    /** listBox is the list box that shows this model; it outlives the model's use. */
    MappingListBoxModel (MIDIMap& block, juce::ListBox& listBox);

    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool isSelected, juce::Component* existing) override;

    /** Stores a row's two choices as its mapping. */
    void rowChanged (int row, MappingTuple mapping);

    /** Removes a row's mapping and shows the list again. */
    void removeRow (int row);

private:
    MIDIMap& block;
    juce::ListBox& listBox;
};

class MIDIMap::MappingListBoxModel::MappingItem : public juce::GroupComponent
{
public:
    explicit MappingItem (MappingListBoxModel& owner);

    /** Shows a row's mapping without notifying anyone. */
    void show (int row, MappingTuple mapping);

    int getRow() const noexcept { return row; }

    void resized() override;

    juce::ComboBox& getSourceBox() noexcept        { return sourceBox; }
    juce::ComboBox& getDestinationBox() noexcept   { return destinationBox; }
    juce::TextButton& getRemoveButton() noexcept   { return removeButton; }

private:
    MappingListBoxModel& model;
    int row = -1;

    juce::ComboBox sourceBox, destinationBox;
    juce::TextButton removeButton { "Remove" };

    JUCE_DECLARE_NON_COPYABLE (MappingItem)
};

/**
    The Map block's editor: "Add mapping", the preset buttons "Load", "Save" and "Delete"
    with the preset name box, and the list of mappings.

    "Save" keeps a copy of the list under the name in the box, "Load" makes the named copy
    the current list, "Delete" removes the named copy; the box lists the block's presets.

    Threads: message thread only.
*/
class MIDIMap::MIDIMapEditor : public InternalPluginEditor,
                               private juce::Button::Listener
{
public:
    explicit MIDIMapEditor (MIDIMap& owner);
    ~MIDIMapEditor() override;

    void resized() override;

    /** Shows the block's list as it is now (after a restore or a load). */
    void showMappings();

    /** The pieces, for tests. */
    juce::TextButton& getAddButton() noexcept      { return addButton; }
    juce::TextButton& getLoadButton() noexcept     { return loadButton; }
    juce::TextButton& getSaveButton() noexcept     { return saveButton; }
    juce::TextButton& getDeleteButton() noexcept   { return deleteButton; }
    juce::ComboBox& getNameBox() noexcept          { return nameBox; }
    juce::ListBox& getListBox() noexcept           { return listBox; }

private:
    void buttonClicked (juce::Button* button) override;

    /** Lists the preset names, ids 1, 2, ..., selecting selectedName when it is one. */
    void fillNameBox (const juce::String& selectedName);

    MIDIMap& block;

    juce::TextButton addButton { "Add mapping" }, loadButton { "Load" }, saveButton { "Save" }, deleteButton { "Delete" };
    juce::ComboBox nameBox;
    juce::ListBox listBox;
    MappingListBoxModel model { block, listBox };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIMapEditor)
};

} // namespace quarniva
