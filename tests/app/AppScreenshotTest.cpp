// Pictures of the application as a user sees it: the main window with a dozen wired blocks
// and the "Blocks" side panel, every menu of the menu bar opened, and the IO window. The
// pictures are written when QUARNIVA_SCREENSHOT_DIR names a folder; the test also checks
// that each menu really opens and that the side panel shows the list.

#include "AppTestFixture.h"

#include "app/FilterComponent.h"
#include "app/FilterIOConfigurationWindow.h"
#include "app/GraphEditorPanel.h"
#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "support/PlainProcessor.h"

namespace quarniva::test
{
namespace
{

// Adds picture writing and pop-up detection to the application fixture; each test drives the real
// window through pump and pumpUntil.
class AppScreenshotTest : public AppFixture
{
protected:
    void write (const juce::Image& image, const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

        // With the variable unset nothing is written, but every check still runs.
        if (dir.isEmpty())
            return;

        auto file = juce::File (dir).getChildFile (name + ".png");
        // JUCE's FileOutputStream writes after the contents of an existing file, so the old
        // picture is removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** The window and whatever pop-up menu is open over it, as on the screen. */
    juce::Image snapshotWithPopups()
    {
        // The union with a 1100 by 700 box from the window's corner leaves room for menus that
        // hang past the window; a 1000 by 650 window at 0,0 gives 1100 by 700.
        const auto area = window->getScreenBounds().getUnion ({ window->getScreenX(), window->getScreenY(), 1100, 700 });
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);

        auto& desktop = juce::Desktop::getInstance();
        // The main window is drawn first, so the pop-ups drawn after it land on top.
        juce::Array<juce::Component*> windows { window.get() }; // the main window under its pop-ups

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* component = desktop.getComponent (i); component != nullptr && component != window.get() && component->isShowing())
                windows.add (component);

        for (auto* component : windows)
        {

            const auto bounds = component->getScreenBounds();
            // Screen positions are shifted by the area's origin; with the area at 0,0, a menu at
            // screen 300,200 lands at 300,200 in the image.
            g.drawImageAt (component->createComponentSnapshot (component->getLocalBounds()),
                           bounds.getX() - area.getX(), bounds.getY() - area.getY());
        }

        return image;
    }

    // Counts showing desktop windows whose runtime type name contains MenuWindow, which is how an
    // open pop-up menu is recognised here.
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
    // A fixed place and size keep the pictures and the menu positions the same on every run.
    window->setTopLeftPosition (0, 0);
    window->setSize (1000, 650);

    // A dozen blocks: the two devices and ten transformers, wired in a chain.
    std::vector<AudioProcessorGraph::NodeID> chain;
    chain.push_back (addBlock (internalType ("MIDI Input"), { 0.08, 0.15 })->nodeID);

    int placed = 0;

    for (auto* type : window->getInternalTypes())
    {
        // createInstance is called only to learn whether the type can be built; a null result
        // leaves the type out. Once ten blocks are placed, the rest are skipped.
        if (placed == 10 || type->category == "MIDI Input" || type->category == "MIDI Output"
            || InternalPluginFormat::createInstance (type->name, type->category, 48000.0, 512) == nullptr)
            continue; // devices are placed apart; blocks not built yet are left out

        // Five blocks to a row: placed 0 to 4 sit at height 0.38 with x from 0.12 to 0.88, and
        // placed 5 to 9 sit at 0.68.
        if (auto* node = addBlock (*type, { 0.12 + 0.19 * (placed % 5), 0.38 + 0.3 * (placed / 5) }))
        {
            chain.push_back (node->nodeID);
            ++placed;
        }
    }

    chain.push_back (addBlock (internalType ("MIDI Output"), { 0.85, 0.15 })->nodeID);
    // Input, ten blocks and output; the check fails when fewer than ten buildable types exist.
    ASSERT_EQ (graph().getGraph().getNumNodes(), 12);

    // Each block's MIDI goes on to the next, so twelve nodes get eleven connections.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        graph().getGraph().addConnection ({ { chain[i], AudioProcessorGraph::midiChannelIndex },
                                            { chain[i + 1], AudioProcessorGraph::midiChannelIndex } });

    // Gives the window time to lay out and paint the new blocks before the picture is taken.
    pump (200);
    write (snapshotWithPopups(), "app-main-window");

    holder().showSidePanel (false, false);
    // Waits until the panel shows and has slid in to within 200 px of the right edge; the pump
    // after it lets the movement settle.
    ASSERT_TRUE (pumpUntil ([this] { return holder().getBlocksPanel().isPanelShowing()
                                            && holder().getBlocksPanel().getX() < holder().getWidth() - 200; }));
    pump (300);
    EXPECT_EQ (holder().getBlocksPanel().getWidth(), GraphDocumentComponent::sidePanelWidth);
    write (snapshotWithPopups(), "app-blocks-panel");
    holder().showSidePanel (false, true);
    pump (300);

    auto* menuBar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
    ASSERT_NE (menuBar, nullptr);

    // Each menu is opened, pictured, dismissed and waited on until closed, so the next count of
    // pop-ups starts from zero.
    for (int i = 0; i < window->getMenuBarNames().size(); ++i)
    {
        menuBar->showMenu (i);
        // The menu's name is added to the failure message, so it shows which menu did not open.
        ASSERT_TRUE (pumpUntil ([this] { return countPopupWindows() > 0; })) << window->getMenuBarNames()[i];
        pump (100);
        write (snapshotWithPopups(), "app-menu-" + window->getMenuBarNames()[i].toLowerCase());
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([this] { return countPopupWindows() == 0; });
    }

    // The "Create a block" submenu, as the canvas shows it.
    juce::PopupMenu blocks;
    window->addPluginsToMenu (blocks);
    // A 1 by 1 target at 300,200 places the menu as a click on the canvas would.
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

    // Every column of the list shows without the user widening the window.
    auto* list = dynamic_cast<juce::PluginListComponent*> (manager->getContentComponent());
    ASSERT_NE (list, nullptr);
    auto& header = list->getTableListBox().getHeader();
    // The right edge of the last visible column must lie within the viewport, so no column hides
    // behind horizontal scrolling.
    EXPECT_LE (header.getColumnPosition (header.getNumColumns (true) - 1).getRight(),
               list->getTableListBox().getViewport()->getViewWidth());
    write (manager->createComponentSnapshot (manager->getLocalBounds()), "app-plugins-manager");

    // The device settings dialog.
    window->showAudioSettingsDialog();
    pump (200);
    // The settings dialog is modal, so it is found as the current modal component.
    auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    write (dialog->createComponentSnapshot (dialog->getLocalBounds()), "app-audio-settings");
    // Closed before the next step so it does not cover the windows pictured later.
    dialog->exitModalState (0);
    pump (100);

    PlainProcessor plugin (true, true, 2, 2);
    FilterIOConfigurationWindow io (plugin);
    write (io.createComponentSnapshot (io.getLocalBounds()), "app-io-window");
}

TEST_F (AppScreenshotTest, AWarningBoxDrawsItsIconInsideTheBox)
{
    CustomLookAndFeel lookAndFeel;

    // The same box with and without its icon: what the icon changes must lie inside.
    auto render = [&lookAndFeel] (juce::MessageBoxIconType icon)
    {
        juce::AlertWindow box ("Couldn't create filter", "The plug-in could not be loaded:\nno such file.", icon);
        box.setLookAndFeel (&lookAndFeel);
        box.addButton ("OK", 1);
        box.setSize (420, 180);
        auto image = box.createComponentSnapshot (box.getLocalBounds());
        box.setLookAndFeel (nullptr);
        return image;
    };

    const auto withIcon = render (juce::MessageBoxIconType::WarningIcon);
    const auto without = render (juce::MessageBoxIconType::NoIcon);
    write (withIcon, "app-warning-box");
    // Both renders must have the same size for the pixel-by-pixel comparison below.
    ASSERT_EQ (withIcon.getBounds(), without.getBounds());

    juce::Rectangle<int> changed;

    // Builds the bounding box of every pixel that differs, growing it one pixel at a time.
    for (int y = 0; y < withIcon.getHeight(); ++y)
        for (int x = 0; x < withIcon.getWidth(); ++x)
            if (withIcon.getPixelAt (x, y) != without.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                            : changed.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (changed.isEmpty());
    // The icon's changes must stay at least 4 px inside every edge of the box.
    EXPECT_TRUE (withIcon.getBounds().reduced (4).contains (changed)) << changed.toString();
}

TEST_F (AppScreenshotTest, TheSidePanelWrapsLongNamesAndTellsThemInFull)
{
    saveOpenMidiDevices ({ "Keyboard" }, {});
    startWindow ({ "Keyboard" });

    juce::PluginDescription tuner;
    // A long name with brackets and no natural break forces the row to wrap.
    tuner.name = tuner.descriptiveName = "x42 Instrument Tuner[SPDIF] With A Strobe Display";
    tuner.pluginFormatName = "LV2";
    tuner.category = "Analyzer";
    tuner.manufacturerName = "x42-plugins.com";
    tuner.fileOrIdentifier = "urn:test:tuner";
    window->getKnownPluginList().addType (tuner);
    pump (100);

    juce::ListBox list;
    GraphDocumentComponent::PluginListBoxModel model (list, window->getKnownPluginList());
    const auto types = window->getKnownPluginList().getTypes();
    int row = -1;

    for (int i = 0; i < types.size(); ++i)
        if (types.getReference (i).fileOrIdentifier == tuner.fileOrIdentifier)
            row = i;

    ASSERT_GE (row, 0);

    // Painted on a colour the row never uses: the margin around its box stays that colour.
    const int width = GraphDocumentComponent::sidePanelWidth, height = GraphDocumentComponent::listRowHeight;
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        // The row is painted over magenta, so any pixel the row does not touch stays magenta.
        g.fillAll (juce::Colours::magenta);
        model.paintListBoxItem (row, g, width, height, false);
    }
    write (image, "app-side-panel-long-name");

    // The rightmost 10 px of every row must stay magenta, so long text has to wrap before that
    // margin.
    for (int y = 0; y < height; ++y)
        for (int x = width - 10; x < width; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::magenta) << x << ", " << y;

    // The tooltip must still give the whole name that the row wrapped.
    EXPECT_TRUE (model.getTooltipForRow (row).contains (tuner.name));

    // A device is told by its name too, not only by its category.
    int deviceRows = 0;

    for (int i = 0; i < types.size(); ++i)
    {
        if (types.getReference (i).category == "MIDI Input")
        {
            ++deviceRows;
            EXPECT_TRUE (model.getTooltipForRow (i).contains (types.getReference (i).name));
        }
    }

    // Only the saved Keyboard input should appear as a MIDI Input row.
    EXPECT_EQ (deviceRows, 1);
}

TEST_F (AppScreenshotTest, ABlockFromTheCanvasMenuLandsAtTheClickWithinTheVisibleCanvas)
{
    startWindow();
    window->setTopLeftPosition (0, 0);
    window->setSize (1000, 650);
    holder().showSidePanel (false, false);
    ASSERT_TRUE (pumpUntil ([this] { return holder().getBlocksPanel().isPanelShowing()
                                            && holder().getBlocksPanel().getX() < holder().getWidth() - 200; }));
    pump (300);

    auto& canvas = panel();
    const auto visible = canvas.getVisibleArea();
    // The side panel's left edge is converted into canvas coordinates before the comparison.
    const auto sidePanelLeft = canvas.getLocalArea (&holder(), holder().getBlocksPanel().getBounds()).getX();
    EXPECT_LE (visible.getRight(), sidePanelLeft);
    EXPECT_GT (visible.getWidth(), 300);

    struct Click
    {
        const char* where;
        juce::Point<int> point;
        bool exactlyThere;
    };

    // Only the centre click must put the block's centre exactly on the point; the clicks near the
    // edges only need the block to end up wholly inside the visible area.
    const Click clicks[] {
        { "inside", visible.getCentre(), true },
        { "beside the side panel", { visible.getRight() - 5, visible.getCentreY() }, false },
        { "at the bottom edge", { visible.getX() + 150, visible.getBottom() - 2 }, false },
    };

    for (auto& click : clicks)
    {
        SCOPED_TRACE (click.where);
        const auto before = graph().getGraph().getNumNodes();
        canvas.createNewBlock (internalType ("MIDI Transformer"), click.point);
        ASSERT_TRUE (pumpUntil ([&] { return graph().getGraph().getNumNodes() == before + 1; }));
        pump (50);

        // Relies on the new node being appended last, at index before.
        auto* block = canvas.getComponentForNode (graph().getGraph().getNode (before)->nodeID);
        ASSERT_NE (block, nullptr);
        // Near an edge the block must be moved inwards, not left under the side panel or below the
        // bottom edge.
        EXPECT_TRUE (visible.contains (block->getBounds())) << block->getBounds().toString();

        if (click.exactlyThere)
        {
            EXPECT_EQ (block->getCentreOnPanel(), click.point);
        }
    }

    write (snapshotWithPopups(), "app-blocks-placed-beside-side-panel");
}

} // namespace
} // namespace quarniva::test
