// The document component: the title bar's presets and undo state, blocks dropped from the
// side list, and MIDI device blocks joined to their devices.

#include "AppTestFixture.h"

#include "app/FilterComponent.h"
#include "app/ShapeButton.h"
#include "engine/AudioGraphIOProcessor.h"

namespace quarniva::test
{
namespace
{

using DocumentComponentTest = AppFixture;

// Save, Load and Delete all act on the preset named in the selector text. Empty text saves
// nothing, the same name overwrites, and a name with no preset deletes nothing.
TEST_F (DocumentComponentTest, PresetsSaveLoadAndDeleteByTheSelectorText)
{
    startWindow();
    auto& bar = *holder().getTitleBar();

    ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);

    // Empty text: nothing happens.
    bar.saveButton.triggerClick();
    pump (20);
    EXPECT_TRUE (graph().presets.isEmpty());

    bar.presetSelector.setText ("verse", juce::dontSendNotification);
    bar.saveButton.triggerClick();
    pump (20);
    ASSERT_TRUE (graph().presets.contains ("verse"));
    EXPECT_EQ (bar.presetSelector.getText(), "verse");
    EXPECT_EQ (bar.presetSelector.getNumItems(), 1);

    // A second block, then Save under the same name replaces the preset.
    ASSERT_NE (addBlock (internalType ("MIDI Transformer", 1)), nullptr);
    bar.presetSelector.setText ("verse", juce::dontSendNotification);
    bar.saveButton.triggerClick();
    pump (20);
    EXPECT_EQ (graph().presets.size(), 1);
    // The overwritten preset holds one child element per block in the graph at the second save:
    // two transformers.
    EXPECT_EQ (graph().presets.get ("verse")->getNumChildElements(), 2);

    // Loading a preset restores its graph and clears the undo history.
    panel().createNewBlock (internalType ("MIDI Transformer", 2), { 100, 100 });
    // The third block comes from the panel, and the undo button must be enabled before the load so
    // that the load's clearing of the history can be seen.
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 3; }));
    ASSERT_TRUE (bar.undoButton.isEnabled());
    bar.presetSelector.setText ("verse", juce::dontSendNotification);
    bar.loadButton.triggerClick();
    // Loading "verse" goes back to the two blocks saved under it and drops the third.
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 2; }));
    pump (20);
    EXPECT_FALSE (panel().getUndoManager().canUndo());
    EXPECT_FALSE (bar.undoButton.isEnabled());

    // A name that is no preset loads nothing; Delete removes and empties the text.
    bar.presetSelector.setText ("chorus", juce::dontSendNotification);
    bar.loadButton.triggerClick();
    bar.deletePresetButton.triggerClick();
    pump (20);
    EXPECT_EQ (graph().presets.size(), 1);

    bar.presetSelector.setText ("verse", juce::dontSendNotification);
    bar.deletePresetButton.triggerClick();
    pump (20);
    EXPECT_TRUE (graph().presets.isEmpty());
    EXPECT_EQ (bar.presetSelector.getNumItems(), 0);
    EXPECT_TRUE (bar.presetSelector.getText().isEmpty());
}

// All three buttons start disabled on an empty canvas. Each is enabled only once the canvas has
// something to undo, a selection to delete or an undone step to redo.
TEST_F (DocumentComponentTest, UndoRedoAndDeleteButtonsFollowTheCanvas)
{
    startWindow();
    auto& bar = *holder().getTitleBar();
    EXPECT_FALSE (bar.undoButton.isEnabled());
    EXPECT_FALSE (bar.redoButton.isEnabled());
    EXPECT_FALSE (bar.deleteButton.isEnabled());

    panel().createNewBlock (internalType ("MIDI Transformer"), { 150, 150 });
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 1; }));
    pump (20);
    EXPECT_TRUE (bar.undoButton.isEnabled());

    // Delete is enabled by selecting the block, not by the block merely being there.
    panel().activateObject (panel().getBlockComponent (0));
    pump (20);
    EXPECT_TRUE (bar.deleteButton.isEnabled());
    bar.deleteButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 0; }));

    bar.undoButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 1; }));
    pump (20);
    EXPECT_TRUE (bar.redoButton.isEnabled());

    // A disabled shape button draws its normal colour a third darker.
    EXPECT_EQ (ShapeButton::dimmed (juce::Colour (0xff60a090)), juce::Colour (0xff406a60));
}

TEST_F (DocumentComponentTest, TypesDroppedFromTheListAddUndoableBlocksOnce)
{
    saveOpenMidiDevices ({ "Keys" }, {});
    startWindow ({ "Keys" }, {});
    holder().setBounds (0, 0, 800, 600);

    const auto types = window->getKnownPluginList().getTypes();
    int keysRow = -1, blockRow = -1;

    // Finds the row of the open Keys device and the first row whose category is MIDI Transformer;
    // the drops below need both rows.
    for (int i = 0; i < types.size(); ++i)
    {
        if (types[i].name == "Keys")
            keysRow = i;
        else if (blockRow < 0 && types[i].category == "MIDI Transformer")
            blockRow = i;
    }

    ASSERT_GE (keysRow, 0);
    ASSERT_GE (blockRow, 0);

    // Builds each drop as if it were dragged from the blocks list with a "PLUGIN: row"
    // description, and requires isInterestedInDragSource to accept it before itemDropped is
    // called.
    auto drop = [this] (const juce::String& description, juce::Point<int> at)
    {
        juce::DragAndDropTarget::SourceDetails details (description, &holder().getBlocksList(), at);
        ASSERT_TRUE (holder().isInterestedInDragSource (details));
        holder().itemDropped (details);
    };

    drop ("PLUGIN: " + juce::String (blockRow), { 300, 340 });
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 1; }));
    auto* node = graph().getGraph().getNode (0);
    // The drop point is stored as a fraction of the panel. x is 300 over the panel width, and y is
    // measured from below the title bar, so the title bar height is taken off 340 before dividing
    // by the panel height.
    EXPECT_NEAR ((double) node->properties["x"], 300.0 / panel().getWidth(), 0.01);
    EXPECT_NEAR ((double) node->properties["y"], (340.0 - GraphDocumentComponent::titleBarHeight) / panel().getHeight(), 0.01);

    drop ("PLUGIN: " + juce::String (keysRow), { 200, 200 });
    ASSERT_TRUE (pumpUntil ([this] { return graph().getGraph().getNumNodes() == 2; }));
    // A second Keys drop adds nothing because that device already has its block, and row 99999
    // matches no type; the long pump gives either drop time to show up as a node if it added one.
    drop ("PLUGIN: " + juce::String (keysRow), { 400, 200 });
    drop ("PLUGIN: 99999", { 400, 200 });
    pump (200);
    EXPECT_EQ (graph().getGraph().getNumNodes(), 2) << "one block per device, none for a row that does not exist";

    // Two undos remove both dropped blocks, so each drop was one undoable step.
    panel().getUndoManager().undo();
    panel().getUndoManager().undo();
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);

    // Drags from elsewhere, or without a description, are refused.
    juce::Label stranger;
    // A drag is accepted only when it comes from the blocks list and carries a description; a
    // Label as the source or a void description is refused.
    EXPECT_FALSE (holder().isInterestedInDragSource ({ "PLUGIN: 0", &stranger, {} }));
    EXPECT_FALSE (holder().isInterestedInDragSource ({ juce::var(), &holder().getBlocksList(), {} }));

    // A drop onto the open side panel is ignored.
    holder().showSidePanel (false, false);
    pump (400);
    // Dropped on the side panel's centre, the same row that added a block earlier now adds none.
    drop ("PLUGIN: " + juce::String (blockRow), holder().getBlocksPanel().getBounds().getCentre());
    pump (200);
    EXPECT_EQ (graph().getGraph().getNumNodes(), 0);
}

// A drag can start only from the row that was pressed, and only when that row is in the selection
// passed to getDragSourceDescription.
TEST_F (DocumentComponentTest, ListRowsDragOnlyFromTheSelectedRow)
{
    startWindow();
    auto& list = holder().getBlocksList();
    auto* model = list.getModel();
    list.setBounds (0, 0, 250, 600);

    EXPECT_EQ (model->getNumRows(), window->getKnownPluginList().getNumTypes());
    EXPECT_EQ (model->getDragSourceDescription (juce::SparseSet<int>()), juce::var());

    list.selectRow (2);
    auto rowCentre = list.getRowPosition (2, true).getCentre().toFloat();

    // Builds a mouse-down at a point of the list and hands it to the model; the model must also be
    // a MouseListener for the cast to give a usable pointer.
    auto press = [&] (juce::Point<float> at)
    {
        juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                            0.0f, 0.0f, 0.0f, 0.0f, &list, &list, juce::Time::getCurrentTime(), at,
                            juce::Time::getCurrentTime(), 1, false);
        dynamic_cast<juce::MouseListener*> (model)->mouseDown (e);
    };

    juce::SparseSet<int> selected;
    selected.addRange ({ 2, 3 });

    press (rowCentre);
    EXPECT_EQ (model->getDragSourceDescription (selected).toString(), "PLUGIN: 2");

    // Pressing row 0, which is not selected, makes the same selection give no description.
    press (list.getRowPosition (0, true).getCentre().toFloat());
    EXPECT_EQ (model->getDragSourceDescription (selected), juce::var());

    EXPECT_EQ (GraphDocumentComponent::PluginListBoxModel::getShownCategory (window->getKnownPluginList().getTypes()[0]),
               window->getKnownPluginList().getTypes()[0].category);
}

TEST_F (DocumentComponentTest, DeviceBlocksAreJoinedToTheirOpenDevices)
{
    saveOpenMidiDevices ({ "Keys" }, { "Synth" });
    startWindow ({ "Keys" }, { "Synth" });

    auto* inNode = addBlock (internalType ("MIDI Input"));
    auto* outNode = addBlock (internalType ("MIDI Output"));
    ASSERT_NE (inNode, nullptr);
    ASSERT_NE (outNode, nullptr);
    pump (50);

    auto* input = dynamic_cast<AudioGraphIOProcessor*> (inNode->getProcessor());
    auto* output = dynamic_cast<AudioGraphIOProcessor*> (outNode->getProcessor());
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);

    // The output block is handed the open Synth output itself.
    EXPECT_EQ (output->getOutput(), devices->getOpenMidiOutput ("Synth"));

    // Resets the input at 48 kHz, feeds one note through the loopback as if it came from Keys,
    // waits for delivery, then counts what the block yields over 512 samples. 1 means the block is
    // joined once, 2 would mean it is joined twice, and 0 means it is not joined.
    auto received = [&]
    {
        input->reset (48000.0);
        devices->getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        devices->getLoopback().waitUntilDelivered (2000);
        juce::MidiBuffer buffer;
        input->removeNextBlockOfMessages (buffer, 512);
        return buffer.getNumEvents();
    };

    EXPECT_EQ (received(), 1);

    // Graph edits leave the block joined exactly once.
    for (int i = 0; i < 4; ++i)
        ASSERT_NE (addBlock (internalType ("MIDI Transformer")), nullptr);

    pump (50);
    // Four more blocks change the graph four times, and the Keys note still arrives exactly once.
    EXPECT_EQ (received(), 1);

    // Closing the devices unhooks the blocks; opening them again hooks them up again.
    devices->setMidiInputEnabled ("Keys", false);
    devices->setMidiOutputEnabled ("Synth", false);
    // Turning both devices off clears the output block's device and stops the note from reaching
    // the input block.
    ASSERT_TRUE (pumpUntil ([&] { return output->getOutput() == nullptr; }));
    EXPECT_EQ (received(), 0);

    devices->setMidiInputEnabled ("Keys", true);
    devices->setMidiOutputEnabled ("Synth", true);
    ASSERT_TRUE (pumpUntil ([&] { return output->getOutput() != nullptr; }));
    EXPECT_EQ (received(), 1);

    // A removed input block is let go; messages then reach nobody, and nothing breaks.
    graph().getGraph().removeNode (inNode->nodeID);
    pump (50);
    devices->getLoopback().feed ("Keys", juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    devices->getLoopback().waitUntilDelivered (2000);
}

} // namespace
} // namespace quarniva::test
