// MIDI learn as the user meets it: "Learn MIDI" on a right-click of a control in a block's
// editor and in the generic editor, the learning shown on the control and cancelled with
// Escape, and the "MIDI mappings" window. Pictures are written when
// QUARNIVA_SCREENSHOT_DIR names a folder.

#include "app/MidiMappingsWindow.h"
#include "blocks/framework/ParameterBindings.h"
#include "document/DocumentFixture.h"
#include "document/MidiLearnHostContext.h"
#include "engine/AudioGraphIOProcessor.h"
#include "support/GraphTestUtils.h"

namespace quarniva::test
{
namespace
{
using Kind = MidiMapping::Kind;

// Only the name, the category and the "Internal" format name are set; the category is what tells
// the input device from the output device.
juce::PluginDescription deviceDescription (const juce::String& name, const juce::String& category)
{
    juce::PluginDescription d;
    d.name = name;
    d.category = category;
    d.pluginFormatName = "Internal";
    return d;
}

class MidiLearnWindowsTest : public DocumentFixture
{
protected:
    MidiLearnWindowsTest()
    {
        // Every test starts with three nodes: a MIDI input named Keys, the velocity amplifier
        // block and a MIDI output named Lights; the mappings window later labels the devices "Keys
        // (in)" and "Lights (out)".
        keysId = addPlugin (*document, deviceDescription ("Keys", "MIDI Input"), { 0.1, 0.5 })->nodeID;
        ampId = addBlock (*document, "MIDI Velocity Amplifier", { 0.5, 0.5 })->nodeID;
        synthId = addPlugin (*document, deviceDescription ("Lights", "MIDI Output"), { 0.9, 0.5 })->nodeID;
    }

    ~MidiLearnWindowsTest() override
    {
        // Open editor windows are closed, and the loop is pumped, so that their teardown finishes
        // while the document still exists.
        document->closeAnyOpenPluginWindows();
        pump();
    }

    // Runs the message loop for ms milliseconds so that asynchronous work such as showing windows,
    // menu actions and indicator changes lands before the next check.
    static void pump (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // Writes a PNG snapshot only when QUARNIVA_SCREENSHOT_DIR is set; with the variable empty
    // nothing is written.
    void write (juce::Component& c, const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

        if (dir.isEmpty())
            return;

        auto f = juce::File (dir).getChildFile (name + ".png");
        // The old file is deleted first because juce::FileOutputStream appends to an existing file
        // rather than replacing it.
        f.deleteFile();
        juce::FileOutputStream out (f);
        juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out);
    }

    // Opens the amplifier block's window of the given type, shows it and returns its content,
    // which the cast assumes is an AudioProcessorEditor.
    juce::AudioProcessorEditor& openEditor (PluginWindow::Type type)
    {
        auto* window = document->getOrCreateWindowFor (document->getGraph().getNodeForId (ampId), type);
        EXPECT_NE (window, nullptr);
        window->setVisible (true);
        pump();
        return *dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent());
    }

    // Triggers the first item whose text matches by calling its action, as a click would; the test
    // fails if there is no such item or if the item has no action.
    static void choose (const juce::PopupMenu& menu, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (it.getItem().text == text)
            {
                ASSERT_TRUE (it.getItem().action != nullptr);
                it.getItem().action();
                return;
            }
        }

        FAIL() << "no item " << text;
    }

    static juce::StringArray itemsOf (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().text);

        return texts;
    }

    // Looks for the indicator among the editor's direct children by component ID, and counts it
    // only while it is visible, so a hidden indicator reads as none.
    static juce::Component* indicatorIn (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (child->getComponentID() == "midiLearnIndicator" && child->isVisible())
                return child;

        return nullptr;
    }

    // The Keys node's processor, which the tests use to queue incoming MIDI as if it came from the
    // device.
    AudioGraphIOProcessor& keys() { return *dynamic_cast<AudioGraphIOProcessor*> (document->getGraph().getNodeForId (keysId)->getProcessor()); }

    // These stay 0 until the constructor adds the nodes.
    FilterGraph::NodeID keysId = 0, ampId = 0, synthId = 0;
};

TEST_F (MidiLearnWindowsTest, EditorsOfferLearnAndShowItUntilEscape)
{
    // The same steps run for the block's own editor and for the generic editor; the window is
    // closed at the end of each pass so that the next pass opens a fresh one.
    for (auto type : { PluginWindow::Type::normal, PluginWindow::Type::generic })
    {
        auto& editor = openEditor (type);
        auto& mappings = document->getMidiMappings();
        auto* context = editor.getHostContext();
        ASSERT_NE (context, nullptr);

        // Parameter index 2 is the one mapped throughout this file; the mappings window names it
        // "Velocity multiply factor" and its ID is "velocityAmp".
        auto* amount = editor.processor.getParameters()[2];
        auto* control = MidiLearnHostContext::findControlFor (editor, *amount);
        ASSERT_NE (control, nullptr) << "each editor shows the parameter";

        auto menu = context->getContextMenuForParameter (amount);
        ASSERT_NE (menu, nullptr);
        // With nothing mapped yet, the menu holds the learn item alone.
        EXPECT_EQ (itemsOf (menu->getEquivalentPopupMenu()), juce::StringArray { MidiLearnHostContext::learnItem });
        choose (menu->getEquivalentPopupMenu(), MidiLearnHostContext::learnItem);
        pump();

        // This form of isLearning checks that learning targets this exact node and parameter; the
        // form without arguments asks only whether any learning is under way.
        EXPECT_TRUE (mappings.isLearning (ampId, 2));
        auto* indicator = indicatorIn (editor);
        ASSERT_NE (indicator, nullptr);
        write (*editor.getTopLevelComponent(), type == PluginWindow::Type::normal ? "midi-learn-block-editor" : "midi-learn-generic-editor");

        // Escape is delivered through the window's peer, as a real key press would be, rather than
        // to the editor directly.
        auto* peer = editor.getTopLevelComponent()->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        pump();
        EXPECT_FALSE (mappings.isLearning());
        EXPECT_EQ (indicatorIn (editor), nullptr);
        // Cancelling leaves no mapping behind.
        EXPECT_TRUE (mappings.getMappings().empty());

        document->closeAnyOpenPluginWindows();
        pump();
    }
}

TEST_F (MidiLearnWindowsTest, RightClickingABoundControlOffersTheMenuAndAMappedParameterCanBeForgotten)
{
    auto& editor = openEditor (PluginWindow::Type::normal);
    auto& mappings = document->getMidiMappings();
    auto* amount = editor.processor.getParameters()[2];
    auto* control = MidiLearnHostContext::findControlFor (editor, *amount);
    ASSERT_NE (control, nullptr);
    // The control is tagged with the parameter's index under the ParameterBindings property.
    EXPECT_EQ ((int) control->getProperties()[ParameterBindings::parameterIndexProperty], 2);

    // Learn through the road: the next controller from the input binds the parameter.
    mappings.startLearning (ampId, 2);
    // A controller on channel 2, number 70, value 1 is queued on the input; it reaches the
    // learning code only once the graph has run a block.
    keys().addMessageToQueue (juce::MidiMessage::controllerEvent (2, 70, 1));
    OfflineGraphRunner runner (document->getGraph());
    runner.run (1);
    // processLearning is given the current time and returns non-zero when it turned the pending
    // learn into a mapping; after that the indicator is gone.
    ASSERT_NE (mappings.processLearning (juce::Time::getMillisecondCounterHiRes()), 0u);
    pump();
    EXPECT_EQ (indicatorIn (editor), nullptr);

    const auto items = itemsOf (editor.getHostContext()->getContextMenuForParameter (amount)->getEquivalentPopupMenu());
    // Once the parameter is mapped, the menu adds learn-again and forget after the learn item.
    EXPECT_EQ (items, juce::StringArray ({ MidiLearnHostContext::learnItem, MidiLearnHostContext::learnAgainItem,
                                           MidiLearnHostContext::forgetItem }));
    // The menu is built afresh and its forget action removes the mapping at once, with no pumping
    // needed.
    choose (editor.getHostContext()->getContextMenuForParameter (amount)->getEquivalentPopupMenu(), MidiLearnHostContext::forgetItem);
    EXPECT_TRUE (mappings.getMappings().empty());
}

TEST_F (MidiLearnWindowsTest, TheMappingsWindowListsAndEditsMappings)
{
    auto& mappings = document->getMidiMappings();
    juce::UndoManager undo;
    // Edits made through the window are recorded on this undo manager.
    mappings.setUndoManager (&undo);

    // The first mapping is 14-bit CC 1 on channel 3 with feedback to Lights; its cell shows the
    // controller pair "CC 1/33", where 33 is 1 + 32, the partner controller that carries the low
    // bits.
    MidiMapping m;
    m.sourceNode = keysId;
    m.channel = 3;
    m.kind = Kind::controller;
    m.number = 1;
    m.fourteenBit = true;
    m.targetNode = ampId;
    m.parameterIndex = 2;
    m.parameterID = "velocityAmp";
    m.feedbackNode = synthId;
    mappings.add (m);

    // The second mapping copies the first and then differs: channel 0 shows as "Any", there is no
    // feedback node, and consume adds ", consume" to the mode text.
    auto nrpn = m;
    nrpn.kind = Kind::nrpn;
    nrpn.number = 1025;
    nrpn.fourteenBit = false;
    nrpn.channel = 0;
    nrpn.feedbackNode = 0;
    nrpn.consume = true;
    mappings.add (nrpn);

    MidiMappingsWindow window (*document);
    window.setVisible (true);
    auto& list = window.getMappingsComponent();
    pump();

    ASSERT_EQ (list.getNumRows(), 2);
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::inputColumn), "Keys (in)");
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::channelColumn), "3");
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::messageColumn), "CC 1/33 (14-bit)");
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::blockColumn), "MIDI Velocity Amplifier");
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::parameterColumn), juce::String ("Velocity multiply factor"));
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::modeColumn), "Soft take-over");
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::feedbackColumn), "Lights (out)");
    EXPECT_EQ (list.getCellText (1, MidiMappingsComponent::channelColumn), "Any");
    EXPECT_EQ (list.getCellText (1, MidiMappingsComponent::messageColumn), "NRPN 1025");
    EXPECT_EQ (list.getCellText (1, MidiMappingsComponent::modeColumn), "Soft take-over, consume");

    // Edited by hand: the change is one undo step.
    list.selectRow (0);
    // Synchronous notification makes the controls write through to the mappings before the checks
    // below, without pumping; item id 1 of the channel box is "Any", which is stored as channel 0.
    list.inverted.setToggleState (true, juce::sendNotificationSync);
    list.channel.setSelectedId (1, juce::sendNotificationSync); // any
    EXPECT_TRUE (mappings.getMappings()[0].inverted);
    EXPECT_EQ (mappings.getMappings()[0].channel, 0);
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::channelColumn), "Any");
    write (window, "midi-mappings-window");

    // A single undo brings the channel back to 3.
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (mappings.getMappings()[0].channel, 3);

    // Learning again from the window shows on its row; Escape there cancels it.
    list.learnButton.triggerClick();
    pump();
    EXPECT_TRUE (mappings.isLearning (ampId, 2));
    // keyPressed returns true when the list consumed Escape, which also ends the learning.
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (mappings.isLearning());

    // Remove deletes the selected row; add then appends a new row and selects it, as row 1.
    list.removeButton.triggerClick();
    pump();
    EXPECT_EQ (list.getNumRows(), 1);

    list.addButton.triggerClick();
    pump();
    EXPECT_EQ (list.getNumRows(), 2);
    EXPECT_EQ (list.getSelectedRow(), 1);
}

TEST_F (MidiLearnWindowsTest, TheMappingsWindowOffersTheProgramOfABlockThatHasProgramsAndRelativeParameterNumbers)
{
    // A curve block is added for this test only, as a target that has programs.
    const auto curveId = addBlock (*document, "MIDI Curve", { 0.5, 0.8 })->nodeID;
    auto& mappings = document->getMidiMappings();

    MidiMapping m;
    m.sourceNode = keysId;
    m.kind = Kind::nrpn;
    m.number = 5;
    m.targetNode = ampId;
    m.parameterIndex = 2;
    m.parameterID = "velocityAmp";
    mappings.add (m);

    MidiMappingsWindow window (*document);
    window.setVisible (true);
    auto& list = window.getMappingsComponent();
    pump();
    list.selectRow (0);

    // A parameter number may be an endless encoder.
    EXPECT_TRUE (list.encoding.isEnabled());
    // The item ids of the encoding box are the enum value plus 1, because id 0 means no selection
    // in a juce::ComboBox; offset64 is shown with the 14-bit centre 8192, which is 64 × 128.
    list.encoding.setSelectedId ((int) MidiMapping::Encoding::offset64 + 1, juce::sendNotificationSync);
    EXPECT_EQ (mappings.getMappings()[0].encoding, MidiMapping::Encoding::offset64);
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::modeColumn), "Relative (offset 8192)");

    // The curve's programs are a target of their own, first in its list.
    for (int i = 0; i < list.block.getNumItems(); ++i)
        if (list.block.getItemText (i) == document->getGraph().getNodeForId (curveId)->getProcessor()->getName())
            list.block.setSelectedItemIndex (i, juce::sendNotificationSync);

    // Picking the curve in the block box retargets the mapping at once.
    EXPECT_EQ (mappings.getMappings()[0].targetNode, curveId);
    // For a block with programs the program target is listed first, and choosing it makes
    // targetsProgram() true.
    EXPECT_EQ (list.parameter.getItemText (0), MidiMappingsComponent::programItem);
    list.parameter.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_TRUE (mappings.getMappings()[0].targetsProgram());
    EXPECT_EQ (list.getCellText (0, MidiMappingsComponent::parameterColumn), MidiMappingsComponent::programItem);
    write (window, "midi-mappings-window-program");
}

} // namespace
} // namespace quarniva::test
