#pragma once

#include "blocks/framework/BlockStateWatch.h"
#include "engine/AudioProcessorGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quarniva
{

/**
    A desktop window showing one view of one block: its own editor (Normal), the generic
    parameter editor (Generic), its list of programs (Programs) or its bus configuration
    (IO).

    The document (FilterGraph) owns every open window in its list and creates them through
    FilterGraph::getOrCreateWindowFor. A window keeps a counted reference to its node, so
    the node outlives it, and remembers in the node's properties where it was and whether
    it is open ("uiLastX_" + type name, "uiLastY_" + type name, "uiopen_" + type name),
    so that a saved document reopens the windows the user had open, where they were.

    Threads: message thread only.
*/
class PluginWindow : public juce::DocumentWindow
{
public:
    enum class Type
    {
        normal = 0,
        generic,
        programs,
        audioIO
    };

    /** Every type, in the order the document writes their properties. */
    static constexpr Type allTypes[] = { Type::normal, Type::generic, Type::programs, Type::audioIO };

    /** "Normal", "Generic", "Programs" or "IO". */
    static juce::String getTypeName (Type);

    static juce::String getLastXProp (Type type) { return "uiLastX_" + getTypeName (type); }
    static juce::String getLastYProp (Type type) { return "uiLastY_" + getTypeName (type); }
    static juce::String getOpenProp (Type type)  { return "uiopen_" + getTypeName (type); }

    /** The windows' background: the look and feel's window background, darkened. */
    static juce::Colour getBackgroundColour();

    /** Makes the content of an IO window (the bus configuration editor lives in the
        application layer, which installs this). Without it the IO window shows the
        generic parameter editor. */
    using IOEditorFactory = std::function<juce::AudioProcessorEditor* (juce::AudioProcessor&)>;
    static void setIOEditorFactory (IOEditorFactory factory);

    /** Stands between a Normal window and a block's own editor, which for an external
        plug-in is foreign code that may take the program down. The application installs
        one; without it every own editor opens. */
    class EditorGuard
    {
    public:
        virtual ~EditorGuard() = default;

        /** Why the processor's own editor must not be opened, or an empty string. The
            window then shows the generic editor and tells the user this reason. */
        virtual juce::String getReasonToAvoidOwnEditor (juce::AudioProcessor&) = 0;

        /** An external plug-in's own editor is about to be made (its code may never come
            back): the last moment to keep the user's work safe. */
        virtual void ownEditorOpening (juce::AudioProcessor&) {}

        /** An own editor was opened in a window; its window has gone again. */
        virtual void ownEditorOpened (juce::AudioProcessor&) = 0;
        virtual void ownEditorClosed (juce::AudioProcessor&) = 0;
    };

    /** Installs the guard (null: none). It must outlive every window. */
    static void setEditorGuard (EditorGuard* guard);

    /** The title of the warning shown when a block's own editor is not opened. */
    static constexpr const char* ownEditorAvoidedTitle = "Showing the generic editor";

    /** Opens a window of this type for the node, placed at its saved position (a random
        one when none is saved), and marks it open in the node's properties. The caller
        adds it to the list, which then owns it: use FilterGraph::getOrCreateWindowFor
        rather than this. */
    PluginWindow (AudioProcessorGraph::Node* node, Type type, juce::OwnedArray<PluginWindow>& activeWindowList);
    ~PluginWindow() override;

    AudioProcessorGraph::Node* getNode() const noexcept { return node.get(); }
    Type getType() const noexcept { return type; }

    /** Stores the new top-left corner in the node's properties. */
    void moved() override;

    /** Has an internal block whose own editor this window shows report a change of its
        saved state not reported yet (the window also checks on a timer and when it goes). */
    void reportEdits();

    /** Marks the window closed in the node's properties, then removes and deletes it. */
    void closeButtonPressed() override;

    /** The window ignores the global desktop scale. */
    float getDesktopScaleFactor() const override { return 1.0f; }

    /** The list of programs: one row per program, named by the program's name. A
        right-click offers MIDI learn for the program (MidiLearnHostContext). */
    class ProgramAudioProcessorEditor : public juce::AudioProcessorEditor
    {
    public:
        explicit ProgramAudioProcessorEditor (juce::AudioProcessor& processor);
        ~ProgramAudioProcessorEditor() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        /** Shows the program's MIDI learn menu (a right-click anywhere in the list). */
        void showLearnMenu();

    private:
        struct PropertyComp : public juce::PropertyComponent,
                              private juce::AudioProcessorListener
        {
            PropertyComp (const juce::String& name, juce::AudioProcessor& processor);
            ~PropertyComp() override;

            void refresh() override {}
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

            juce::AudioProcessor& owner;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertyComp)
        };

        struct RightClick : public juce::MouseListener
        {
            explicit RightClick (ProgramAudioProcessorEditor& e) : editor (e) {}
            void mouseDown (const juce::MouseEvent& e) override { if (e.mods.isPopupMenu()) editor.showLearnMenu(); }
            ProgramAudioProcessorEditor& editor;
        };

        juce::PropertyPanel panel;
        RightClick rightClick { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramAudioProcessorEditor)
    };

private:
    juce::AudioProcessorEditor* createContent();

    juce::OwnedArray<PluginWindow>& activeWindowList;
    const AudioProcessorGraph::Node::Ptr node;
    const Type type;
    bool showsOwnEditor = false;
    std::unique_ptr<BlockStateWatch> stateWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};

} // namespace quarniva
