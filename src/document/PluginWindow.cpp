/*
 * Implements the document's block windows. A process-wide IO editor factory and editor guard are
 * kept in function-local statics. The constructor builds the content for the window's type through
 * createContent, then restores the position saved in the node's properties and marks the window
 * open. For Normal windows, createContent consults the guard before a block's own editor is made
 * and tells it when one opens; the destructor removes the content before telling the guard the
 * editor closed. ProgramAudioProcessorEditor lists the processor's programs, one row each, and
 * sends right-clicks anywhere in the list to a MIDI learn menu.
 */
#include "document/PluginWindow.h"

#include "blocks/framework/InternalPlugin.h"
#include "document/MidiLearnHostContext.h"
#include "document/UserMessages.h"

namespace quarniva
{

namespace
{
    // Created on first use and empty until setIOEditorFactory installs one.
    PluginWindow::IOEditorFactory& ioEditorFactory()
    {
        static PluginWindow::IOEditorFactory factory;
        return factory;
    }

    // Null means no guard is installed.
    PluginWindow::EditorGuard*& installedEditorGuard()
    {
        static PluginWindow::EditorGuard* guard = nullptr;
        return guard;
    }

    // Also the smallest height of the program list.
    constexpr int programRowHeight = 25;
}

juce::String PluginWindow::getTypeName (Type type)
{
    switch (type)
    {
        case Type::normal:   return "Normal";
        case Type::generic:  return "Generic";
        case Type::programs: return "Programs";
        case Type::audioIO:  return "IO";
    }

    // Only reached for a value outside the enumerators.
    jassertfalse;
    return {};
}

juce::Colour PluginWindow::getBackgroundColour()
{
    return juce::LookAndFeel::getDefaultLookAndFeel()
               .findColour (juce::ResizableWindow::backgroundColourId)
               .darker (0.4f);
}

void PluginWindow::setIOEditorFactory (IOEditorFactory factory)
{
    ioEditorFactory() = std::move (factory);
}

void PluginWindow::setEditorGuard (EditorGuard* guard)
{
    installedEditorGuard() = guard;
}

//==============================================================================
PluginWindow::PluginWindow (AudioProcessorGraph::Node* n, Type t, juce::OwnedArray<PluginWindow>& windows)
    : juce::DocumentWindow (n->getProcessor()->getName(), getBackgroundColour(),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      activeWindowList (windows),
      node (n),
      type (t)
{
    // A starting size only: setContentOwned with resizing on sizes the window to its content.
    setSize (400, 300);

    if (auto* content = createContent())
        setContentOwned (content, true);

    // A block's own editor may change more than its parameters (texts, files, layouts):
    // the watch sees every such change reach the document.
    if (type == Type::normal && dynamic_cast<InternalPlugin*> (n->getProcessor()) != nullptr)
        stateWatch = std::make_unique<BlockStateWatch> (*n->getProcessor());

    auto& nodeProperties = node->properties;
    auto& random = juce::Random::getSystemRandom();
    // Without a saved position, each coordinate is picked at random from 0 to 499.
    const int x = nodeProperties.contains (getLastXProp (type)) ? (int) nodeProperties[getLastXProp (type)] : random.nextInt (500);
    const int y = nodeProperties.contains (getLastYProp (type)) ? (int) nodeProperties[getLastYProp (type)] : random.nextInt (500);
    setTopLeftPosition (x, y);

    nodeProperties.set (getOpenProp (type), true);
    setVisible (true);
}

PluginWindow::~PluginWindow()
{
    // The editor goes first: what it still hands its block on the way out is counted.
    clearContentComponent();
    stateWatch.reset();

    // showsOwnEditor is set only when a guard saw the editor open. The close goes to whatever
    // guard is installed now, which is why a guard must outlive every window.
    if (showsOwnEditor)
        if (auto* guard = installedEditorGuard())
            guard->ownEditorClosed (*node->getProcessor());
}

void PluginWindow::reportEdits()
{
    if (stateWatch != nullptr)
        stateWatch->reportIfChanged();
}

juce::AudioProcessorEditor* PluginWindow::createContent()
{
    auto& processor = *node->getProcessor();

    switch (type)
    {
        case Type::normal:
        {
            auto* guard = installedEditorGuard();

            // Asked before anything of the plug-in's editor code runs.
            if (guard != nullptr && processor.getActiveEditor() == nullptr)
            {
                const auto reason = guard->getReasonToAvoidOwnEditor (processor);

                if (reason.isNotEmpty())
                {
                    UserMessages::showWarning (TRANS (ownEditorAvoidedTitle), reason);
                    return new juce::GenericAudioProcessorEditor (processor);
                }
            }

            // The opening notice is given only for a new editor of an external plug-in; internal
            // blocks and an editor that is already open are skipped.
            if (guard != nullptr && processor.getActiveEditor() == nullptr
                && dynamic_cast<InternalPlugin*> (&processor) == nullptr)
                guard->ownEditorOpening (processor);

            // This may return the processor's existing editor. ownEditorOpened is reported for
            // internal and external blocks alike.
            if (auto* editor = processor.createEditorIfNeeded())
            {
                if (guard != nullptr)
                {
                    guard->ownEditorOpened (processor);
                    showsOwnEditor = true;
                }

                return editor;
            }

            // A processor that has no editor of its own gets the generic one.
            return new juce::GenericAudioProcessorEditor (processor);
        }

        case Type::generic:
            return new juce::GenericAudioProcessorEditor (processor);

        case Type::programs:
            return new ProgramAudioProcessorEditor (processor);

        case Type::audioIO:
            // An empty factory falls through to the generic editor.
            if (auto& factory = ioEditorFactory())
                return factory (processor);

            return new juce::GenericAudioProcessorEditor (processor);
    }

    // Only reached for an invalid type; the constructor then leaves the window without content.
    return nullptr;
}

void PluginWindow::moved()
{
    node->properties.set (getLastXProp (type), getX());
    node->properties.set (getLastYProp (type), getY());
}

void PluginWindow::closeButtonPressed()
{
    node->properties.set (getOpenProp (type), false);
    activeWindowList.removeObject (this); // deletes this window: nothing may follow
}

//==============================================================================
PluginWindow::ProgramAudioProcessorEditor::PropertyComp::PropertyComp (const juce::String& name,
                                                                         juce::AudioProcessor& processor)
    : juce::PropertyComponent (name, programRowHeight),
      owner (processor)
{
    // Paired with removeListener in the destructor, so the processor never calls back into a
    // deleted row.
    owner.addListener (this);
}

PluginWindow::ProgramAudioProcessorEditor::PropertyComp::~PropertyComp()
{
    owner.removeListener (this);
}

PluginWindow::ProgramAudioProcessorEditor::ProgramAudioProcessorEditor (juce::AudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    setOpaque (true);
    addAndMakeVisible (panel);

    juce::Array<juce::PropertyComponent*> rows;
    int totalHeight = 0;

    // Each program gets one row and blank names show as "Unnamed"; the panel takes ownership of
    // the rows.
    for (int i = 0; i < owner.getNumPrograms(); ++i)
    {
        auto name = owner.getProgramName (i).trim();

        if (name.isEmpty())
            name = "Unnamed";

        auto* row = new PropertyComp (name, owner);
        rows.add (row);
        totalHeight += row->getPreferredHeight();
    }

    panel.addProperties (rows);
    // The height is clamped to 25–400: 3 programs give 75, 20 give 500 cut to 400, and none give
    // 25.
    setSize (400, juce::jlimit (programRowHeight, 400, totalHeight));

    // The rows take the clicks: a right-click on any of them reaches us.
    addMouseListener (&rightClick, true);
}

PluginWindow::ProgramAudioProcessorEditor::~ProgramAudioProcessorEditor()
{
    // Removed here because rightClick is a member that is destroyed after this body runs.
    removeMouseListener (&rightClick);
}

void PluginWindow::ProgramAudioProcessorEditor::showLearnMenu()
{
    // Does nothing unless the host context supports MIDI learn. The deletion check drops the
    // menu's result if this editor is deleted while the menu is open.
    if (auto* context = dynamic_cast<MidiLearnHostContext*> (getHostContext()))
        context->createProgramMenu().showMenuAsync (juce::PopupMenu::Options().withDeletionCheck (*this));
}

void PluginWindow::ProgramAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (PluginWindow::getBackgroundColour());
}

void PluginWindow::ProgramAudioProcessorEditor::resized()
{
    panel.setBounds (getLocalBounds());
}

} // namespace quarniva
