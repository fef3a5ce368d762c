#pragma once

#include "app/GraphDocumentComponent.h"
#include "app/MidiMappingsWindow.h"
#include "app/PluginMenuProvider.h"
#include "app/X11EventQueueWatch.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "document/RecoveryFile.h"
#include "engine/DeviceManager.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <vector>

namespace quarniva
{

class ExternalEditorGuard;

/**
    The one main window. It owns the audio and MIDI device manager, the plug-in formats,
    the list of known block and plug-in types and the document component; it is the
    command target and the menu bar model, so every menu item and key command lives here.

    It follows the known-types list (saving it after every change), the device manager
    (rebuilding the device entries of the list when devices open or close), the document
    (window title) and the undo history (Undo and Redo items). A ".sml" file dropped on it
    replaces the document; other files are scanned as plug-ins.

    Start-up: the constructor opens the devices from the saved "DEVICESETUP", restores its
    place, and rebuilds the known list from the saved "pluginList", the open MIDI devices
    and the block catalogue. The settings are the current store (AppSettings).

    Threads: message thread only.
*/
class MainHostWindow : public juce::DocumentWindow,
                       public juce::MenuBarModel,
                       public juce::ApplicationCommandTarget,
                       public juce::ChangeListener,
                       public juce::FileDragAndDropTarget,
                       public PluginMenuProvider
{
public:
    /** The window registers nothing with the command manager itself: the application
        registers the commands of every target after making the window. Without a device
        manager given, the program's own one (JUCE's MIDI devices) is made. */
    explicit MainHostWindow (juce::ApplicationCommandManager& commandManager,
                             std::unique_ptr<DeviceManager> deviceManager = nullptr);
    ~MainHostWindow() override;

    enum CommandIDs
    {
        newFile = 0x30003,
        open = 0x30000,
        save = 0x30001,
        saveAs = 0x30002,
        undo = 0x30800,
        redo = 0x30900,
        showPluginListEditor = 0x30100,
        showAudioSettings = 0x30200,
        toggleDoublePrecision = 0x30500,
        showSidePanel = 0x30600,
        allWindowsForward = 0x30400,
        deleteObject = 0x30700,
        toggleCompactView = 0x31000,
        toggleAllCompactView = 0x31100,
        panic = 0x31200,
        showMidiMappings = 0x31300
    };

    static constexpr int recentFilesBaseID = 100;
    static constexpr int pluginsInOwnProcessesID = 90;

    /** Up to this many external plug-ins are listed at the top level of the "Create a
        block" menu; more are grouped by maker. */
    static constexpr int maxExternalsAtTopLevel = 20;

    //==============================================================================
    /** Quits when nothing stands in the way: dismisses an open dialog (and asks again
        500 ms later), asks to save a changed document (counting edits just made in open
        block windows), then closes the block windows, releases the graph and stops the
        message loop (through onQuitApproved). A cancelled save keeps everything running,
        with every window still open. */
    void tryToQuitApplication();

    /** What stops the program once the quit is approved; the application's quit() by
        default. Tests put their own here. */
    std::function<void()> onQuitApproved;

    void closeButtonPressed() override;
    void activeWindowStatusChanged() override;

    //==============================================================================
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated (bool isActivated) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;

    void addPluginsToMenu (juce::PopupMenu&) const override;
    const juce::PluginDescription* getChosenType (int menuItemID) const override;

    static bool isDoublePrecisionProcessing();
    static void updatePrecisionMenuItem (juce::ApplicationCommandInfo&);

    //==============================================================================
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override {}
    void fileDragMove (const juce::StringArray&, int, int) override {}
    void fileDragExit (const juce::StringArray&) override {}
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    /** How a document replacement gets its new content. */
    enum class Replacement { newDocument, chooseFile, fromFile };

    /** New, Open..., a recent file or a dropped ".sml": asks to save the current document
        first; a cancel leaves everything as it was. */
    void replaceDocument (Replacement kind, const juce::File& file = {});

    /** Starts keeping the document's unsaved work in a recovery file in the folder (the
        program does; tests and tools that make a window without it write none). A clean
        quit removes the file. */
    void startRecovery (const juce::File& folder);

    /** The recovery writer, or null when none was started or after a clean quit. */
    RecoveryFile* getRecovery() const noexcept { return recovery.get(); }

    /** Replaces the document by the work a crash left behind (without asking to save the
        current one: this runs at start-up, before anything was edited). The document
        keeps the file name it had and is marked changed; the left-over file becomes this
        program's recovery file when one was started. False when it could not be read. */
    bool restoreLeftOverWork (const RecoveryFile::LeftOver& leftOver);

    /** Opens the modal device settings dialog; when it closes the set-up is stored at once. */
    void showAudioSettingsDialog();

    /** Opens, or brings to the front, the plug-ins manager. */
    void showPluginListWindow();

    /** Before an external plug-in's own editor opens: a document with unsaved changes is
        copied beside the settings (with the path of its file), since the editor's code
        may take the program down; an unchanged one needs no copy. */
    void keepSafetyCopy();

    /** At start-up, after a run that ended while an external editor was open: opens the
        copy kept then, as the unsaved document it was (named after its file, marked
        changed), tells the user, and removes the copy. False when there is none. */
    bool restoreSafetyCopy();

    static constexpr const char* safetyCopyName = "DocumentBeforePluginEditor.sml";
    static constexpr const char* safetyCopyPathName = "DocumentBeforePluginEditor.path";
    static constexpr const char* restoredTitle = "Document restored";

    /** Says something briefly in a bubble at the top of the canvas (what a command did
        that leaves nothing else to see). */
    void showNotice (const juce::String& text);
    /** The text of the bubble shown last (empty before any). */
    juce::String getLastNotice() const { return lastNotice; }

    /** "Panic": every note off on every open MIDI output, with a notice of how many. */
    void sendPanic();
    /** Opens, or brings to the front, the "MIDI mappings" window of the current document. */
    void showMidiMappingsWindow();
    MidiMappingsWindow* getMidiMappingsWindow() const noexcept { return midiMappingsWindow.get(); }

    //==============================================================================
    GraphDocumentComponent* getGraphDocumentComponent() const noexcept { return graphHolder.get(); }
    DeviceManager& getDeviceManager() noexcept { return *deviceManager; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::KnownPluginList& getKnownPluginList() noexcept { return knownPluginList; }
    const juce::OwnedArray<juce::PluginDescription>& getInternalTypes() const noexcept { return internalTypes; }
    juce::DocumentWindow* getPluginListWindow() const noexcept { return pluginListWindow.get(); }

    /** The main window among the desktop's windows (the last one found), or null. */
    static MainHostWindow* findOnDesktop();

    /** The plug-ins manager window: the framework's list of plug-ins and blocks. */
    class PluginListWindow : public juce::DocumentWindow
    {
    public:
        explicit PluginListWindow (MainHostWindow& owner);
        ~PluginListWindow() override;

        void closeButtonPressed() override;

        /** The list's width when no place was saved: every column shows. */
        static constexpr int initialWidth = 920;

    private:
        MainHostWindow& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginListWindow)
    };

private:
    /** One command: its info and what it does. Commands without isActive are always on. */
    struct Command
    {
        juce::CommandID id;
        const char* name;
        const char* description;
        std::vector<juce::KeyPress> keys;
        std::function<bool (MainHostWindow&)> isActive;
        std::function<void (MainHostWindow&)> run;
    };

    static const std::vector<Command>& getCommands();
    static const Command* findCommand (juce::CommandID);

    FilterGraph* getGraph() const noexcept;
    GraphEditorPanel* getGraphPanel() const noexcept;
    void toggleDoublePrecisionSetting();
    void toggleBlocksPanel();
    void bringAllWindowsForward();

    void restoreKnownPluginList();
    void fillDeviceDescriptions (InternalPluginFormat& format) const;
    void rebuildDeviceEntries();
    void addMissingInternalTypes();
    void updateTitle();
    void retryQuitLater();

    std::unique_ptr<GraphDocumentComponent> graphHolder;
    juce::ApplicationCommandManager& commandManager;
    std::unique_ptr<DeviceManager> deviceManager;
    juce::AudioPluginFormatManager formatManager;
    InternalPluginFormat* internalFormat = nullptr;
    juce::OwnedArray<juce::PluginDescription> internalTypes;
    juce::KnownPluginList knownPluginList;
    std::unique_ptr<PluginListWindow> pluginListWindow;
    mutable juce::PluginDescription chosenExternalType;
    std::unique_ptr<ExternalEditorGuard> editorGuard;
    X11EventQueueWatch xEventWatch;
    std::unique_ptr<RecoveryFile> recovery;
    std::unique_ptr<juce::BubbleMessageComponent> noticeBubble;
    juce::String lastNotice;
    std::unique_ptr<MidiMappingsWindow> midiMappingsWindow;
    juce::WeakReference<FilterGraph> midiMappingsDocument;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainHostWindow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainHostWindow)
};

} // namespace quarniva
