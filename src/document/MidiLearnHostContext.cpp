/*
 * Makes this object the host context of one block's editor, so that a right-click on a parameter
 * gets a MIDI learn menu, and shows over the editor which control is waiting to learn. The
 * constructor subscribes to the mappings and to the editor's keys; every later change of the
 * mappings goes through updateIndicator, which places or removes the Indicator overlay. Menu
 * actions capture a weak reference to the mappings and run later, so they do nothing once the
 * mappings are gone. The destructor undoes each subscription through pointers that become null
 * when their object is deleted.
 */
#include "document/MidiLearnHostContext.h"

#include "blocks/framework/ParameterBindings.h"

namespace quarniva
{

namespace
{
// Wraps a ready-built PopupMenu so the framework can either take it as a plain menu or ask for it
// to be shown at a screen point.
class Menu final : public juce::HostProvidedContextMenu
{
public:
    explicit Menu (juce::PopupMenu m) : menu (std::move (m)) {}

    juce::PopupMenu getEquivalentPopupMenu() const override { return menu; }

    void showNativeMenu (juce::Point<int> position) const override
    {
        // The menu is copied because this method is const and showing the menu asynchronously
        // needs a mutable menu; the 1x1 target area makes the menu open at the click point.
        auto copy = menu;
        copy.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ position.x, position.y, 1, 1 }));
    }

private:
    juce::PopupMenu menu;
};
} // namespace

/** The outline and note over the control that waits to learn. Lets every click through. */
class MidiLearnHostContext::Indicator : public juce::Component
{
public:
    Indicator()
    {
        // Neither this component nor its children take clicks, so the control under the outline
        // stays usable while learning.
        setInterceptsMouseClicks (false, false);
        setComponentID ("midiLearnIndicator");
    }

    void show (juce::Component& editorToCover, juce::Rectangle<int> controlArea)
    {
        area = controlArea;

        // Added to the editor only the first time; later calls just move the outline and repaint
        // it.
        if (getParentComponent() != &editorToCover)
            editorToCover.addAndMakeVisible (this);

        // Covers the whole editor, not just the control, so the note can be painted outside the
        // control's bounds.
        setBounds (editorToCover.getLocalBounds());
        toFront (false);
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        // Grown by 2 pixels so the outline surrounds the control instead of covering its edge.
        const auto outline = area.toFloat().expanded (2.0f);
        g.setColour (juce::Colours::orange.withAlpha (0.25f));
        g.fillRect (outline);
        g.setColour (juce::Colours::orange);
        g.drawRect (outline, 2.0f);

        const auto text = juce::String ("Learning MIDI: move a control (Esc cancels)");
        const juce::Font font (13.0f);
        const auto width = font.getStringWidth (text) + 10;
        // Below the control, else over its own lower edge: never over another control's label.
        auto note = juce::Rectangle<int> (area.getX(), area.getBottom() + 3, width, 18);

        // Example: editor height 200 and control at y 150 with height 40 put the note at y 193,
        // whose bottom of 211 falls outside, so it moves to 190 - 18 = 172. A control only 10 high
        // instead gets the note 21 pixels above its top.
        if (note.getBottom() > getHeight())
            note.setY (area.getHeight() >= note.getHeight() ? area.getBottom() - note.getHeight() : area.getY() - 21);

        // Keeps the note inside the editor when the control is near a side edge or the note is
        // wider than the space left.
        note = note.constrainedWithin (getLocalBounds());
        g.fillRect (note);
        g.setColour (juce::Colours::black);
        g.setFont (font);
        g.drawText (text, note, juce::Justification::centred);
    }

private:
    juce::Rectangle<int> area;
};

//==============================================================================
MidiLearnHostContext::MidiLearnHostContext (MidiMappings& m, AudioProcessorGraph::NodeID n,
                                            juce::AudioProcessorEditor& e)
    : mappings (&m), node (n), editor (&e)
{
    // Registering with the mappings first lets the initial updateIndicator show a learning that is
    // already waiting on this node.
    m.addChangeListener (this);
    e.addKeyListener (this);
    e.setHostContext (this);
    updateIndicator();
}

// The mappings and the editor may already be deleted; the weak and safe pointers are then null and
// their cleanup is skipped.
MidiLearnHostContext::~MidiLearnHostContext()
{
    if (auto* m = mappings.get())
        m->removeChangeListener (this);

    if (editor != nullptr)
    {
        editor->removeKeyListener (this);
        editor->setHostContext (nullptr);
    }

    if (keyWindow != nullptr)
        keyWindow->removeKeyListener (this);

    // Destroying the indicator also takes it out of the editor, if it was shown there.
    indicator.reset();
}

std::unique_ptr<juce::HostProvidedContextMenu> MidiLearnHostContext::getContextMenuForParameter (
    const juce::AudioProcessorParameter* parameter) const
{
    // Returning null makes the editor show no host menu at all once the mappings are gone.
    if (parameter == nullptr || mappings == nullptr)
        return nullptr;

    return std::make_unique<Menu> (createMenu (*parameter));
}

juce::PopupMenu MidiLearnHostContext::createMenu (const juce::AudioProcessorParameter& parameter) const
{
    return createMenuFor (parameter.getParameterIndex());
}

juce::PopupMenu MidiLearnHostContext::createProgramMenu() const
{
    return createMenuFor (MidiMapping::programIndex);
}

// While this exact parameter is learning, the menu offers only Cancel. Otherwise it offers Learn,
// then a Learn-again item and a Forget item for each existing mapping.
juce::PopupMenu MidiLearnHostContext::createMenuFor (int index) const
{
    juce::PopupMenu menu;
    auto* m = mappings.get();

    if (m == nullptr)
        return menu;

    const auto target = node;
    // The items run after the menu closes, possibly after the mappings are deleted, so each one
    // captures only this weak reference and the ids it needs.
    juce::WeakReference<MidiMappings> weak (m);

    if (m->isLearning (target, index))
    {
        menu.addItem (cancelItem, [weak] { if (auto* w = weak.get()) w->cancelLearning(); });
        return menu;
    }

    const auto existing = m->findForParameter (target, index);

    menu.addItem (learnItem, [weak, target, index] { if (auto* w = weak.get()) w->startLearning (target, index); });

    for (auto& mapping : existing)
    {
        // With two mappings on one parameter, each pair of items gets its mapping's source in
        // brackets so the user can tell them apart. A single mapping gets no suffix.
        const auto suffix = existing.size() > 1 ? " (" + mapping.describeSource() + ")" : juce::String();
        const auto id = mapping.id;
        menu.addItem (learnAgainItem + suffix, [weak, target, index, id] { if (auto* w = weak.get()) w->startLearning (target, index, id); });
        menu.addItem (forgetItem + suffix, [weak, id] { if (auto* w = weak.get()) w->remove (id); });
    }

    return menu;
}

// Depth-first search in which a showing child tagged with the parameter's index wins at once, even
// if it is found after a name match. The first showing component that holds a label with the
// parameter's name and has more than one child is kept only as a fallback.
juce::Component* MidiLearnHostContext::findControlFor (juce::Component& root, const juce::AudioProcessorParameter& parameter)
{
    const auto index = parameter.getParameterIndex();
    const auto name = parameter.getName (128);
    juce::Component* byName = nullptr;

    std::function<juce::Component* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Component*
    {
        for (auto* child : c.getChildren())
        {
            const auto& tag = child->getProperties()[ParameterBindings::parameterIndexProperty];

            if (! tag.isVoid() && (int) tag == index && child->isShowing())
                return child;

            // The framework's generic editor: a row of the parameter's name, its control and unit.
            if (byName == nullptr && name.isNotEmpty())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    if (label->getText() == name && c.getNumChildComponents() > 1 && c.isShowing())
                        byName = &c;

            if (auto* found = search (*child))
                return found;
        }

        return nullptr;
    };

    if (auto* tagged = search (root))
        return tagged;

    return byName;
}

juce::Component* MidiLearnHostContext::getLearnIndicator() const noexcept
{
    // Null both before the first show and after updateIndicator has dropped the overlay.
    return indicator != nullptr && indicator->getParentComponent() != nullptr ? indicator.get() : nullptr;
}

void MidiLearnHostContext::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateIndicator();
}

void MidiLearnHostContext::updateIndicator()
{
    auto* m = mappings.get();
    juce::Component* control = nullptr;

    if (m != nullptr && editor != nullptr)
    {
        // The indicator appears only when the learning targets this editor's node; learning on any
        // other block removes it here.
        if (const auto learning = m->getLearnTarget(); learning.has_value() && learning->first == node)
        {
            const auto& parameters = editor->processor.getParameters();

            // An index outside the processor's parameter list finds no control, so the whole
            // editor gets the outline.
            if (juce::isPositiveAndBelow (learning->second, parameters.size()))
                control = findControlFor (*editor, *parameters[learning->second]);

            if (control == nullptr)
                control = editor; // a plug-in's own editor: the whole editor shows it
        }
    }

    if (control == nullptr)
    {
        indicator.reset();
        return;
    }

    // Escape must reach us even when nothing in the editor has the keyboard focus.
    if (auto* top = editor->getTopLevelComponent(); top != editor.getComponent() && top != keyWindow.getComponent())
    {
        if (keyWindow != nullptr)
            keyWindow->removeKeyListener (this);

        // Escape only reaches a key listener through focus, so the listener also goes on the
        // editor's top-level window. It is moved when that window changes and never added twice to
        // the same one.
        keyWindow = top;
        keyWindow->addKeyListener (this);
    }

    if (indicator == nullptr)
        indicator = std::make_unique<Indicator>();

    // Converts the control's bounds into editor coordinates, because the indicator is a child of
    // the editor.
    indicator->show (*editor, editor->getLocalArea (control, control->getLocalBounds()));
}

bool MidiLearnHostContext::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    auto* m = mappings.get();

    // Returning false leaves other keys, and Escape when nothing is learning, to the editor's
    // other listeners.
    if (key != juce::KeyPress::escapeKey || m == nullptr || ! m->isLearning())
        return false;

    // isLearning above guarantees a target exists; Escape in this editor does not cancel a
    // learning that another block's editor started.
    if (m->getLearnTarget()->first != node)
        return false;

    m->cancelLearning();
    return true;
}

} // namespace quarniva
