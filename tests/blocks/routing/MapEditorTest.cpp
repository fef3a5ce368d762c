// The Map block's editor, opened in a window: its layout, rows that edit and remove the
// mapping they show however the list box recycled them, and the preset buttons.
// Screenshots go to $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/routing/MIDIMapEditor.h"
#include "support/LayoutCheck.h"

namespace quarniva::test
{

namespace
{
    using Mappings = MIDIMap::MappingsModel;
    using Item = MIDIMap::MappingListBoxModel::MappingItem;

    // Members are built in declaration order, and that order matters here: the editor window is
    // opened on the constructed block, and the editor reference is taken from that window's
    // editor. The dynamic_cast to a reference throws std::bad_cast if the opened editor is of
    // another type.
    struct MapEditorFixture : public ::testing::Test
    {
        MapEditorFixture()
            : block (blockType ("MIDI Map")),
              open (block),
              editor (dynamic_cast<MIDIMap::MIDIMapEditor&> (*open.editor))
        {
        }

        // Scrolls the row into view and pumps messages so the list box creates or refreshes a
        // component for that row, then returns it. The list box recycles components, so the tests
        // fetch the item again after each change instead of keeping a reference. A row with no
        // component throws, which turns a null into a readable test failure.
        Item& itemAt (int row)
        {
            editor.getListBox().scrollToEnsureRowIsOnscreen (row);
            pumpMessages (20);
            auto* item = dynamic_cast<Item*> (editor.getListBox().getComponentForRowNumber (row));

            if (item == nullptr)
                throw std::runtime_error ("no item shows row " + std::to_string (row));

            return *item;
        }

        // Replaces the block's list, has the editor show it, then pumps messages so the rows are
        // rebuilt before a test reads them.
        void showList (Mappings mappings)
        {
            block.setMappings (std::move (mappings));
            editor.showMappings();
            pumpMessages (20);
        }

        MIDIMap block;
        OpenBlockEditor open;
        MIDIMap::MIDIMapEditor& editor;
    };
}

TEST_F (MapEditorFixture, Layout)
{
    // A list box of height 280 at y 35 ends at 315, which leaves 5 pixels below it in the
    // 320-pixel editor. With 40-pixel rows it has room for 7 rows.
    EXPECT_EQ (editor.getWidth(), 480);
    EXPECT_EQ (editor.getHeight(), 320);
    EXPECT_EQ (editor.getAddButton().getBounds(), juce::Rectangle<int> (5, 5, 100, 20));
    EXPECT_EQ (editor.getLoadButton().getBounds(), juce::Rectangle<int> (125, 5, 50, 20));
    EXPECT_EQ (editor.getSaveButton().getBounds(), juce::Rectangle<int> (180, 5, 50, 20));
    EXPECT_EQ (editor.getDeleteButton().getBounds(), juce::Rectangle<int> (235, 5, 60, 20));
    EXPECT_EQ (editor.getNameBox().getBounds(), juce::Rectangle<int> (300, 5, 175, 20));
    EXPECT_EQ (editor.getListBox().getBounds(), juce::Rectangle<int> (5, 35, 470, 280));
    EXPECT_EQ (editor.getListBox().getRowHeight(), 40);

    // A destination shows as the controller one below its number, so 11 shows CC10 and 128 shows
    // CC127. Destination 0 shows <Filtered>, and source -1 selects nothing.
    showList ({ { 7, 11 }, { -1, 0 }, { 127, 128 } });
    auto& first = itemAt (0);
    EXPECT_EQ (first.getSourceBox().getText(), "CC7");
    EXPECT_EQ (first.getDestinationBox().getText(), "CC10");
    EXPECT_EQ (itemAt (1).getSourceBox().getSelectedItemIndex(), -1);
    EXPECT_EQ (itemAt (1).getSourceBox().getTextWhenNothingSelected(), "<Nothing>");
    EXPECT_EQ (itemAt (1).getDestinationBox().getText(), "<Filtered>");
    EXPECT_EQ (itemAt (2).getDestinationBox().getText(), "CC127");
    EXPECT_EQ (first.getRemoveButton().getButtonText(), "Remove");
    EXPECT_TRUE (layoutHolds (first));

    open.screenshot ("MIDIMapEditor.png");
}

TEST_F (MapEditorFixture, RowsEditTheMappingTheyShow)
{
    // Each Add click appends one default mapping.
    click (editor.getAddButton());
    click (editor.getAddButton());
    EXPECT_EQ (block.getMappings(), (Mappings { {}, {} }));

    auto& second = itemAt (1);
    // sendNotificationSync runs the box's change handler before the call returns, so the block
    // already holds the edit when it is checked. Index 7 stores source 7 and leaves destination 0.
    second.getSourceBox().setSelectedItemIndex (7, juce::sendNotificationSync);
    EXPECT_EQ (block.getMappings()[1], (MIDIMap::MappingTuple { 7, 0 }));
    second.getDestinationBox().setSelectedItemIndex (11, juce::sendNotificationSync);
    EXPECT_EQ (block.getMappings(), (Mappings { {}, { 7, 11 } }));
}

TEST_F (MapEditorFixture, RemovingARowRemovesItsMappingWhateverTheListBoxRecycled)
{
    showList ({ { 1, 2 }, { 3, 4 }, { 5, 6 } });

    click (itemAt (1).getRemoveButton());
    EXPECT_EQ (block.getMappings(), (Mappings { { 1, 2 }, { 5, 6 } }));

    // The item now at row 1 shows what was row 2, and acts on row 1.
    auto& moved = itemAt (1);
    EXPECT_EQ (moved.getSourceBox().getText(), "CC5");
    // The reused item writes to row 1, giving {5, 9}. An item tied to the row it was made for
    // would write to row 2, which no longer exists.
    moved.getDestinationBox().setSelectedItemIndex (9, juce::sendNotificationSync);
    EXPECT_EQ (block.getMappings(), (Mappings { { 1, 2 }, { 5, 9 } }));

    click (itemAt (0).getRemoveButton());
    EXPECT_EQ (block.getMappings(), (Mappings { { 5, 9 } }));
    click (itemAt (0).getRemoveButton());
    EXPECT_TRUE (block.getMappings().empty());
    EXPECT_EQ (editor.getListBox().getComponentForRowNumber (0), nullptr);

    // A long list, scrolled: items are recycled for rows far from where they were made.
    Mappings many;
    // Thirty rows are far more than the 7 in view, so jumping between rows 25, 2 and 27 makes the
    // list box hand out components made for other rows.
    for (int i = 0; i < 30; ++i)
        many.push_back ({ i, i + 1 });
    showList (many);

    click (itemAt (25).getRemoveButton());
    click (itemAt (2).getRemoveButton());
    click (itemAt (27).getRemoveButton());   // the last row now

    // The erases follow the clicks in the same order because each removal shifts later rows down.
    // After 25 and 2 are gone, 28 remain, so 27 is the last.
    many.erase (many.begin() + 25);
    many.erase (many.begin() + 2);
    many.erase (many.begin() + 27);
    EXPECT_EQ (block.getMappings(), many);
}

TEST_F (MapEditorFixture, PresetButtonsSaveLoadAndDeleteNamedCopies)
{
    showList ({ { 7, 11 } });
    // dontSendNotification only sets the text; Save then reads the typed name from the box.
    editor.getNameBox().setText ("Verse", juce::dontSendNotification);
    click (editor.getSaveButton());
    EXPECT_EQ (block.getPresetNames(), juce::StringArray ({ "Verse" }));
    EXPECT_EQ (editor.getNameBox().getNumItems(), 1);
    EXPECT_EQ (editor.getNameBox().getSelectedId(), 1);

    showList ({ { 1, 1 }, { 2, 2 } });
    editor.getNameBox().setText ("Chorus", juce::dontSendNotification);
    click (editor.getSaveButton());
    // The names are listed as Chorus then Verse although Verse was saved first. The name just
    // saved is the one shown.
    EXPECT_EQ (editor.getNameBox().getItemText (0), "Chorus");
    EXPECT_EQ (editor.getNameBox().getItemText (1), "Verse");
    EXPECT_EQ (editor.getNameBox().getText(), "Chorus");

    editor.getNameBox().setText ("Verse", juce::dontSendNotification);
    // Load and Delete act on whatever name is in the box, here Verse.
    click (editor.getLoadButton());
    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 } }));
    EXPECT_EQ (itemAt (0).getDestinationBox().getText(), "CC10") << "the list shows what was loaded";
    EXPECT_EQ (editor.getListBox().getComponentForRowNumber (1), nullptr);

    click (editor.getDeleteButton());
    EXPECT_EQ (block.getPresetNames(), juce::StringArray ({ "Chorus" }));
    EXPECT_EQ (editor.getNameBox().getNumItems(), 1);
    EXPECT_EQ (block.getMappings(), (Mappings { { 7, 11 } })) << "deleting a copy leaves the list";

    // The table outlives the editor.
    open.window.clearContentComponent();
    // The editor is no longer in the window; the preset names below are read from the block alone.
    pumpMessages (20);
    EXPECT_EQ (block.getPresetNames(), juce::StringArray ({ "Chorus" }));
}

} // namespace quarniva::test
