// Pictures of the application as a user sees it: the main window with a dozen wired blocks
// and the "Blocks" side panel, every menu of the menu bar opened, and the IO window. The
// pictures are written when QUARNIVA_SCREENSHOT_DIR names a folder; the test also checks
// that each menu really opens and that the side panel shows the list.

#include "AppTestFixture.h"

#include "app/FilterIOConfigurationWindow.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "support/PlainProcessor.h"

namespace quarniva::test
{
namespace
{

class AppScreenshotTest : public AppFixture
{
protected:
    void write (const juce::Image& image, const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

        if (dir.isEmpty())
            return;

        auto file = juce::File (dir).getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** The window and whatever pop-up menu is open over it, as on the screen. */
    juce::Image snapshotWithPopups()
    {
        const auto area = window->getScreenBounds().getUnion ({ window->getScreenX(), window->getScreenY(), 1100, 700 });
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);

        auto& desktop = juce::Desktop::getInstance();
        juce::Array<juce::Component*> windows { window.get() }; // the main window under its pop-ups

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* component = desktop.getComponent (i); component != nullptr && component != window.get() && component->isShowing())
                windows.add (component);

        for (auto* component : windows)
        {

            const auto bounds = component->getScreenBounds();
            g.drawImageAt (component->createComponentSnapshot (component->getLocalBounds()),
                           bounds.getX() - area.getX(), bounds.getY() - area.getY());
        }

        return image;
    }

    int countPopupWindows() const
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* component = desktop.getComponent (i))
                if (component != window.get() && component->isShowing()
                    && juce::String (typeid (*component).name()).contains ("MenuWindow"))
                    ++count;

        return count;
    }
};

TEST_F (AppScreenshotTest, MainWindowSidePanelMenusAndIOWindow)
{
    saveOpenMidiDevices ({ "Keyboard" }, { "Synth" });
    startWindow ({ "Keyboard" }, { "Synth" });
    window->setTopLeftPosition (0, 0);
    window->setSize (1000, 650);

    // A dozen blocks: the two devices and ten transformers, wired in a chain.
    std::vector<AudioProcessorGraph::NodeID> chain;
    chain.push_back (addBlock (internalType ("MIDI Input"), { 0.08, 0.15 })->nodeID);

    int placed = 0;

    for (auto* type : window->getInternalTypes())
    {
        if (placed == 10 || type->category == "MIDI Input" || type->category == "MIDI Output"
            || InternalPluginFormat::createInstance (type->name, type->category, 48000.0, 512) == nullptr)
            continue; // devices are placed apart; blocks not built yet are left out

        if (auto* node = addBlock (*type, { 0.12 + 0.19 * (placed % 5), 0.38 + 0.3 * (placed / 5) }))
        {
            chain.push_back (node->nodeID);
            ++placed;
        }
    }

    chain.push_back (addBlock (internalType ("MIDI Output"), { 0.85, 0.15 })->nodeID);
    ASSERT_EQ (graph().getGraph().getNumNodes(), 12);

    for (size_t i = 0; i + 1 < chain.size(); ++i)
        graph().getGraph().addConnection ({ { chain[i], AudioProcessorGraph::midiChannelIndex },
                                            { chain[i + 1], AudioProcessorGraph::midiChannelIndex } });

    pump (200);
    write (snapshotWithPopups(), "app-main-window");

    holder().showSidePanel (false, false);
    ASSERT_TRUE (pumpUntil ([this] { return holder().getBlocksPanel().isPanelShowing()
                                            && holder().getBlocksPanel().getX() < holder().getWidth() - 200; }));
    pump (300);
    EXPECT_EQ (holder().getBlocksPanel().getWidth(), GraphDocumentComponent::sidePanelWidth);
    write (snapshotWithPopups(), "app-blocks-panel");
    holder().showSidePanel (false, true);
    pump (300);

    auto* menuBar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
    ASSERT_NE (menuBar, nullptr);

    for (int i = 0; i < window->getMenuBarNames().size(); ++i)
    {
        menuBar->showMenu (i);
        ASSERT_TRUE (pumpUntil ([this] { return countPopupWindows() > 0; })) << window->getMenuBarNames()[i];
        pump (100);
        write (snapshotWithPopups(), "app-menu-" + window->getMenuBarNames()[i].toLowerCase());
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([this] { return countPopupWindows() == 0; });
    }

    // The "Create a block" submenu, as the canvas shows it.
    juce::PopupMenu blocks;
    window->addPluginsToMenu (blocks);
    blocks.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 300, 200, 1, 1 }));
    ASSERT_TRUE (pumpUntil ([this] { return countPopupWindows() > 0; }));
    pump (100);
    write (snapshotWithPopups(), "app-menu-create-a-block");
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil ([this] { return countPopupWindows() == 0; });

    // The plug-ins manager at its first place, big enough for its list.
    window->showPluginListWindow();
    pump (200);
    auto* manager = window->getPluginListWindow();
    ASSERT_NE (manager, nullptr);
    EXPECT_EQ (manager->getPosition(), juce::Point<int> (60, 60));
    EXPECT_GE (manager->getWidth(), 300);
    EXPECT_GE (manager->getHeight(), 400);
    write (manager->createComponentSnapshot (manager->getLocalBounds()), "app-plugins-manager");

    // The device settings dialog.
    window->showAudioSettingsDialog();
    pump (200);
    auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    write (dialog->createComponentSnapshot (dialog->getLocalBounds()), "app-audio-settings");
    dialog->exitModalState (0);
    pump (100);

    PlainProcessor plugin (true, true, 2, 2);
    FilterIOConfigurationWindow io (plugin);
    write (io.createComponentSnapshot (io.getLocalBounds()), "app-io-window");
}

} // namespace
} // namespace quarniva::test
