#include "app/MainHostWindow.h"

#include "app/AppDialogs.h"
#include "app/AsyncQuitRetrier.h"
#include "app/ExternalEditorGuard.h"
#include "app/FilterIOConfigurationWindow.h"
#include "app/FilterComponent.h"
#include "app/GraphEditorPanel.h"
#include "app/KnownPluginSorter.h"
#include "app/MidiLV2PluginFormat.h"
#include "app/MidiPluginListComponent.h"
#include "app/MidiVST3PluginFormat.h"
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/IconFactory.h"
#include "document/UserMessages.h"
#include "engine/AudioGraphIOProcessor.h"
#include "app/DeviceSelectorComponent.h"

namespace quarniva
{

namespace
{
    constexpr const char* applicationName = "Quarniva Plexadra";

    juce::PropertiesFile* userSettings()
    {
        return AppSettings::getUserSettings();
    }

    juce::Colour darkerByPointFour (juce::Colour colour)
    {
        constexpr float factor = 0.71428573f;
        return juce::Colour ((juce::uint8) (colour.getRed() * factor),
                             (juce::uint8) (colour.getGreen() * factor),
                             (juce::uint8) (colour.getBlue() * factor),
                             colour.getAlpha());
    }

    bool isDeviceCategory (const juce::String& category)
    {
        return category == "MIDI Input" || category == "MIDI Output";
    }

    juce::RecentlyOpenedFilesList readRecentFiles()
    {
        juce::RecentlyOpenedFilesList recent;

        if (auto* settings = userSettings())
            recent.restoreFromString (settings->getValue (FilterGraph::recentFilesKey));

        return recent;
    }
}

//==============================================================================
MainHostWindow::MainHostWindow (juce::ApplicationCommandManager& commands, std::unique_ptr<DeviceManager> devices)
    : juce::DocumentWindow (applicationName,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons),
      commandManager (commands),
      deviceManager (devices != nullptr ? std::move (devices) : std::make_unique<DeviceManager>())
{
    formatManager.addFormat (new MidiVST3PluginFormat());
    formatManager.addFormat (new MidiLV2PluginFormat());
    internalFormat = new InternalPluginFormat();
    formatManager.addFormat (internalFormat);

    {
        std::unique_ptr<juce::XmlElement> savedDevices;

        if (auto* settings = userSettings())
            savedDevices = AppSettings::getXmlValue (*settings, SettingsKeys::audioDeviceState);

        // No audio inputs: the graph carries MIDI only, and output-only devices open too.
        deviceManager->initialise (0, 256, savedDevices.get());
    }

    setResizable (true, false);
    setResizeLimits (5, 4, 10000, 10000);
    centreWithSize (800, 600);

    graphHolder = std::make_unique<GraphDocumentComponent> (formatManager, *deviceManager, knownPluginList);
    setContentNonOwned (graphHolder.get(), false);

    if (auto* settings = userSettings())
        restoreWindowStateFromString (settings->getValue (SettingsKeys::mainWindowPos));

    // Chosen before the window is shown: switching the title bar of a visible window
    // replaces its native window with a new one.
    setUsingNativeTitleBar (true);
    setVisible (true);

    restoreKnownPluginList();

    knownPluginList.addChangeListener (this);

    if (auto* graph = graphHolder->getGraph())
    {
        graph->addChangeListener (this);
        graph->onDeviceSettingsRequested = [this] { showAudioSettingsDialog(); };
    }

    addKeyListener (commandManager.getKeyMappings());

   #if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu (this);
   #else
    setMenuBar (this);
   #endif

    commandManager.setFirstCommandTarget (this);

    juce::LookAndFeel::setDefaultLookAndFeel (CustomLookAndFeel::getInstance());

    if (auto* panel = graphHolder->getGraphPanel())
        panel->getUndoManager().addChangeListener (this);

    PluginWindow::setIOEditorFactory ([] (juce::AudioProcessor& processor) -> juce::AudioProcessorEditor*
    {
        return new FilterIOConfigurationWindow (processor);
    });

    if (auto* settings = userSettings())
    {
        editorGuard = std::make_unique<ExternalEditorGuard> (settings->getFile().getParentDirectory());
        PluginWindow::setEditorGuard (editorGuard.get());
    }
}

MainHostWindow::~MainHostWindow()
{
    pluginListWindow = nullptr;
    knownPluginList.removeChangeListener (this);
    deviceManager->removeChangeListener (this);

    if (graphHolder != nullptr)
    {
        if (auto* graph = graphHolder->getGraph())
        {
            graph->removeChangeListener (this);
            graph->onDeviceSettingsRequested = nullptr;
        }

        if (auto* panel = graphHolder->getGraphPanel())
            panel->getUndoManager().removeChangeListener (this);
    }

    if (auto* settings = userSettings())
        settings->setValue (SettingsKeys::mainWindowPos, getWindowStateAsString());

    clearContentComponent();

   #if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu (nullptr);
   #else
    setMenuBar (nullptr);
   #endif

    removeKeyListener (commandManager.getKeyMappings());

    if (commandManager.getFirstCommandTarget (0) == this)
        commandManager.setFirstCommandTarget (nullptr);

    graphHolder = nullptr;
    PluginWindow::setIOEditorFactory ({});

    if (editorGuard != nullptr)
        PluginWindow::setEditorGuard (nullptr);
    IconFactory::remove();
}

//==============================================================================
void MainHostWindow::fillDeviceDescriptions (InternalPluginFormat& format) const
{
    auto& system = deviceManager->getMidiDeviceSystem();
    const auto openInputs = deviceManager->getOpenMidiInputNames();
    const auto openOutputs = deviceManager->getOpenMidiOutputNames();

    auto describe = [] (AudioGraphIOProcessor::IODeviceType type, const juce::String& name)
    {
        AudioGraphIOProcessor node (type, name, 48000.0);
        auto* description = new juce::PluginDescription();
        node.fillInPluginDescription (*description);
        return description;
    };

    format.midiInputDescriptions.clear();
    format.midiOutputDescriptions.clear();

    for (const auto& name : system.getInputNames())
        if (openInputs.contains (name))
            format.midiInputDescriptions.add (describe (AudioGraphIOProcessor::midiInputNode, name));

    for (const auto& name : system.getOutputNames())
        if (openOutputs.contains (name))
            format.midiOutputDescriptions.add (describe (AudioGraphIOProcessor::midiOutputNode, name));
}

void MainHostWindow::restoreKnownPluginList()
{
    if (auto* settings = userSettings())
    {
        if (auto saved = AppSettings::getXmlValue (*settings, SettingsKeys::pluginList))
        {
            knownPluginList.clear();
            knownPluginList.clearBlacklistedFiles();

            if (saved->getTagName().equalsIgnoreCase ("KNOWNPLUGINS"))
            {
                for (auto* child : saved->getChildIterator())
                {
                    if (child->hasTagName ("BLACKLISTED"))
                    {
                        knownPluginList.addToBlacklist (child->getStringAttribute ("id"));
                    }
                    else
                    {
                        juce::PluginDescription description;

                        if (description.loadFromXml (*child))
                            knownPluginList.addType (description);
                    }
                }
            }
        }
    }

    // (addType puts each entry first; the sort below sets the order.)
    auto types = knownPluginList.getTypes();

    for (int i = types.size(); --i >= 0;)
        if (types.getReference (i).category == "MIDI Input" || types.getReference (i).category == "MIDI Output")
            knownPluginList.removeType (types.getReference (i));

    fillDeviceDescriptions (*internalFormat);

    deviceManager->addChangeListener (this);

    internalTypes.clear();
    internalFormat->getAllTypes (internalTypes);

    types = knownPluginList.getTypes();

    for (int i = types.size(); --i >= 0;)
    {
        const auto& type = types.getReference (i);

        if (type.pluginFormatName != "Internal")
            continue;

        bool stillExists = false;

        for (auto* internal : internalTypes)
            stillExists = stillExists || internal->name == type.name;

        if (! stillExists)
            knownPluginList.removeType (type);
    }

    addMissingInternalTypes();
    KnownPluginSorter::sort (knownPluginList, juce::KnownPluginList::sortByCategory, true);
}

void MainHostWindow::addMissingInternalTypes()
{
    for (auto* type : internalTypes)
        if (knownPluginList.getTypeForIdentifierString (type->createIdentifierString()) == nullptr)
            knownPluginList.addType (*type);
}

void MainHostWindow::rebuildDeviceEntries()
{
    InternalPluginFormat fresh;
    fillDeviceDescriptions (fresh);
    internalTypes.clear();
    fresh.getAllTypes (internalTypes);

    const auto types = knownPluginList.getTypes();

    for (int i = types.size(); --i >= 0;)
        if (types.getReference (i).pluginFormatName == "Internal")
            knownPluginList.removeType (types.getReference (i));

    // Each re-added type goes to the front, which alone would list the blocks backwards:
    // restore the list's one order.
    addMissingInternalTypes();
    KnownPluginSorter::sort (knownPluginList, juce::KnownPluginList::sortByCategory, true);
    menuItemsChanged();
}

//==============================================================================
void MainHostWindow::tryToQuitApplication()
{
    int numOpenWindows = 0;

    if (graphHolder != nullptr)
    {
        if (auto* graph = graphHolder->getGraph())
        {
            numOpenWindows = graph->getNumOpenWindows();
            graph->closeAnyOpenPluginWindows();
        }
    }

    if (numOpenWindows > 0 || juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        retryQuitLater();
        return;
    }

    if (graphHolder != nullptr)
    {
        if (auto* graph = graphHolder->getGraph())
            if (AppDialogs::saveIfNeededAndUserAgrees (*graph) != juce::FileBasedDocument::savedOk)
                return;

        graphHolder->releaseGraph();
    }

    if (onQuitApproved)
        onQuitApproved();
    else
        juce::JUCEApplicationBase::quit();
}

void MainHostWindow::retryQuitLater()
{
    AsyncQuitRetrier::start ([safeThis = juce::WeakReference<MainHostWindow> (this)]
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
        else if (safeThis != nullptr)
            safeThis->tryToQuitApplication();
    });
}

void MainHostWindow::closeButtonPressed()
{
    tryToQuitApplication();
}

void MainHostWindow::activeWindowStatusChanged()
{
    if (! isActiveWindow() || graphHolder == nullptr)
        return;

    if (auto* graph = graphHolder->getGraph())
        for (int i = 0; i < graph->getNumOpenWindows(); ++i)
            if (auto* window = graph->getOpenWindow (i))
                window->toFront (false);
}

MainHostWindow* MainHostWindow::findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<MainHostWindow*> (desktop.getComponent (i)))
            return window;

    return nullptr;
}

//==============================================================================
juce::StringArray MainHostWindow::getMenuBarNames()
{
    return { "File", "Edit", "Blocks", "Options", "Windows" };
}

juce::PopupMenu MainHostWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    switch (topLevelMenuIndex)
    {
        case 0:
        {
            menu.addCommandItem (&commandManager, newFile);
            menu.addCommandItem (&commandManager, open);

            auto recent = readRecentFiles();
            juce::PopupMenu recentMenu;
            recent.createPopupMenuItems (recentMenu, recentFilesBaseID, true, true);
            menu.addSubMenu ("Open recent file", recentMenu);

            menu.addCommandItem (&commandManager, save);
            menu.addCommandItem (&commandManager, saveAs);
            menu.addSeparator();
            menu.addCommandItem (&commandManager, juce::StandardApplicationCommandIDs::quit);
            break;
        }

        case 1:
            menu.addCommandItem (&commandManager, undo);
            menu.addCommandItem (&commandManager, redo);
            menu.addSeparator();
            menu.addCommandItem (&commandManager, deleteObject);
            break;

        case 2:
        {
            juce::PopupMenu blocks;
            addPluginsToMenu (blocks);
            menu.addSubMenu ("Create a block", blocks);
            menu.addCommandItem (&commandManager, toggleCompactView);
            menu.addCommandItem (&commandManager, toggleAllCompactView);
            break;
        }

        case 3:
            menu.addCommandItem (&commandManager, showPluginListEditor);
            menu.addCommandItem (&commandManager, showAudioSettings);
            menu.addSeparator();
            menu.addCommandItem (&commandManager, panic);
            break;

        case 4:
            menu.addCommandItem (&commandManager, showSidePanel);
            menu.addCommandItem (&commandManager, allWindowsForward);
            menu.addCommandItem (&commandManager, showMidiMappings);
            break;

        default:
            break;
    }

    return menu;
}

void MainHostWindow::menuItemSelected (int menuItemID, int)
{
    if (menuItemID >= recentFilesBaseID && menuItemID < recentFilesBaseID + 100)
    {
        const auto file = readRecentFiles().getFile (menuItemID - recentFilesBaseID);

        if (file != juce::File())
            replaceDocument (Replacement::fromFile, file);

        return;
    }

    if (auto* type = getChosenType (menuItemID))
    {
        if (graphHolder == nullptr)
            return;

        if (auto* panel = graphHolder->getGraphPanel())
        {
            auto& random = juce::Random::getSystemRandom();
            const auto r1 = random.nextDouble();
            const auto r2 = random.nextDouble();
            panel->createNewBlock (*type, { juce::roundToInt (getWidth() * (0.3 + 0.6 * r1)),
                                             juce::roundToInt (getHeight() * (0.3 + 0.6 * r2)) });
        }
    }
}

void MainHostWindow::menuBarActivated (bool isActivated)
{
    if (isActivated && graphHolder != nullptr)
        juce::Component::unfocusAllComponents();
}

void MainHostWindow::addPluginsToMenu (juce::PopupMenu& menu) const
{
    int itemID = 0;

    auto addCategory = [this, &itemID] (juce::PopupMenu& submenu, const juce::String& category, bool devicesOnce)
    {
        for (auto* type : internalTypes)
        {
            if (type->category != category)
                continue;

            bool enabled = true;

            if (devicesOnce)
                if (auto* graph = graphHolder->getGraph())
                    enabled = graph->getNodeForName (type->descriptiveName) == nullptr;

            submenu.addItem (++itemID, type->name, enabled);
        }
    };

    // Item numbers are positions in internalTypes: devices first, then the blocks by category.
    if (graphHolder != nullptr)
    {
        juce::PopupMenu inputs, outputs;
        addCategory (inputs, "MIDI Input", true);
        addCategory (outputs, "MIDI Output", true);
        menu.addSubMenu ("MIDI Inputs", inputs);
        menu.addSubMenu ("MIDI Outputs", outputs);
    }
    else
    {
        for (auto* type : internalTypes)
            if (isDeviceCategory (type->category))
                ++itemID;
    }

    menu.addSeparator();

    juce::PopupMenu transformers, generators, monitors;
    addCategory (transformers, "MIDI Transformer", false);
    addCategory (generators, "MIDI Generator", false);
    addCategory (monitors, "MIDI Monitor", false);
    menu.addSubMenu ("MIDI Transformers", transformers);
    menu.addSubMenu ("MIDI Generators", generators);
    menu.addSubMenu ("MIDI Monitors", monitors);

    menu.addSeparator();

    const auto types = knownPluginList.getTypes();

    for (int i = 0; i < types.size(); ++i)
        if (types.getReference (i).pluginFormatName != "Internal")
            menu.addItem (~i, types.getReference (i).name);
}

const juce::PluginDescription* MainHostWindow::getChosenType (int menuItemID) const
{
    if (menuItemID >= 1 && menuItemID <= internalTypes.size())
        return internalTypes[menuItemID - 1];

    const auto index = ~menuItemID;

    if (menuItemID < 0)
    {
        const auto types = knownPluginList.getTypes();

        if (juce::isPositiveAndBelow (index, types.size()))
        {
            // A copy: the list may change (a scan) while the caller still holds the result.
            chosenExternalType = types.getReference (index);
            return &chosenExternalType;
        }
    }

    return nullptr;
}

//==============================================================================
juce::ApplicationCommandTarget* MainHostWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

const std::vector<MainHostWindow::Command>& MainHostWindow::getCommands()
{
    using Window = MainHostWindow;
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;

    auto canUndo = [] (Window& w) { auto* panel = w.getGraphPanel(); return panel != nullptr && panel->getUndoManager().canUndo(); };
    auto canRedo = [] (Window& w) { auto* panel = w.getGraphPanel(); return panel != nullptr && panel->getUndoManager().canRedo(); };
    auto hasActiveObject = [] (Window& w) { auto* panel = w.getGraphPanel(); return panel != nullptr && panel->getActiveObject() != nullptr; };

    // In the order getAllCommands gives them.
    static const std::vector<Command> commands {
        { newFile, "New", "Creates a new file", { { 'n', command, 0 } }, {},
          [] (Window& w) { w.replaceDocument (Replacement::newDocument); } },
        { open, "Open...", "Opens a  file", { { 'o', command, 0 } }, {},
          [] (Window& w) { w.replaceDocument (Replacement::chooseFile); } },
        { save, "Save", "Saves to a file", { { 's', command, 0 } }, {},
          [] (Window& w) { if (auto* graph = w.getGraph()) graph->save (true, true); } },
        { saveAs, "Save As...", "Saves a copy to a file", { { 's', command | shift, 0 } }, {},
          [] (Window& w) { if (auto* graph = w.getGraph()) graph->saveAs (juce::File(), true, true, true); } },
        { undo, "Undo", "Undo last action", { { 'z', command, 0 } }, canUndo,
          [] (Window& w) { if (auto* panel = w.getGraphPanel()) panel->getUndoManager().undo(); } },
        { redo, "Redo", "Redo last action", { { 'y', command, 0 } }, canRedo,
          [] (Window& w) { if (auto* panel = w.getGraphPanel()) panel->getUndoManager().redo(); } },
        { showPluginListEditor, "Plugins and blocks manager", "", { { 'p', command, 0 } }, {},
          [] (Window& w) { w.showPluginListWindow(); } },
        { showAudioSettings, "Processing engine settings", "", { { 'a', command, 0 } }, {},
          [] (Window& w) { w.showAudioSettingsDialog(); } },
        { toggleDoublePrecision, "Double floating point precision rendering", "", {}, {},
          [] (Window& w) { w.toggleDoublePrecisionSetting(); } },
        { showSidePanel, "Show/hide blocks panel", "Show/hide blocks panel", { { 'b', command, 0 } }, {},
          [] (Window& w) { w.toggleBlocksPanel(); } },
        { allWindowsForward, "All Windows Forward", "Bring all block windows forward", { { 'w', command, 0 } }, {},
          [] (Window& w) { w.bringAllWindowsForward(); } },
        { deleteObject, "Delete", "Delete active object",
          { { juce::KeyPress::deleteKey, 0, 0 }, { juce::KeyPress::backspaceKey, 0, 0 } }, hasActiveObject,
          [] (Window& w) { if (auto* panel = w.getGraphPanel()) panel->removeObject (panel->getActiveObject()); } },
        { toggleCompactView, "Toggle block compact view", "Toggle block compact view", { { 't', command, 0 } }, hasActiveObject,
          [] (Window& w)
          {
              if (auto* panel = w.getGraphPanel())
                  if (auto* block = dynamic_cast<GraphEditorPanel::FilterComponent*> (panel->getActiveObject()))
                      block->toggleCompactView (false, false);
          } },
        { toggleAllCompactView, "Toggle all blocks compact view", "Toggle all blocks compact view", {}, {},
          [] (Window& w) { if (auto* panel = w.getGraphPanel()) panel->toggleAllCompactView(); } },
        { panic, "Panic", "Ends every note on every MIDI output", { { 'p', command | shift, 0 } }, {},
          [] (Window& w) { w.getDeviceManager().panic(); } },
        { showMidiMappings, "MIDI mappings", "Shows every MIDI learn mapping of the document", { { 'm', command | shift, 0 } }, {},
          [] (Window& w) { w.showMidiMappingsWindow(); } },
    };

    return commands;
}

const MainHostWindow::Command* MainHostWindow::findCommand (juce::CommandID commandID)
{
    for (auto& entry : getCommands())
        if (entry.id == commandID)
            return &entry;

    return nullptr;
}

void MainHostWindow::getAllCommands (juce::Array<juce::CommandID>& commandIDs)
{
    for (auto& entry : getCommands())
        commandIDs.add (entry.id);
}

bool MainHostWindow::isDoublePrecisionProcessing()
{
    if (auto* settings = userSettings())
        return settings->getBoolValue (SettingsKeys::doublePrecisionProcessing, false);

    return false;
}

void MainHostWindow::updatePrecisionMenuItem (juce::ApplicationCommandInfo& info)
{
    info.setInfo ("Double floating point precision rendering", {}, "General", 0);
    info.setTicked (isDoublePrecisionProcessing());
}

void MainHostWindow::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == toggleDoublePrecision)
    {
        updatePrecisionMenuItem (result);
        return;
    }

    if (auto* entry = findCommand (commandID))
    {
        result.setInfo (entry->name, entry->description, "General", 0);

        for (auto& key : entry->keys)
            result.defaultKeypresses.add (key);

        if (entry->isActive)
            result.setActive (entry->isActive (*this));
    }
}

bool MainHostWindow::perform (const InvocationInfo& info)
{
    auto* entry = findCommand (info.commandID);

    if (entry == nullptr)
        return false;

    entry->run (*this);
    return true;
}

FilterGraph* MainHostWindow::getGraph() const noexcept
{
    return graphHolder != nullptr ? graphHolder->getGraph() : nullptr;
}

GraphEditorPanel* MainHostWindow::getGraphPanel() const noexcept
{
    return graphHolder != nullptr ? graphHolder->getGraphPanel() : nullptr;
}

void MainHostWindow::toggleDoublePrecisionSetting()
{
    const bool newValue = ! isDoublePrecisionProcessing();

    if (auto* settings = userSettings())
        settings->setValue (SettingsKeys::doublePrecisionProcessing, newValue);

    menuItemsChanged();

    if (graphHolder != nullptr)
        graphHolder->setDoublePrecision (newValue);
}

void MainHostWindow::toggleBlocksPanel()
{
    if (graphHolder == nullptr)
        return;

    auto& blocksPanel = graphHolder->getBlocksPanel();
    blocksPanel.showOrHide (! blocksPanel.isPanelShowing());
    graphHolder->checkAvailableWidth();
    graphHolder->setLastShownPanel (&blocksPanel);
}

void MainHostWindow::showMidiMappingsWindow()
{
    auto* graph = getGraph();

    if (graph == nullptr)
        return;

    if (midiMappingsWindow == nullptr || midiMappingsDocument.get() != graph)
    {
        midiMappingsWindow = std::make_unique<MidiMappingsWindow> (*graph);
        midiMappingsDocument = graph;
    }

    midiMappingsWindow->setVisible (true);
    midiMappingsWindow->toFront (true);
}

void MainHostWindow::bringAllWindowsForward()
{
    auto& desktop = juce::Desktop::getInstance();
    juce::Component* first = nullptr;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);

        if (window == this || dynamic_cast<juce::TopLevelWindow*> (window) == nullptr)
            continue;

        if (first == nullptr)
        {
            window->toFront (false);
            first = window;
        }
        else
        {
            window->toBehind (first);
        }
    }
}

//==============================================================================
void MainHostWindow::replaceDocument (Replacement kind, const juce::File& file)
{
    if (graphHolder == nullptr)
        return;

    auto* graph = graphHolder->getGraph();

    if (graph == nullptr)
        return;

    if (AppDialogs::saveIfNeededAndUserAgrees (*graph) != juce::FileBasedDocument::savedOk)
        return;

    auto fileToLoad = file;

    if (kind == Replacement::chooseFile)
    {
        fileToLoad = AppDialogs::chooseFileToOpen ("Load a graph", graph->getLastDocumentOpened(), "*.sml");

        if (fileToLoad == juce::File())
            return;
    }

    graph->presets.deletePresets();

    if (kind == Replacement::newDocument)
    {
        graph->newDocument();
    }
    else
    {
        const auto result = graph->loadFrom (fileToLoad, false);

        if (result.failed())
            UserMessages::showWarning (TRANS ("Failed to open file..."),
                                       TRANS ("There was an error while trying to load the file: FLNM")
                                           .replace ("FLNM", "\n" + fileToLoad.getFullPathName())
                                           + "\n\n" + result.getErrorMessage());
    }

    graphHolder->clearUndoHistory();

    if (auto* titleBar = graphHolder->getTitleBar())
        titleBar->refreshPresets();

    updateTitle();
}

void MainHostWindow::showAudioSettingsDialog()
{
    auto* selector = new DeviceSelectorComponent (*deviceManager, 256, 256);
    selector->setSize (500, 650);

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned (selector);
    options.dialogTitle = "Audio Settings";
    options.dialogBackgroundColour = darkerByPointFour (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;

    auto* dialog = options.create();
    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::WeakReference<MainHostWindow> (this)] (int)
        {
            if (safeThis == nullptr)
                return;

            if (auto* settings = userSettings())
            {
                auto state = safeThis->deviceManager->createStateXml();
                settings->setValue (SettingsKeys::audioDeviceState, state.get());
                settings->saveIfNeeded();
            }

            if (safeThis->graphHolder != nullptr)
                if (auto* graph = safeThis->graphHolder->getGraph())
                    graph->getGraph().removeIllegalConnections();
        }), true);
}

void MainHostWindow::showPluginListWindow()
{
    if (pluginListWindow == nullptr)
        pluginListWindow = std::make_unique<PluginListWindow> (*this);

    pluginListWindow->toFront (true);
}

//==============================================================================
void MainHostWindow::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (graphHolder == nullptr)
        return;

    if (files.size() == 1 && juce::File (files[0]).hasFileExtension (".sml"))
    {
        replaceDocument (Replacement::fromFile, juce::File (files[0]));
        return;
    }

    juce::OwnedArray<juce::PluginDescription> typesFound;
    knownPluginList.scanAndAddDragAndDroppedFiles (formatManager, files, typesFound);

    auto* graph = graphHolder->getGraph();
    auto* panel = graphHolder->getGraphPanel();

    if (graph == nullptr || panel == nullptr || panel->getWidth() <= 0 || panel->getHeight() <= 0)
        return;

    const auto position = panel->getLocalPoint (this, juce::Point<int> (x, y)).toDouble();
    const juce::Point<double> fraction (position.x / panel->getWidth(), position.y / panel->getHeight());

    for (int i = 0; i < juce::jmin (5, typesFound.size()); ++i)
        graph->addPlugin (*typesFound.getUnchecked (i), fraction);
}

//==============================================================================
void MainHostWindow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &knownPluginList)
    {
        menuItemsChanged();

        // The list as it is now is what gets stored; re-adding missing internal types
        // changes it again, and that change stores the completed list.
        auto xml = knownPluginList.createXml();
        addMissingInternalTypes();

        if (auto* settings = userSettings())
        {
            settings->setValue (SettingsKeys::pluginList, xml.get());
            settings->saveIfNeeded();
        }
    }
    else if (graphHolder != nullptr && source == graphHolder->getGraph())
    {
        updateTitle();
    }
    else if (source == deviceManager.get())
    {
        rebuildDeviceEntries();
    }
    else
    {
        menuItemsChanged();
    }
}

void MainHostWindow::updateTitle()
{
    juce::String title (applicationName);

    if (graphHolder != nullptr)
        if (auto* graph = graphHolder->getGraph())
            if (graph->getFile().existsAsFile())
                title = graph->getFile().getFileName() + " - " + applicationName;

    setName (title);
}

//==============================================================================
MainHostWindow::PluginListWindow::PluginListWindow (MainHostWindow& o)
    : juce::DocumentWindow ("Available Plugins",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      owner (o)
{
    if (auto* settings = userSettings())
    {
        // Wide enough for every column of the list (the framework makes it 400 wide).
        auto* list = new MidiPluginListComponent (owner.formatManager, owner.knownPluginList, *settings);
        list->setSize (initialWidth, 600);
        setContentOwned (list, true);
    }

    setResizable (true, false);
    setResizeLimits (300, 400, 2000, 1500);
    setTopLeftPosition (60, 60);

    if (auto* settings = userSettings())
        restoreWindowStateFromString (settings->getValue (SettingsKeys::listWindowPos));

    setVisible (true);
}

MainHostWindow::PluginListWindow::~PluginListWindow()
{
    if (auto* settings = userSettings())
        settings->setValue (SettingsKeys::listWindowPos, getWindowStateAsString());

    clearContentComponent();
}

void MainHostWindow::PluginListWindow::closeButtonPressed()
{
    owner.pluginListWindow = nullptr;
}

} // namespace quarniva
