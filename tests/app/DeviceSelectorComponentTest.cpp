/*
 * Checks DeviceSelectorComponent against a TestDeviceManager built from fake audio device types
 * and loopback MIDI ports. The tests cover what the panel shows for the virtual device and for
 * empty MIDI lists, how choices in its combo boxes and lists reach the manager and its saved state
 * XML, the keep-timing tick and dropped-message count for each output, and how two panels on one
 * manager keep in step. Helpers find combo boxes by component ID, press Return on list rows, and
 * run the message loop so that the manager's change messages reach the panels before anything is
 * checked. Pictures are written only when an environment variable names a folder.
 */
#include "app/AudioDeviceSettingsPanel.h"
#include "app/DeviceSelectorComponent.h"
#include "support/TestDeviceManager.h"

#include <gtest/gtest.h>

namespace quarniva
{
namespace
{
    using test::TestDeviceManager;
    using DeviceShape = test::FakeAudioIODeviceType::DeviceShape;

    void pumpMessages()
    {
        // Runs the message loop for 100 ms. The manager's change messages arrive asynchronously,
        // so a panel shows a new state only after this has run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    void pressReturnOnRow (juce::ListBox& list, int row)
    {
        // Return on the selected row flips that row's tick; a second press on the same row
        // switches it off again.
        list.selectRow (row);
        list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    juce::ComboBox& comboIn (juce::Component& parent, const juce::String& id)
    {
        // Settings-panel controls are found by component ID ("outputDevice", "sampleRate",
        // "bufferSize"). A missing box throws, so the test fails naming the ID instead of
        // dereferencing null.
        auto* box = dynamic_cast<juce::ComboBox*> (parent.findChildWithID (id));
        if (box == nullptr)
            throw std::runtime_error ("no combo box " + id.toStdString());
        return *box;
    }

    juce::StringArray itemsOf (const juce::ComboBox& box)
    {
        juce::StringArray items;
        // Item texts are collected by index, so comparing with a StringArray checks their order
        // too.
        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i));
        return items;
    }

    /** Writes a picture of the component when QUARNIVA_SCREENSHOT_DIR names a folder. */
    void saveScreenshot (juce::Component& c, const juce::String& fileName)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});
        // Without the variable nothing is written, so ordinary runs leave no files behind.
        if (dir.isEmpty())
            return;

        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        const auto file = juce::File (dir).getChildFile (fileName);
        // Deleted first because a FileOutputStream on an existing file appends to it.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    /** A window that is not put on the desktop: a focused window there makes X11's input
        method leak, and the picture is the same. */
    struct PanelWindow : public juce::DocumentWindow
    {
        PanelWindow (DeviceManager& manager, int width)
            : juce::DocumentWindow ("Audio Settings", juce::Colours::darkgrey, 0, false)
        {
            // setContentOwned gives the window ownership of the panel, and true makes the window
            // follow the panel's size, so the width passed in sets the picture's width.
            panel = new DeviceSelectorComponent (manager, 256, 256);
            panel->setSize (width, 400);
            setContentOwned (panel, true);
            setVisible (true);
        }

        // Non-owning pointer to the content; it stays valid only as long as the window that owns
        // it.
        DeviceSelectorComponent* panel;
    };

    TEST (DeviceSelectorComponent, ShowsTheVirtualDeviceAndBracketedTextsForEmptyMidiLists)
    {
        // No fake device shapes, so the Virtual type and its Virtual Device are what initialise
        // opens; an empty returned string means it succeeded.
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");

        DeviceSelectorComponent panel (manager, 2, 2);
        panel.setSize (520, 400);

        ASSERT_NE (panel.getDeviceTypeBox(), nullptr); // two types: the box is shown
        EXPECT_EQ (panel.getDeviceTypeBox()->getText(), "Virtual");

        auto& settings = *panel.getAudioSettingsPanel();
        EXPECT_EQ (comboIn (settings, "outputDevice").getText(), "Virtual Device");
        // "<< none >>" comes after the real devices; choosing it (ID -1 in the next test) closes
        // the audio device.
        EXPECT_EQ (itemsOf (comboIn (settings, "outputDevice")), juce::StringArray ("Virtual Device", "<< none >>"));
        EXPECT_EQ (comboIn (settings, "sampleRate").getText(), "48000 Hz");
        EXPECT_EQ (comboIn (settings, "sampleRate").getSelectedId(), 48000);

        auto& sizes = comboIn (settings, "bufferSize");
        EXPECT_EQ (sizes.getSelectedId(), 512);
        // The bracketed latency is size over rate: 512 / 48000 = 10.67 ms, shown as 10.7; 4096 /
        // 48000 = 85.33, shown as 85.3.
        EXPECT_EQ (sizes.getText(), "512 samples (10.7 ms)");
        EXPECT_EQ (sizes.getItemText (sizes.indexOfItemId (4096)), "4096 samples (85.3 ms)");

        EXPECT_TRUE (panel.getMidiInputList().getDeviceNames().isEmpty());
        EXPECT_EQ (panel.getMidiInputList().getNoItemsMessage(), "(No MIDI inputs available)");
        EXPECT_TRUE (panel.getMidiOutputList().getDeviceNames().isEmpty());
        EXPECT_EQ (panel.getMidiOutputList().getNoItemsMessage(), "(No MIDI outputs available)");

        // The height follows the content: type box, three device rows, two two-row lists.
        EXPECT_GT (panel.getHeight(), 6 * DeviceSelectorComponent::itemHeight);
        EXPECT_LT (panel.getHeight(), 12 * DeviceSelectorComponent::itemHeight);

        PanelWindow window (manager, 520);
        saveScreenshot (window, "device-settings-panel-empty.png");
    }

    TEST (DeviceSelectorComponent, NoRunningDeviceIsSaidInWords)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
        DeviceSelectorComponent panel (manager, 2, 2);
        panel.setSize (520, 400);
        auto& settings = *panel.getAudioSettingsPanel();
        EXPECT_FALSE (settings.getNoDeviceNote().isVisible()) << "the Virtual device runs";

        // The user picks "<< none >>".
        comboIn (settings, "outputDevice").setSelectedId (-1, juce::sendNotificationSync);
        pumpMessages();
        ASSERT_EQ (manager.getCurrentAudioDevice(), nullptr);
        // Looked up again after the change rather than reusing settings, so the check reads the
        // panel the selector shows once the device has closed.
        auto& after = *panel.getAudioSettingsPanel();
        EXPECT_TRUE (after.getNoDeviceNote().isVisible());
        EXPECT_EQ (after.getNoDeviceNote().getText(), AudioDeviceSettingsPanel::noDeviceText);
        // Non-empty bounds show the note is laid out, not only marked visible.
        EXPECT_FALSE (after.getNoDeviceNote().getBounds().isEmpty());

        PanelWindow window (manager, 520);
        saveScreenshot (window, "device-settings-no-device.png");
    }

    TEST (DeviceSelectorComponent, ChoosingABufferSizeReopensTheDeviceWithIt)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
        DeviceSelectorComponent panel (manager, 2, 2);
        panel.setSize (520, 400);

        // With sendNotificationSync the box's change handler runs inside setSelectedId, so the
        // device has already reopened with 256 when the next line checks it.
        comboIn (*panel.getAudioSettingsPanel(), "bufferSize").setSelectedId (256, juce::sendNotificationSync);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 256);
        EXPECT_EQ (manager.createStateXml()->getIntAttribute ("audioDeviceBufferSize"), 256);

        comboIn (*panel.getAudioSettingsPanel(), "sampleRate").setSelectedId (96000, juce::sendNotificationSync);
        EXPECT_EQ (manager.getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);

        pumpMessages();
        // After the rate change the buffer box keeps 256, and its latency is worked out again for
        // 96000: 256 / 96000 = 2.67 ms, shown as 2.7.
        EXPECT_EQ (comboIn (*panel.getAudioSettingsPanel(), "bufferSize").getText(), "256 samples (2.7 ms)");
    }

    TEST (DeviceSelectorComponent, TickingTwoMidiOutputsLeavesBothOpenAndSavesBoth)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        manager.getLoopback().addOutput ("Synth");
        manager.getLoopback().addOutput ("Drums");
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");

        DeviceSelectorComponent panel (manager, 2, 2);
        panel.setSize (520, 400);
        auto& outputs = panel.getMidiOutputList();
        // Loopback outputs are listed in the order they were added: Synth is row 0, Drums row 1.
        ASSERT_EQ (outputs.getDeviceNames(), juce::StringArray ("Synth", "Drums"));

        pressReturnOnRow (outputs, 0);
        pressReturnOnRow (outputs, 1);
        pumpMessages();

        EXPECT_TRUE (outputs.isTicked (0));
        EXPECT_TRUE (outputs.isTicked (1));
        EXPECT_EQ (manager.getOpenMidiOutputNames(), juce::StringArray ("Synth", "Drums"));

        const auto xml = manager.createStateXml();
        juce::StringArray saved;
        // Each open output is saved as its own MIDIOUTPUT child carrying its name, in list order.
        for (auto* e : xml->getChildWithTagNameIterator ("MIDIOUTPUT"))
            saved.add (e->getStringAttribute ("name"));
        EXPECT_EQ (saved, juce::StringArray ("Synth", "Drums"));

        // Ticking again switches one off.
        pressReturnOnRow (outputs, 0);
        pumpMessages();
        EXPECT_FALSE (outputs.isTicked (0));
        EXPECT_EQ (manager.getOpenMidiOutputNames(), juce::StringArray ("Drums"));
    }

    /** Overfills the output's queue while its sending thread is stopped: five SysEx
        messages of 65529 bytes, of which three fit 256 KB. Returns the number dropped. */
    int overfill (DeviceManager& manager, const juce::String& output)
    {
        auto* device = manager.getOpenMidiOutput (output);
        // With the sending thread stopped nothing drains the queue, so all five messages pile up
        // in it before it restarts.
        device->stopBackgroundThread();

        // createSysExMessage adds the F0 and F7 framing bytes, so 65527 payload bytes make the
        // 65529-byte message.
        std::vector<juce::uint8> payload (65529 - 2, 0x11);
        juce::MidiBuffer buffer;
        buffer.addEvent (juce::MidiMessage::createSysExMessage (payload.data(), (int) payload.size()), 0);

        for (int i = 0; i < 5; ++i)
            device->sendBlockOfMessages (buffer, { juce::Time::getMillisecondCounterHiRes(), 48000.0, 512 });

        device->startBackgroundThread();
        // The count is not read back from the device; the tests compare this figure with what the
        // output list reports.
        return 2;
    }

    TEST (DeviceSelectorComponent, EachOutputHasAKeepTimingTickAndShowsWhatItDropped)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        manager.getLoopback().addOutput ("Synth");
        manager.getLoopback().addOutput ("Drums");
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
        // Only Drums is opened; Synth stays closed throughout.
        manager.setMidiOutputEnabled ("Drums", true);

        DeviceSelectorComponent panel (manager, 2, 2);
        panel.setSize (520, 400);
        auto& outputs = panel.getMidiOutputList();
        EXPECT_FALSE (outputs.isKeepingTiming (0));
        EXPECT_FALSE (outputs.isKeepingTiming (1));

        // Ticked for an open and for a closed output alike; the manager keeps the choice.
        outputs.flipKeepTiming (1);
        outputs.flipKeepTiming (0);
        pumpMessages();
        EXPECT_TRUE (outputs.isKeepingTiming (0));
        EXPECT_TRUE (outputs.isKeepingTiming (1));
        EXPECT_TRUE (manager.midiOutputKeepsTiming ("Drums"));
        EXPECT_TRUE (manager.midiOutputKeepsTiming ("Synth"));
        // Row 0 is Synth, which is still closed even though it now keeps timing.
        EXPECT_FALSE (outputs.isTicked (0)) << "keeping timing does not open the device";

        const auto xml = manager.createStateXml();
        // Drums is the only open output, so it is the first MIDIOUTPUT child; the choice is stored
        // as a keepTiming attribute on it.
        auto* drums = xml->getChildByName ("MIDIOUTPUT");
        ASSERT_NE (drums, nullptr);
        EXPECT_EQ (drums->getStringAttribute ("name"), "Drums");
        EXPECT_TRUE (drums->getBoolAttribute ("keepTiming"));

        outputs.flipKeepTiming (1);
        pumpMessages();
        EXPECT_FALSE (outputs.isKeepingTiming (1));
        // Unticking removes the attribute rather than writing it as false.
        EXPECT_FALSE (manager.createStateXml()->getChildByName ("MIDIOUTPUT")->hasAttribute ("keepTiming"));

        // A message that found no room is counted where the user sees the output.
        EXPECT_EQ (outputs.getNumDropped (1), 0);
        const auto dropped = overfill (manager, "Drums");
        // Returns true here because the Drums count has gone from 0 to 2.
        EXPECT_TRUE (outputs.updateDroppedCounts());
        EXPECT_EQ (outputs.getNumDropped (1), dropped);
    }

    TEST (DeviceSelectorComponent, TheSidePanelAndTheSettingsWindowFollowEachOther)
    {
        // One fake type with a single device shape; the assertion below confirms that initialise
        // chose this "Fake" type over Virtual.
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({ DeviceShape { "Card", 2, 2, { 48000.0 }, { 256, 512 }, 512 } }));
        manager.getLoopback().addInput ("Keys");
        ASSERT_EQ (manager.initialise (256, 256, nullptr), "");
        ASSERT_EQ (manager.getCurrentAudioDeviceType(), "Fake");

        // Two panels on one manager, neither told of the other: each learns of the other's changes
        // only through the manager.
        DeviceSelectorComponent side (manager, 2, 2), window (manager, 256, 256);
        side.setSize (400, 400);
        window.setSize (400, 400);

        // A MIDI input switched on in one panel is ticked in the other once the manager's
        // change message has arrived.
        pressReturnOnRow (side.getMidiInputList(), 0);
        // The other panel lags until the change message is delivered; the same holds for the
        // device type below.
        EXPECT_FALSE (window.getMidiInputList().isTicked (0));
        pumpMessages();
        EXPECT_TRUE (window.getMidiInputList().isTicked (0));
        EXPECT_TRUE (side.getMidiInputList().isTicked (0));

        // Another device type chosen in the window: the side panel shows it and its device.
        window.getDeviceTypeBox()->setText ("Virtual", juce::sendNotificationSync);
        EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Virtual");
        EXPECT_EQ (side.getDeviceTypeBox()->getText(), "Fake");
        pumpMessages();
        EXPECT_EQ (side.getDeviceTypeBox()->getText(), "Virtual");
        EXPECT_EQ (comboIn (*side.getAudioSettingsPanel(), "outputDevice").getText(), "Virtual Device");

        // Both now draw the same picture (without the row selected in one of them).
        side.getMidiInputList().deselectAllRows();
        const auto a = side.createComponentSnapshot (side.getLocalBounds());
        const auto b = window.createComponentSnapshot (window.getLocalBounds());
        ASSERT_EQ (a.getBounds(), b.getBounds());
        int differing = 0;
        // Counts differing pixels one by one, so a failure shows how far apart the two pictures
        // are.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }

    TEST (DeviceSelectorComponent, ShowsOpenDevicesTickedInAWindow)
    {
        TestDeviceManager manager (TestDeviceManager::fakeTypes ({}));
        manager.getLoopback().addInput ("Keystation 49");
        manager.getLoopback().addInput ("nanoKONTROL2");
        manager.getLoopback().addOutput ("Synth");
        manager.getLoopback().addOutput ("Drum machine");
        ASSERT_EQ (manager.initialise (2, 2, nullptr), "");
        manager.setMidiInputEnabled ("Keystation 49", true);
        manager.setMidiOutputEnabled ("Synth", true);
        manager.setMidiOutputEnabled ("Drum machine", true);
        manager.setMidiOutputKeepsTiming ("Synth", true);
        // Drum machine is row 1 of the outputs; the overfill leaves the two dropped messages
        // checked below.
        overfill (manager, "Drum machine");

        PanelWindow window (manager, 520);
        // Lets the manager's change messages reach the new window's panel, so ticks and counts are
        // up to date before they are read.
        pumpMessages();

        // The panel lays itself out to its content.
        EXPECT_LT (window.panel->getHeight(), 400);
        EXPECT_TRUE (window.panel->getMidiOutputList().isTicked (1));
        // Row 0 is Synth, the output set to keep timing above.
        EXPECT_TRUE (window.panel->getMidiOutputList().isKeepingTiming (0));
        EXPECT_EQ (window.panel->getMidiOutputList().getNumDropped (1), 2);
        saveScreenshot (window, "device-settings-panel.png");
    }
} // namespace
} // namespace quarniva
