#pragma once

#include "document/MidiMappings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    What a block's editor offers for its parameters (and its program list for the
    program) on a right-click: "Learn MIDI", and
    for a mapped parameter "Learn MIDI again" and "Forget MIDI mapping". It is the
    editor's host context, the framework's way for an editor to ask its host for a
    parameter's menu: the framework's generic editor asks on a right-click of a
    parameter's row, our blocks' editors on a right-click of a bound control
    (ParameterBindings), and plug-ins that support host menus on their own controls.

    While one of the editor's parameters waits to learn, the control is outlined with a
    note over it, and Escape (anywhere in the editor) cancels the learning.

    Threads: message thread only. Lives as long as its editor; the mappings may go first.
*/
class MidiLearnHostContext : public juce::AudioProcessorEditorHostContext,
                             private juce::ChangeListener,
                             private juce::KeyListener
{
public:
    MidiLearnHostContext (MidiMappings& mappings, AudioProcessorGraph::NodeID node, juce::AudioProcessorEditor& editor);
    ~MidiLearnHostContext() override;

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter*) const override;

    /** The menu for a parameter of the editor's block (also for tests). */
    juce::PopupMenu createMenu (const juce::AudioProcessorParameter&) const;

    /** The same for the block's program (the program list offers it on a right-click). */
    juce::PopupMenu createProgramMenu() const;

    /** The control of a parameter in the editor: one our kit tagged with its index, else
        the framework's generic row that bears its name; null when none is found. */
    static juce::Component* findControlFor (juce::Component& editor, const juce::AudioProcessorParameter&);

    bool isEditorGone() const noexcept { return editor == nullptr; }

    /** The component that shows the learning over the control, while shown (for tests). */
    juce::Component* getLearnIndicator() const noexcept;

    static constexpr const char* learnItem = "Learn MIDI";
    static constexpr const char* learnAgainItem = "Learn MIDI again";
    static constexpr const char* forgetItem = "Forget MIDI mapping";
    static constexpr const char* cancelItem = "Cancel MIDI learn";

private:
    class Indicator;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void updateIndicator();
    juce::PopupMenu createMenuFor (int parameterIndex) const;

    juce::WeakReference<MidiMappings> mappings;
    const AudioProcessorGraph::NodeID node;
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
    std::unique_ptr<Indicator> indicator;
    juce::Component::SafePointer<juce::Component> keyWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnHostContext)
};

} // namespace quarniva
