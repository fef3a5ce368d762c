/*
 * Editor for the MIDIMap block: a row of add and preset buttons with an editable preset name box,
 * above a list box whose rows come from MappingListBoxModel. The model reads the block's mappings
 * for the row count and the row contents. Each MappingItem sends its combo box choices and its
 * Remove click back through the model, which calls setMapping or removeMapping on the block. The
 * editor's buttons call the block's add and preset methods, then refresh the list or refill the
 * name box. The editor owns the model that the list box points to, so the destructor detaches it
 * first.
 */
#include "blocks/routing/MIDIMapEditor.h"

namespace quarniva
{

namespace
{
    // Pixel height of each mapping row; MappingItem::resized fits its controls inside it with 5
    // pixel margins.
    constexpr int rowHeight = 40;
}

//==============================================================================
MIDIMap::MappingListBoxModel::MappingListBoxModel (MIDIMap& owner, juce::ListBox& box)
    : block (owner), listBox (box)
{
}

int MIDIMap::MappingListBoxModel::getNumRows()
{
    // The row count is the block's mapping count, read anew each time the list box asks.
    return (int) block.getMappings().size();
}

juce::Component* MIDIMap::MappingListBoxModel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    const auto& mappings = block.getMappings();

    // The list box hands over ownership of existing, so any component this call does not return
    // must be deleted here; rows past the mapping list get no component.
    if (row < 0 || row >= (int) mappings.size())
    {
        delete existing;
        return nullptr;
    }

    // Only a MappingItem is reused; any other component is replaced by a new one.
    auto* item = dynamic_cast<MappingItem*> (existing);

    if (item == nullptr)
    {
        delete existing;
        item = new MappingItem (*this);
    }

    // show() sets the row and the selections without notifications, so a refresh never writes back
    // to the block.
    item->show (row, mappings[(size_t) row]);
    return item;
}

void MIDIMap::MappingListBoxModel::rowChanged (int row, MappingTuple mapping)
{
    block.setMapping (row, mapping);
}

void MIDIMap::MappingListBoxModel::removeRow (int row)
{
    block.removeMapping (row);

    // May delete the item whose button asked for this: nothing of it is touched afterwards.
    listBox.updateContent();
    listBox.repaint();
}

//==============================================================================
MIDIMap::MappingListBoxModel::MappingItem::MappingItem (MappingListBoxModel& owner)
    : model (owner)
{
    // Item ids start at 1 because a ComboBox id of 0 means no selection; the selected index
    // therefore equals the CC number (index 5 is CC5).
    for (int cc = 0; cc < 128; ++cc)
        sourceBox.addItem ("CC" + juce::String (cc), cc + 1);

    sourceBox.setTextWhenNothingSelected ("<Nothing>");

    // Index 0 is "<Filtered>" and index n + 1 is CCn, so a stored destination of 8 shows CC7.
    destinationBox.addItem ("<Filtered>", 1);
    for (int cc = 0; cc < 128; ++cc)
        destinationBox.addItem ("CC" + juce::String (cc), cc + 2);

    // The row is read when the user acts, not when the item was made: the list box
    // hands recycled items new rows.
    auto storeChoices = [this]
    {
        // getSelectedItemIndex gives -1 when nothing is selected; the destination is clamped to 0,
        // the "<Filtered>" entry.
        model.rowChanged (row, { sourceBox.getSelectedItemIndex(), juce::jmax (0, destinationBox.getSelectedItemIndex()) });
    };

    sourceBox.onChange = storeChoices;
    destinationBox.onChange = storeChoices;
    // Like storeChoices, this reads row at click time, so a recycled item removes the row it
    // currently shows.
    removeButton.onClick = [this] { model.removeRow (row); };

    addAndMakeVisible (sourceBox);
    addAndMakeVisible (destinationBox);
    addAndMakeVisible (removeButton);
}

void MIDIMap::MappingListBoxModel::MappingItem::show (int rowToShow, MappingTuple mapping)
{
    row = rowToShow;
    sourceBox.setSelectedItemIndex (mapping.source, juce::dontSendNotification);
    destinationBox.setSelectedItemIndex (mapping.dest, juce::dontSendNotification);
}

void MIDIMap::MappingListBoxModel::MappingItem::resized()
{
    // 5 pixels of margin on each side; jmax keeps the sizes at zero or above on very small rows.
    const auto width = (float) juce::jmax (0, getWidth() - 10);
    const auto height = juce::jmax (0, getHeight() - 10);

    auto place = [&] (juce::Component& c, float from, float share)
    {
        // Example with width 400 after margins: source at x 5, width 140; destination at x 165,
        // width 140; Remove at x 325, width 80.
        c.setBounds (5 + juce::roundToInt (width * from), 5, juce::roundToInt (width * share), height);
    };

    place (sourceBox, 0.0f, 0.35f);
    place (destinationBox, 0.4f, 0.35f);
    place (removeButton, 0.8f, 0.2f);
}

//==============================================================================
MIDIMap::MIDIMapEditor::MIDIMapEditor (MIDIMap& owner)
    : InternalPluginEditor (owner), block (owner)
{
    // All four buttons share this editor as listener; buttonClicked tells them apart by pointer.
    for (auto* button : { &addButton, &loadButton, &saveButton, &deleteButton })
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    nameBox.setEditableText (true);
    nameBox.setTextWhenNothingSelected ({});
    addAndMakeVisible (nameBox);
    // An empty name matches no preset, so the box lists the presets with none selected.
    fillNameBox ({});

    listBox.setRowHeight (rowHeight);
    // model is declared after block and listBox, so both references it holds are already
    // constructed.
    listBox.setModel (&model);
    addAndMakeVisible (listBox);

    setSize (480, 320);
}

MIDIMap::MIDIMapEditor::~MIDIMapEditor()
{
    // model is declared after listBox and is destroyed before it, so the list box must not keep a
    // pointer to it.
    listBox.setModel (nullptr);
}

void MIDIMap::MIDIMapEditor::resized()
{
    addButton.setBounds (5, 5, 100, 20);
    loadButton.setBounds (addButton.getRight() + 20, 5, 50, 20);
    saveButton.setBounds (loadButton.getRight() + 5, 5, 50, 20);
    deleteButton.setBounds (saveButton.getRight() + 5, 5, 60, 20);

    const auto nameX = deleteButton.getRight() + 5;
    // Example at width 480: the buttons end at x 295, so nameX is 300 and the box is 480 - 5 - 300
    // = 175 wide; it never grows past 200.
    nameBox.setBounds (nameX, 5, juce::jlimit (0, 200, getWidth() - 5 - nameX), 20);

    // The list fills the space below the buttons from y 35, with a 5 pixel margin on each side.
    listBox.setBounds (5, 35, juce::jmax (0, getWidth() - 10), juce::jmax (0, getHeight() - 40));
}

void MIDIMap::MIDIMapEditor::showMappings()
{
    listBox.updateContent();
    listBox.repaint();
}

void MIDIMap::MIDIMapEditor::buttonClicked (juce::Button* button)
{
    // The box is editable, so this may be typed text that names no existing preset.
    const auto presetName = nameBox.getText();

    if (button == &addButton)
    {
        block.addMapping();
        showMappings();
    }
    else if (button == &saveButton)
    {
        // The box is refilled only when the save succeeds, so a new name appears in the list and
        // stays selected.
        if (block.savePreset (presetName))
            fillNameBox (presetName);
    }
    else if (button == &loadButton)
    {
        if (block.loadPreset (presetName))
            showMappings();
    }
    else if (button == &deleteButton)
    {
        // After a successful delete the box is refilled with no selection.
        if (block.deletePreset (presetName))
            fillNameBox ({});
    }
}

void MIDIMap::MIDIMapEditor::fillNameBox (const juce::String& selectedName)
{
    // The box is refilled from scratch without notifications, so nothing reacts to the
    // intermediate states.
    nameBox.clear (juce::dontSendNotification);

    const auto names = block.getPresetNames();

    for (int i = 0; i < names.size(); ++i)
        nameBox.addItem (names[i], i + 1);

    // indexOf gives -1 for an unknown or empty name, which makes id 0, meaning no selection; with
    // names {"A", "B"}, "B" gets id 2.
    nameBox.setSelectedId (names.indexOf (selectedName) + 1, juce::dontSendNotification);
}

} // namespace quarniva
