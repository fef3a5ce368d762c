/*
 * The program's main window owns the device manager, the plug-in formats, the list of known types
 * and the graph's document component, and it serves as menu bar model, command target and change
 * listener. A change to the known list stores the list in the settings and rebuilds the menus, a
 * device change rebuilds the device entries, a graph change retitles the window, and an
 * undo-manager change refreshes the menus. One static command table drives getAllCommands,
 * getCommandInfo and perform. Quitting cancels open dialogs, asks to save, closes the block
 * windows, discards recovery and releases the graph, in that order. A safety copy of the document
 * is written before an external editor opens, and it can be restored after a crash.
 */
#include "app/MainHostWindow.h"

#include <map>

#include "app/AppDialogs.h"
#include "app/AsyncQuitRetrier.h"
#include "app/ScopedOutputToLog.h"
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
#include "document/RemotePluginInstance.h"
#include "document/UserMessages.h"
#include "engine/AudioGraphIOProcessor.h"
#include "app/DeviceSelectorComponent.h"

namespace quarniva
{

namespace
{
    constexpr const char* applicationName = "Quarniva Plexadra";

    // External plug-ins run in host processes of their own unless the user says otherwise:
    // whatever a plug-in does wrong then ends its own process, not the program.
    constexpr bool pluginsInOwnProcessesByDefault = true;

    // This can be null. Every caller checks for that, and then nothing is read or written.
    juce::PropertiesFile* userSettings()
    {
        return AppSettings::getUserSettings();
    }

    // Scales each colour channel by the factor and truncates it, keeping alpha. For example, red
    // 200 becomes 142.
    juce::Colour darkerByPointFour (juce::Colour colour)
    {
        constexpr float factor = 0.71428573f;
        return juce::Colour ((juce::uint8) (colour.getRed() * factor),
                             (juce::uint8) (colour.getGreen() * factor),
                             (juce::uint8) (colour.getBlue() * factor),
                             colour.getAlpha());
    }

    // These strings must equal the device entries' categories, as in restoreKnownPluginList and
    // the sorter.
    bool isDeviceCategory (const juce::String& category)
    {
        return category == "MIDI Input" || category == "MIDI Output";
    }

    // Read afresh each time the menu is built. With no settings file the list is empty.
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
    {
        // Reading every LV2 bundle, the LV2 library has much to say: into the scan log.
        const ScopedOutputToLog quiet (MidiLV2PluginFormat::getLibraryLogFile());
        formatManager.addFormat (new MidiLV2PluginFormat());
    }
    // The format manager owns this format. The raw pointer is kept for filling in device
    // descriptions and listing internal types.
    internalFormat = new InternalPluginFormat();
    formatManager.addFormat (internalFormat);

    RemotePluginInstance::setHostLogFile (MidiLV2PluginFormat::getLibraryLogFile());

    if (auto* settings = userSettings())
    {
        // When the setting was never stored, external plug-ins run in separate processes.
        RemotePluginInstance::setOutOfProcessHosting (settings->getBoolValue (SettingsKeys::pluginsInOwnProcesses,
                                                                              pluginsInOwnProcessesByDefault));
        RemotePluginInstance::setRunInsideIdentifiers (
            juce::StringArray::fromLines (settings->getValue (SettingsKeys::pluginsRunInside)));
    }

    {
        std::unique_ptr<juce::XmlElement> savedDevices;

        if (auto* settings = userSettings())
            savedDevices = AppSettings::getXmlValue (*settings, SettingsKeys::audioDeviceState);

        // No audio inputs: the graph carries MIDI only, and output-only devices open too.
        deviceManager->initialise (0, 256, savedDevices.get());

        // Once per loss; the manager returns to the device by itself.
        deviceManager->onAudioDeviceLost = [] (const juce::String& message)
        {
            UserMessages::showWarning (TRANS ("Audio device lost"), message);
        };
    }

    // Chosen before the window is placed or shown: switching the title bar replaces the
    // native window with a new one, which the window manager would then frame below the
    // restored position (the window crept down by a title bar at every start).
    setUsingNativeTitleBar (true);

    // The window opens 800 by 600 and centred. A saved window state read later overrides this.
    setResizable (true, false);
    setResizeLimits (5, 4, 10000, 10000);
    centreWithSize (800, 600);

    // The document component needs the device manager, so it is made after the devices are
    // initialised. The window does not own it, so the destructor clears the content before
    // resetting it.
    graphHolder = std::make_unique<GraphDocumentComponent> (formatManager, *deviceManager, knownPluginList);
    setContentNonOwned (graphHolder.get(), false);

    if (auto* settings = userSettings())
        restoreWindowStateFromString (settings->getValue (SettingsKeys::mainWindowPos));

    setVisible (true);

    // This also builds the device entries and starts listening to the device manager.
    restoreKnownPluginList();

    knownPluginList.addChangeListener (this);

    // The graph can be absent. Its request for device settings opens the same dialog as the menu
    // command.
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

    // The destructor hands this back only while this window is still the first target.
    commandManager.setFirstCommandTarget (this);

    juce::LookAndFeel::setDefaultLookAndFeel (CustomLookAndFeel::getInstance());

    // Undo-manager changes, which also signal selection changes, reach the last branch of
    // changeListenerCallback. That refreshes the menus, so Undo, Redo and Delete are enabled or
    // disabled as they should be.
    if (auto* panel = graphHolder->getGraphPanel())
        panel->getUndoManager().addChangeListener (this);

    // The destructor resets this factory to empty.
    PluginWindow::setIOEditorFactory ([] (juce::AudioProcessor& processor) -> juce::AudioProcessorEditor*
    {
        return new FilterIOConfigurationWindow (processor);
    });

    if (auto* settings = userSettings())
    {
        // The guard only exists when there is a settings file, and it keeps its state in that
        // file's folder. Before an external editor opens, it has a safety copy written, which
        // restoreSafetyCopy later depends on.
        editorGuard = std::make_unique<ExternalEditorGuard> (settings->getFile().getParentDirectory());
        editorGuard->beforeOwnEditorOpens = [this] { keepSafetyCopy(); };
        PluginWindow::setEditorGuard (editorGuard.get());
    }
}

MainHostWindow::~MainHostWindow()
{
    // Not a clean quit (that removed it already): unsaved work stays on disk.
    recovery = nullptr;
    // The manager window listens to the known list, so it goes before this window stops listening.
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

    // Window position is stored so the next start restores it in the constructor.
    if (auto* settings = userSettings())
        settings->setValue (SettingsKeys::mainWindowPos, getWindowStateAsString());

    // The content is detached while graphHolder still exists. graphHolder is reset a few steps
    // later.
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

    // The global guard pointer is cleared before this window's guard is destroyed with it.
    if (editorGuard != nullptr)
        PluginWindow::setEditorGuard (nullptr);
    IconFactory::remove();
}

//==============================================================================
void MainHostWindow::fillDeviceDescriptions (InternalPluginFormat& format) const
{
    // Only devices that the system lists and the device manager has open get an entry, in the
    // system's order. For example, with inputs A and B present and only B open, one input
    // description is made.
    auto& system = deviceManager->getMidiDevices();
    const auto openInputs = deviceManager->getOpenMidiInputNames();
    const auto openOutputs = deviceManager->getOpenMidiOutputNames();

    auto describe = [] (AudioGraphIOProcessor::IODeviceType type, const juce::String& name)
    {
        // A temporary node, made only so that it fills in the description of a device node.
        AudioGraphIOProcessor node (type, name, 48000.0);
        auto* description = new juce::PluginDescription();
        node.fillInPluginDescription (*description);
        return description;
    };

    // Cleared first because this runs again after every device change. Without it, entries would
    // repeat.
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
        // A stored list replaces the current one completely, including the blacklist. A root tag
        // other than KNOWNPLUGINS leaves the list empty.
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

    // Stored device entries are dropped. They are rebuilt from the devices open now. The loop runs
    // over a copy, so removing entries does not disturb it.
    for (int i = types.size(); --i >= 0;)
        if (types.getReference (i).category == "MIDI Input" || types.getReference (i).category == "MIDI Output")
            knownPluginList.removeType (types.getReference (i));

    fillDeviceDescriptions (*internalFormat);

    deviceManager->addChangeListener (this);

    internalTypes.clear();
    // internalTypes now holds the device entries just filled in and the internal blocks. Menu item
    // numbers refer to positions in it.
    internalFormat->getAllTypes (internalTypes);

    types = knownPluginList.getTypes();

    for (int i = types.size(); --i >= 0;)
    {
        const auto& type = types.getReference (i);

        // Only internal entries are checked. External plug-ins stay whether or not their files
        // still exist.
        if (type.pluginFormatName != "Internal")
            continue;

        bool stillExists = false;

        // Matching is by name alone. For example, a stored internal entry stays when some current
        // internal type has the same name.
        for (auto* internal : internalTypes)
            stillExists = stillExists || internal->name == type.name;

        if (! stillExists)
            knownPluginList.removeType (type);
    }

    addMissingInternalTypes();
    KnownPluginSorter::sort (knownPluginList, juce::KnownPluginList::sortByCategory, true);
}

// Types are matched by identifier string, so an entry already listed is never added twice.
void MainHostWindow::addMissingInternalTypes()
{
    for (auto* type : internalTypes)
        if (knownPluginList.getTypeForIdentifierString (type->createIdentifierString()) == nullptr)
            knownPluginList.addType (*type);
}

void MainHostWindow::rebuildDeviceEntries()
{
    // A fresh format is filled from the current devices, and internalTypes is rebuilt from it.
    InternalPluginFormat fresh;
    fillDeviceDescriptions (fresh);
    internalTypes.clear();
    fresh.getAllTypes (internalTypes);

    const auto types = knownPluginList.getTypes();

    // Every internal entry is removed, blocks as well as devices, and the next call adds back each
    // one internalTypes holds.
    for (int i = types.size(); --i >= 0;)
        if (types.getReference (i).pluginFormatName == "Internal")
            knownPluginList.removeType (types.getReference (i));

    // Each re-added type goes to the front, which alone would list the blocks backwards:
    // restore the list's one order.
    addMissingInternalTypes();
    KnownPluginSorter::sort (knownPluginList, juce::KnownPluginList::sortByCategory, true);
    // The device submenus list devices by name, so the menus are rebuilt.
    menuItemsChanged();
}

//==============================================================================
void MainHostWindow::tryToQuitApplication()
{
    // A dialog still open is dismissed first; the quit is asked again once it has gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        // This window does nothing more until the retry runs.
        retryQuitLater();
        return;
    }

    if (graphHolder != nullptr)
    {
        if (auto* graph = graphHolder->getGraph())
        {
            // What was just edited in an open block window counts before the question, and
            // the windows stay open until the answer lets the program go: after Cancel the
            // user finds everything as it was.
            graph->reportEditsInOpenWindows();

            // Cancel or a failed save stops the quit with everything unchanged.
            if (AppDialogs::saveIfNeededAndUserAgrees (*graph) != juce::FileBasedDocument::savedOk)
                return;

            graph->closeAnyOpenPluginWindows();
        }

        // Saved, or the user chose to drop the changes: nothing is left to recover.
        if (recovery != nullptr)
        {
            recovery->discard();
            recovery = nullptr;
        }

        // The graph is released only after the recovery file is gone.
        graphHolder->releaseGraph();
    }

    // A hook set by the owner takes over the exit. Without one, the application is asked to quit.
    if (onQuitApproved)
        onQuitApproved();
    else
        juce::JUCEApplicationBase::quit();
}

void MainHostWindow::keepSafetyCopy()
{
    auto* settings = userSettings();
    auto* graph = getGraph();

    if (settings == nullptr || graph == nullptr)
        return;

    const auto folder = settings->getFile().getParentDirectory();
    // The safety copy and a second file holding the document's own path both sit in the settings
    // folder.
    const auto copy = folder.getChildFile (safetyCopyName);
    const auto path = folder.getChildFile (safetyCopyPathName);

    // A graph still being loaded is not the user's work yet: the file it comes from is.
    if (! graph->hasChangedSinceSaved() || graph->isRestoring())
    {
        // The file holds the work; an older copy must not come back instead.
        copy.deleteFile();
        path.deleteFile();
        return;
    }

    // Written as a save writes, without changing which file the document belongs to.
    if (graph->saveDocument (copy).wasOk())
        path.replaceWithText (graph->getFile().getFullPathName());
}

bool MainHostWindow::restoreSafetyCopy()
{
    auto* settings = userSettings();
    auto* graph = getGraph();

    // Nothing is restored unless the guard says the last run stopped while an external editor was
    // open and a copy is on disk.
    if (settings == nullptr || graph == nullptr || editorGuard == nullptr || ! editorGuard->didProgramStopWithAnEditorOpen())
        return false;

    const auto folder = settings->getFile().getParentDirectory();
    const auto copy = folder.getChildFile (safetyCopyName);
    const auto path = folder.getChildFile (safetyCopyPathName);

    if (! copy.existsAsFile())
        return false;

    const auto originalPath = path.loadFileAsString().trim();
    // Presets of the current document are removed before the copy's are loaded. A failed load
    // leaves both side files in place.
    graph->presets.deletePresets();

    if (graph->loadDocument (copy).failed())
        return false;

    // The document goes back to its own file. A path that is not absolute, such as the empty one
    // of an untitled document, leaves it without a file.
    graph->setFile (juce::File::isAbsolutePath (originalPath) ? juce::File (originalPath) : juce::File());
    // Marked as changed so that saving is still asked for.
    graph->changed();
    copy.deleteFile();
    path.deleteFile();

    // Undo steps of the document that was replaced would not fit the restored one.
    if (auto* holder = graphHolder.get())
        holder->clearUndoHistory();

    UserMessages::showWarning (TRANS (restoredTitle),
                               TRANS ("The program stopped while a plug-in's own editor was open. Your document is back "
                                      "as it was just before that editor opened, with its changes not yet saved."));
    return true;
}

void MainHostWindow::sendPanic()
{
    deviceManager->panic();

    // For example, 2 open outputs give the text ending "sent to 2 MIDI outputs".
    const auto outputs = deviceManager->getOpenMidiOutputNames().size();
    showNotice (outputs == 0 ? juce::String ("Panic: no MIDI output is open")
                             : "Panic: all notes off sent to " + juce::String (outputs)
                                   + (outputs == 1 ? " MIDI output" : " MIDI outputs"));
}

void MainHostWindow::showNotice (const juce::String& text)
{
    // The text is kept even when no bubble can be shown.
    lastNotice = text;

    if (graphHolder == nullptr)
        return;

    if (noticeBubble == nullptr)
    {
        // Created on first use as a child of the document component and reused for every later
        // notice.
        noticeBubble = std::make_unique<juce::BubbleMessageComponent> (150);
        graphHolder->addChildComponent (noticeBubble.get());
    }

    juce::AttributedString message;
    message.append (text, juce::Font (15.0f), juce::Colours::black);

    noticeBubble->toFront (false);
    // Shown at the top centre of the document component for 2500 ms, closing on a click. It is not
    // deleted after use, so it can be shown again.
    noticeBubble->showAt (juce::Rectangle<int> (graphHolder->getWidth() / 2, 0, 1, 8), message, 2500, true, false);
}

void MainHostWindow::retryQuitLater()
{
    AsyncQuitRetrier::start ([safeThis = juce::WeakReference<MainHostWindow> (this)]
    {
        // With an application object, the retry goes through the application's own quit request.
        // Otherwise it calls this window directly, unless the window is gone.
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
    // Acts only when this window has just become active.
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

    // The search starts at the last desktop component. The first main window found is returned.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<MainHostWindow*> (desktop.getComponent (i)))
            return window;

    return nullptr;
}

//==============================================================================
juce::StringArray MainHostWindow::getMenuBarNames()
{
    // Positions here are the indices that getMenuForIndex switches on.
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
            // Item IDs are recentFilesBaseID plus the file's index. menuItemSelected accepts 100
            // of them.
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
            // A plain item rather than a command, handled in menuItemSelected. Its tick shows the
            // current setting.
            menu.addItem (pluginsInOwnProcessesID, "Run plug-ins in processes of their own", true,
                          RemotePluginInstance::isOutOfProcessHostingOn());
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
    if (menuItemID == pluginsInOwnProcessesID)
    {
        // Plug-ins loaded from now on follow it.
        const auto outside = ! RemotePluginInstance::isOutOfProcessHostingOn();
        // The new setting is stored so that the next start begins with it.
        RemotePluginInstance::setOutOfProcessHosting (outside);

        if (auto* settings = userSettings())
            settings->setValue (SettingsKeys::pluginsInOwnProcesses, outside);

        return;
    }

    // The menu item ID gives the index into a freshly read list. An index with no file yields an
    // empty file, which is ignored.
    if (menuItemID >= recentFilesBaseID && menuItemID < recentFilesBaseID + 100)
    {
        const auto file = readRecentFiles().getFile (menuItemID - recentFilesBaseID);

        if (file != juce::File())
            replaceDocument (Replacement::fromFile, file);

        return;
    }

    // Any other ID is a block type. It goes on the first free spot of the canvas.
    if (auto* type = getChosenType (menuItemID))
    {
        if (graphHolder == nullptr)
            return;

        if (auto* panel = graphHolder->getGraphPanel())
            panel->createNewBlock (*type, panel->findFreeSpotFor (*type));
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

    // Each added item gets the next ID. getChosenType maps item n to internalTypes[n - 1], so the
    // categories must be visited in the order internalTypes holds them.
    auto addCategory = [this, &itemID] (juce::PopupMenu& submenu, const juce::String& category, bool devicesOnce)
    {
        for (auto* type : internalTypes)
        {
            if (type->category != category)
                continue;

            bool enabled = true;

            // A device can appear once in a graph: its item is disabled when a node with its
            // descriptive name already exists.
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
        // Without a document the device submenus are left out. Their IDs are still counted, so the
        // block items keep their numbers.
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
    std::vector<int> externals;

    for (int i = 0; i < types.size(); ++i)
        if (types.getReference (i).pluginFormatName != "Internal")
            externals.push_back (i);

    // External types get ~index as ID. That makes them negative, so they never clash with the
    // internal IDs from 1 upward. For example, index 0 gives -1 and index 3 gives -4.
    if ((int) externals.size() <= maxExternalsAtTopLevel)
    {
        for (auto i : externals)
            menu.addItem (~i, types.getReference (i).name);

        return;
    }

    // More than a screenful: one submenu per maker, in alphabetical order (makers who do
    // not say go under "Unknown maker"); each keeps the list's order.
    std::map<juce::String, juce::PopupMenu> byMaker;

    for (auto i : externals)
    {
        auto maker = types.getReference (i).manufacturerName.trim();
        byMaker[maker.isEmpty() ? juce::String ("Unknown maker") : maker].addItem (~i, types.getReference (i).name);
    }

    for (auto& [maker, submenu] : byMaker)
        menu.addSubMenu (maker, submenu);
}

const juce::PluginDescription* MainHostWindow::getChosenType (int menuItemID) const
{
    // Positive IDs are positions in internalTypes plus one.
    if (menuItemID >= 1 && menuItemID <= internalTypes.size())
        return internalTypes[menuItemID - 1];

    const auto index = ~menuItemID;

    if (menuItemID < 0)
    {
        const auto types = knownPluginList.getTypes();

        // The index is checked against the list as it is now, since the list may have shrunk since
        // the menu was built.
        if (juce::isPositiveAndBelow (index, types.size()))
        {
            // A copy: the list may change (a scan) while the caller still holds the result.
            chosenExternalType = types.getReference (index);
            // The pointer stays valid until the next call replaces the copy.
            return &chosenExternalType;
        }
    }

    return nullptr;
}

//==============================================================================
juce::ApplicationCommandTarget* MainHostWindow::getNextCommandTarget()
{
    // Commands this window does not handle pass to the component that contains it.
    return findFirstTargetParentComponent();
}

const std::vector<MainHostWindow::Command>& MainHostWindow::getCommands()
{
    using Window = MainHostWindow;
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;

    // These checks take the window as an argument and capture nothing, so they can live in the
    // static table.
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
              // Only a selected block can be toggled. A selected wire does nothing.
              if (auto* panel = w.getGraphPanel())
                  if (auto* block = dynamic_cast<GraphEditorPanel::FilterComponent*> (panel->getActiveObject()))
                      block->toggleCompactView (false, false);
          } },
        { toggleAllCompactView, "Toggle all blocks compact view", "Toggle all blocks compact view", {}, {},
          [] (Window& w) { if (auto* panel = w.getGraphPanel()) panel->toggleAllCompactView(); } },
        { panic, "Panic", "Ends every note on every MIDI output", { { 'p', command | shift, 0 } }, {},
          [] (Window& w) { w.sendPanic(); } },
        { showMidiMappings, "MIDI mappings", "Shows every MIDI learn mapping of the document", { { 'm', command | shift, 0 } }, {},
          [] (Window& w) { w.showMidiMappingsWindow(); } },
    };

    return commands;
}

const MainHostWindow::Command* MainHostWindow::findCommand (juce::CommandID commandID)
{
    // A linear search over the table.
    for (auto& entry : getCommands())
        if (entry.id == commandID)
            return &entry;

    return nullptr;
}

void MainHostWindow::getAllCommands (juce::Array<juce::CommandID>& commandIDs)
{
    // Every command in the table is registered with the manager.
    for (auto& entry : getCommands())
        commandIDs.add (entry.id);
}

bool MainHostWindow::isDoublePrecisionProcessing()
{
    // Without a settings file, this always reads false.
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
    // Handled apart from the table so the menu item shows a tick for the current setting.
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

        // Without a check, the info stays at its default.
        if (entry->isActive)
            result.setActive (entry->isActive (*this));
    }
}

bool MainHostWindow::perform (const InvocationInfo& info)
{
    auto* entry = findCommand (info.commandID);

    // An unknown command reports false, so the manager can try the next target.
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
    // The setting is inverted. Without a settings file nothing is stored and the setting keeps
    // reading false.
    const bool newValue = ! isDoublePrecisionProcessing();

    if (auto* settings = userSettings())
        settings->setValue (SettingsKeys::doublePrecisionProcessing, newValue);

    // This refreshes the ticked menu item.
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
    // The available width changes with the side panel, so the layout is checked again.
    graphHolder->checkAvailableWidth();
    graphHolder->setLastShownPanel (&blocksPanel);
}

void MainHostWindow::showMidiMappingsWindow()
{
    auto* graph = getGraph();

    if (graph == nullptr)
        return;

    // The window is rebuilt when it is missing or was made for a different document.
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

        // Only other top-level windows are moved. The main window and other desktop components
        // stay where they are.
        if (window == this || dynamic_cast<juce::TopLevelWindow*> (window) == nullptr)
            continue;

        if (first == nullptr)
        {
            window->toFront (false);
            first = window;
        }
        else
        {
            // Each later window goes directly behind the first, so the first ends up at the front.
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

    // The user can still cancel here, and the current document is kept.
    if (AppDialogs::saveIfNeededAndUserAgrees (*graph) != juce::FileBasedDocument::savedOk)
        return;

    auto fileToLoad = file;

    if (kind == Replacement::chooseFile)
    {
        fileToLoad = AppDialogs::chooseFileToOpen ("Load a graph", graph->getLastDocumentOpened(), "*.sml");

        // A cancelled file chooser leaves the document as it is.
        if (fileToLoad == juce::File())
            return;
    }

    // The old document's presets are cleared before the new or loaded one arrives.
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

    // Undo history, presets shown and title are reset whether the load worked or not.
    graphHolder->clearUndoHistory();

    if (auto* titleBar = graphHolder->getTitleBar())
        titleBar->refreshPresets();

    updateTitle();
}

void MainHostWindow::startRecovery (const juce::File& folder)
{
    // The previous recovery is dropped before the new one starts. Without a graph, there is none.
    recovery = nullptr;

    if (auto* graph = getGraph())
        recovery = std::make_unique<RecoveryFile> (*graph, folder);
}

bool MainHostWindow::restoreLeftOverWork (const RecoveryFile::LeftOver& leftOver)
{
    auto* graph = getGraph();

    if (graph == nullptr)
        return false;

    graph->presets.deletePresets();
    const auto result = RecoveryFile::restore (*graph, leftOver);

    if (result.failed())
    {
        // A failed restore leaves an empty new document in place of half-restored work.
        graph->presets.deletePresets();
        graph->newDocument();
    }
    else if (recovery != nullptr)
    {
        // On success the running recovery takes over the left-over file.
        recovery->adopt (leftOver.file);
    }

    graphHolder->clearUndoHistory();

    if (auto* titleBar = graphHolder->getTitleBar())
        titleBar->refreshPresets();

    updateTitle();
    return result.wasOk();
}

void MainHostWindow::showAudioSettingsDialog()
{
    auto* selector = new DeviceSelectorComponent (*deviceManager, 256, 256);
    selector->setSize (500, 650);

    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the selector and deletes it.
    options.content.setOwned (selector);
    options.dialogTitle = "Audio Settings";
    options.dialogBackgroundColour = darkerByPointFour (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;

    auto* dialog = options.create();
    // The callback runs on every close. A weak reference covers a window destroyed while the
    // dialog was open.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::WeakReference<MainHostWindow> (this)] (int)
        {
            if (safeThis == nullptr)
                return;

            if (auto* settings = userSettings())
            {
                // The device state is saved every time the dialog closes.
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

    // Exactly one document file opens it. Any other drop is scanned for plug-ins.
    if (files.size() == 1 && juce::File (files[0]).hasFileExtension (".sml"))
    {
        replaceDocument (Replacement::fromFile, juce::File (files[0]));
        return;
    }

    juce::OwnedArray<juce::PluginDescription> typesFound;
    // Types found are added to the known list even when they cannot be placed below.
    knownPluginList.scanAndAddDragAndDroppedFiles (formatManager, files, typesFound);

    auto* graph = graphHolder->getGraph();
    auto* panel = graphHolder->getGraphPanel();

    // A panel of zero size would give a division by zero in the next steps.
    if (graph == nullptr || panel == nullptr || panel->getWidth() <= 0 || panel->getHeight() <= 0)
        return;

    const auto position = panel->getLocalPoint (this, juce::Point<int> (x, y)).toDouble();
    // The drop point as fractions of the panel. For example, (200, 150) on an 800 by 600 panel
    // gives (0.25, 0.25).
    const juce::Point<double> fraction (position.x / panel->getWidth(), position.y / panel->getHeight());

    // At most 5 blocks are added, all at the same point.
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
        // When addMissingInternalTypes adds anything, the list broadcasts again. The next call
        // then stores the completed list, finds nothing missing and stops.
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
        // Devices were opened or closed, so the device entries and menus are rebuilt.
        rebuildDeviceEntries();
    }
    else
    {
        // Any other broadcaster, such as the panel's undo manager, refreshes the menus.
        menuItemsChanged();
    }
}

void MainHostWindow::updateTitle()
{
    juce::String title (applicationName);

    if (graphHolder != nullptr)
    {
        if (auto* graph = graphHolder->getGraph())
        {
            // A document counts as named only when its file exists on disk.
            const bool named = graph->getFile().existsAsFile();

            if (named)
                title = graph->getFile().getFileName() + " - " + applicationName;

            // Unsaved changes show as desktop programs show them: a star before the name.
            if (graph->hasChangedSinceSaved())
                title = "*" + (named ? title : graph->getDocumentTitle() + " - " + applicationName);
        }
    }

    setName (title);
}

//==============================================================================
MainHostWindow::PluginListWindow::PluginListWindow (MainHostWindow& o)
    : juce::DocumentWindow ("Available Plugins",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      owner (o)
{
    // Without a settings file the window opens with no content.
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

    // A saved window state overrides the fixed position at (60, 60).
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
    // This deletes this window, so nothing may follow it here.
    owner.pluginListWindow = nullptr;
}

} // namespace quarniva
