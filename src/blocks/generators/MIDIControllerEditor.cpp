/*
 * Builds the Controller block's surface: a toolbar that switches between playing the controls and
 * editing them, and a canvas of Controller components, one per layout item. The editor owns the
 * components; every change to a control is written back to the current layout through
 * layouts.updateItem, and each user move sends the item's message through block.sendMessage.
 * Removed controls move to retired and are destroyed on a later async update, because removal
 * often starts inside one of the control's own callbacks. A colour call-out box is tracked through
 * colourSelector so it can be closed from here.
 */
#include "blocks/generators/MIDIControllerEditor.h"

#include "blocks/framework/BlockStateWatch.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quarniva
{

namespace
{
    // Rows are 20 px high and 5 px apart; two rows end at 5 + 20 + 5 + 20 = 50, and the canvas
    // starts 5 px below that.
    constexpr int toolbarY = 5, rowHeight = 20, gap = 5;
    constexpr int canvasTop = 55;

    // Indexed by kind id minus 10, so ids 10 to 14 map to these five names in order.
    const char* kindNames[] { "Poly Press", "CC", "PC", "Channel Press", "Pitch Bend" };

    /** The label a new control gets. */
    juce::String automaticLabel (int number) { return "CC" + juce::String (number); }
}

MIDIController::MIDIControllerEditor::MIDIControllerEditor (MIDIController& owner)
    : InternalPluginEditor (owner), block (owner), layouts (owner.getLayouts())
{
    editButton.setClickingTogglesState (true);
    // Editing the surface is a way of working, not part of it.
    BlockStateWatch::markNotSaved (editButton);

    // Every toolbar button starts hidden; setEditMode and showProperties decide which ones appear.
    for (auto* button : { &editButton, &addButton, &deleteButton, &clearButton, &colourButton,
                          &loadButton, &saveButton, &removeButton })
    {
        addChildComponent (*button);
        button->addListener (this);
    }

    // The combo ids are the kind numbers themselves, so setSelectedId (item.kind) and
    // getSelectedId map straight to the item's kind.
    for (int kind = 10; kind <= 14; ++kind)
        kindBox.addItem (kindNames[kind - 10], kind);

    kindBox.addListener (this);
    addChildComponent (kindBox);

    // Editable so that a new name can be typed for Save.
    layoutsBox.setEditableText (true);
    layoutsBox.setTextWhenNothingSelected ({});
    layoutsBox.setTextWhenNoChoicesAvailable (TRANS ("(no saved layouts)"));
    addChildComponent (layoutsBox);

    // false keeps ownership of the filters with the editor, whose members they are.
    numberField.setInputFilter (&numberFilter, false);
    valueField.setInputFilter (&valueFilter, false);

    for (auto* field : { &channelField, &numberField, &valueField, &labelField })
    {
        field->addListener (this);
        addChildComponent (*field);
    }

    // Small, borderless labels that are never squeezed horizontally.
    for (auto* label : { &channelLabel, &numberLabel, &valueLabel, &labelLabel })
    {
        label->setFont (13.0f);
        label->setBorderSize ({});
        label->setMinimumHorizontalScale (1.0f);
        addChildComponent (*label);
    }

    // A press on empty canvas deselects, which hides the property fields.
    canvas.onEmptyPress = [this] { selectControl (nullptr); };
    addAndMakeVisible (canvas);

    editButton.setVisible (true);
    fillLayoutsBox();

    // Setting the limits resizes the empty editor, which would store that size as the layout's.
    const auto layoutWidth = layouts.getCurrent().width, layoutHeight = layouts.getCurrent().height;
    setResizable (true, true);
    setResizeLimits (LayoutModel::minWidth, LayoutModel::minHeight, LayoutModel::maxWidth, LayoutModel::maxHeight);
    layouts.getCurrent().setSize (layoutWidth, layoutHeight);
    showCurrentLayout();
    // Starts in play mode: controls locked, nothing selected, editing tools hidden.
    setEditMode (false);
    startTimer (200);
}

MIDIController::MIDIControllerEditor::~MIDIControllerEditor()
{
    // Timer and async callbacks are stopped before the members they use are destroyed.
    stopTimer();
    cancelPendingUpdate();
    // Detaches from a still-open colour selector so it cannot call back into a destroyed editor.
    closeColourSelector();

    for (auto* field : { &channelField, &numberField, &valueField, &labelField })
        field->removeListener (this);

    // Live and retired controls are destroyed here, while the canvas they were added to still
    // exists.
    controls.clear();
    retired.clear();
}

void MIDIController::MIDIControllerEditor::paint (juce::Graphics& g)
{
    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // Each colour channel is divided by 1.4, e.g. 140 becomes 100; alpha is kept.
    const auto darken = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (c / 1.4); };
    g.fillAll (juce::Colour (darken (background.getRed()), darken (background.getGreen()),
                             darken (background.getBlue()), background.getAlpha()));
}

void MIDIController::MIDIControllerEditor::resized()
{
    auto row = juce::Rectangle<int> (5, toolbarY, juce::jmax (0, getWidth() - 10), rowHeight);
    // Takes width from the left of row, then a gap, each clipped to what is left, so a narrow
    // editor gives zero-width components instead of negative ones.
    const auto place = [&row] (juce::Component& c, int width, int gapAfter)
    {
        c.setBounds (row.removeFromLeft (juce::jmin (width, row.getWidth())));
        row.removeFromLeft (juce::jmin (gapAfter, row.getWidth()));
    };

    place (editButton, 35, gap);

    // The play-mode and edit-mode tools share the space right of the edit button; only one set is
    // visible at a time, so the row is rewound to the same start for the second set.
    auto editRow = row;
    place (loadButton, 50, gap);
    place (saveButton, 50, gap);
    place (removeButton, 60, gap);
    place (layoutsBox, 200, gap);

    row = editRow;
    place (addButton, 30, gap);
    place (deleteButton, 40, gap);
    place (clearButton, 35, gap);
    place (kindBox, 110, gap);
    place (channelLabel, 25, 0);
    place (channelField, 26, gap);
    place (numberLabel, 35, 0);
    place (numberField, 32, gap);
    place (colourButton, 40, gap);

    // The second row starts at x 195 and ends 5 px from the right edge.
    row = juce::Rectangle<int> (195, toolbarY + rowHeight + gap, juce::jmax (0, getWidth() - 200), rowHeight);
    place (valueLabel, 40, 0);
    place (valueField, 32, gap);
    place (labelLabel, 40, 0);
    place (labelField, 100, gap);

    // withWidth and withHeight clamp at zero, so a tiny window never gives the canvas a negative
    // size.
    canvas.setBounds (juce::Rectangle<int> (5, canvasTop, getWidth() - 10, getHeight() - canvasTop - 5)
                          .withWidth (juce::jmax (0, getWidth() - 10))
                          .withHeight (juce::jmax (0, getHeight() - canvasTop - 5)));

    // Every resize, whether by the user or by setSize, is stored as the current layout's size.
    layouts.getCurrent().setSize (getWidth(), getHeight());
}

//==============================================================================
Controller& MIDIController::MIDIControllerEditor::place (const LayoutItem& item)
{
    // The callbacks capture this; retire clears them before the control leaves the editor's care.
    auto control = std::make_unique<Controller> (item);
    auto& c = *control;

    c.onItemChanged = [this] (Controller& changed) { layouts.updateItem (changed.getItem()); };
    // The result of sendMessage is ignored: a message that finds the queue full is dropped.
    c.onUserChange = [this] (Controller& changed) { block.sendMessage (changed.getItem().toMessage()); };
    c.onSelected = [this] (Controller& selected) { selectControl (&selected); };
    c.onColourRequest = [this] (Controller& target) { showColourSelector (target); };
    // A new control takes the current mode, locked outside edit mode.
    c.setLocked (! isEditMode());

    canvas.addAndMakeVisible (c);
    controls.push_back (std::move (control));
    return c;
}

// Callbacks are cleared first so a control removed from within its own callback cannot reach the
// editor again.
void MIDIController::MIDIControllerEditor::retire (Controller& control)
{
    control.onItemChanged = nullptr;
    control.onUserChange = nullptr;
    control.onSelected = nullptr;
    control.onColourRequest = nullptr;
    canvas.removeChildComponent (&control);

    auto found = std::find_if (controls.begin(), controls.end(), [&] (const auto& c) { return c.get() == &control; });

    if (found != controls.end())
    {
        // Ownership moves to retired, so the object stays valid while the calling stack unwinds.
        retired.push_back (std::move (*found));
        controls.erase (found);
    }

    // Destroyed once the call that got here has returned.
    triggerAsyncUpdate();
}

void MIDIController::MIDIControllerEditor::showCurrentLayout()
{
    // Retires every control without touching the layout's items, which are rebuilt below.
    while (! controls.empty())
        retire (*controls.back());

    // Copied, then cleared, so each item is re-added to the layout from the control made for it.
    const auto items = layouts.getCurrent().items;
    layouts.getCurrent().items.clear();

    for (const auto& item : items)
        layouts.updateItem (place (item).getItem());

    // The editor takes the layout's size; the resulting resized call writes the same size back.
    setSize (layouts.getCurrent().width, layouts.getCurrent().height);
    showProperties();
}

Controller* MIDIController::MIDIControllerEditor::addControl (int type)
{
    // Only fader to button are accepted; any other menu id adds nothing.
    if (type < LayoutItem::fader || type > LayoutItem::button)
        return nullptr;

    LayoutItem item;
    item.type = type;
    item.x = item.y = 2;
    // Faders are 36 × 60, knobs 60 × 84 and buttons 48 × 48.
    item.width = type == LayoutItem::fader ? 36 : type == LayoutItem::knob ? 60 : 48;
    item.height = type == LayoutItem::fader ? 60 : type == LayoutItem::knob ? 84 : 48;
    // nextInt (200) gives 0 to 199, so each channel is 55 to 254 and a new control is never near
    // black.
    item.colour = juce::Colour ((juce::uint8) (55 + random.nextInt (200)), (juce::uint8) (55 + random.nextInt (200)),
                                (juce::uint8) (55 + random.nextInt (200))).getARGB();
    // A CC (kind 11) on channel 1, stored 0-based; the number counts existing controls and wraps
    // at 128, e.g. with 130 controls the new one gets 2.
    item.kind = 11;
    item.channel = 0;
    item.number = (int) controls.size() % 128;
    // Buttons send 127 by default; faders and knobs start at the middle, 64.
    item.value = type == LayoutItem::button ? 127 : 64;
    item.label = automaticLabel (item.number);

    auto& control = place (item);
    layouts.updateItem (control.getItem());
    selectControl (&control);
    return &control;
}

void MIDIController::MIDIControllerEditor::deleteControl (Controller& control)
{
    // The layout entry is removed by identity before the control is retired.
    layouts.removeItem (control.getIdentity());
    retire (control);
    selectControl (nullptr);
}

void MIDIController::MIDIControllerEditor::clearControls()
{
    while (! controls.empty())
    {
        layouts.removeItem (controls.back()->getIdentity());
        retire (*controls.back());
    }

    selectControl (nullptr);
}

void MIDIController::MIDIControllerEditor::setEditMode (bool shouldEdit)
{
    // No notification, so setting the toggle does not call buttonClicked again.
    editButton.setToggleState (shouldEdit, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*> { &addButton, &deleteButton, &clearButton })
        c->setVisible (shouldEdit);

    for (auto* c : std::initializer_list<juce::Component*> { &loadButton, &saveButton, &removeButton, &layoutsBox })
        c->setVisible (! shouldEdit);

    for (auto& control : controls)
        control->setLocked (! shouldEdit);

    // Clearing the selection also refreshes the property fields for the new mode.
    selectControl (nullptr);
}

void MIDIController::MIDIControllerEditor::selectControl (Controller* control)
{
    // At most one control becomes active and a locked one never does, so in play mode the property
    // fields stay hidden.
    for (auto& c : controls)
        c->setActive (c.get() == control && ! c->isLocked());

    showProperties();
}

Controller* MIDIController::MIDIControllerEditor::getActiveController() const
{
    for (auto& c : controls)
        if (c->isActive())
            return c.get();

    return nullptr;
}

void MIDIController::MIDIControllerEditor::showProperties()
{
    auto* active = getActiveController();
    const auto shown = active != nullptr;

    for (auto* c : std::initializer_list<juce::Component*> { &kindBox, &channelLabel, &channelField, &numberLabel,
                                                               &numberField, &labelLabel, &labelField, &colourButton })
        c->setVisible (shown);

    // The value field applies only to buttons.
    const auto isButton = shown && active->getItem().type == LayoutItem::button;
    valueLabel.setVisible (isButton);
    valueField.setVisible (isButton);

    if (! shown)
        return;

    const auto item = active->getItem();
    kindBox.setSelectedId (item.kind, juce::dontSendNotification);
    // The channel is shown 1-based.
    channelField.setText (juce::String (item.channel + 1), false);
    numberField.setText (juce::String (item.number), false);
    labelField.setText (item.label, false);
    valueField.setText (juce::String (item.value), false);
}

//==============================================================================
void MIDIController::MIDIControllerEditor::followInput()
{
    // Every control whose item answers to a received message takes its value; valueFrom returns a
    // negative number for messages the item does not match.
    block.takeInput ([this] (const juce::uint8* data, int numBytes)
    {
        for (auto& control : controls)
        {
            const auto value = control->getItem().valueFrom (data, numBytes);
            if (value >= 0)
                control->setValue (value);
        }
    });
}

void MIDIController::MIDIControllerEditor::fillLayoutsBox()
{
    layoutsBox.clear (juce::dontSendNotification);

    const auto& saved = layouts.getSaved();

    // Combo ids are the saved index plus 1, because 0 means no selection; unnamed entries are
    // skipped but still use up their index.
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i].name.isNotEmpty())
            layoutsBox.addItem (saved[i].name, (int) i + 1);
}

void MIDIController::MIDIControllerEditor::loadLayout (const juce::String& layoutName)
{
    const auto* chosen = layouts.findSaved (layoutName);

    // An unknown name leaves the surface as it is.
    if (chosen == nullptr)
        return;

    auto& current = layouts.getCurrent();
    // Copies the chosen layout's items and size into the current one, then rebuilds the controls
    // from it.
    current.items = chosen->items;
    current.setSize (chosen->width, chosen->height);
    showCurrentLayout();
}

juce::TextButton& MIDIController::MIDIControllerEditor::getButton (const juce::String& text)
{
    for (auto* button : { &editButton, &addButton, &deleteButton, &clearButton, &colourButton,
                          &loadButton, &saveButton, &removeButton })
        if (button->getButtonText() == text)
            return *button;

    // Asks for a button that does not exist; the edit button is returned so the caller still gets
    // a valid reference.
    jassertfalse;
    return editButton;
}

void MIDIController::MIDIControllerEditor::showAddMenu()
{
    juce::PopupMenu menu;
    menu.addItem (LayoutItem::fader, "Fader");
    menu.addItem (LayoutItem::knob, "Knob");
    menu.addItem (LayoutItem::button, "Button");

    // The menu answers later, when the editor may already be gone; 0 means it was dismissed
    // without a choice.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (addButton),
                        [safe = juce::Component::SafePointer<MIDIControllerEditor> (this)] (int chosen)
                        {
                            if (safe != nullptr && chosen > 0)
                                safe->addControl (chosen);
                        });
}

void MIDIController::MIDIControllerEditor::showColourSelector (Controller& control)
{
    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showAlphaChannel
                                                            | juce::ColourSelector::showColourAtTop
                                                            | juce::ColourSelector::showSliders
                                                            | juce::ColourSelector::showColourspace);
    selector->setName ("Colour");
    selector->setCurrentColour (control.getColour(), juce::dontSendNotification);
    selector->setColour (juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
    selector->setSize (300, 400);
    // Any selector already open is closed first, so at most one exists and colourSelector points
    // to it.
    closeColourSelector();
    selector->addChangeListener (this);
    // The target is kept by identity, not pointer, since the control may be deleted while the box
    // is open.
    colourTarget = control.getIdentity();
    colourSelector = selector.get();

    // The call-out box takes ownership of the selector.
    juce::CallOutBox::launchAsynchronously (std::move (selector), control.getScreenBounds(), nullptr);
}

void MIDIController::MIDIControllerEditor::closeColourSelector()
{
    // The selector lives in its own call-out box, which may outlast this editor.
    if (auto* selector = dynamic_cast<juce::ColourSelector*> (colourSelector.getComponent()))
    {
        selector->removeChangeListener (this);

        if (auto* box = dynamic_cast<juce::CallOutBox*> (selector->getParentComponent()))
            box->dismiss();
    }

    colourSelector = nullptr;
}

void MIDIController::MIDIControllerEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only colour selector changes are handled.
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);

    if (selector == nullptr)
        return;

    // The control may have gone while the selector was open.
    for (auto& control : controls)
        if (control->getIdentity() == colourTarget)
            control->setColour (selector->getCurrentColour());
}

//==============================================================================
void MIDIController::MIDIControllerEditor::buttonClicked (juce::Button* button)
{
    if (button == &editButton)
    {
        // The button has already toggled itself when clicked, so the mode follows its new state.
        setEditMode (editButton.getToggleState());
    }
    else if (button == &addButton)
    {
        showAddMenu();
    }
    else if (button == &deleteButton)
    {
        // Delete and Colour act only on a selected control.
        if (auto* active = getActiveController())
            deleteControl (*active);
    }
    else if (button == &clearButton)
    {
        clearControls();
    }
    else if (button == &colourButton)
    {
        if (auto* active = getActiveController())
            showColourSelector (*active);
    }
    else if (button == &saveButton)
    {
        const auto layoutName = layoutsBox.getText();

        // On success the list is rebuilt and the saved entry selected, so Load and Remove act on
        // it at once.
        if (layouts.saveCurrentAs (layoutName, getWidth(), getHeight()))
        {
            fillLayoutsBox();

            for (size_t i = 0; i < layouts.getSaved().size(); ++i)
                if (layouts.getSaved()[i].name == layoutName)
                    layoutsBox.setSelectedId ((int) i + 1, juce::dontSendNotification);
        }
    }
    else if (button == &loadButton)
    {
        // Load and Remove act only when the box shows a listed layout.
        if (layoutsBox.getSelectedId() > 0)
            loadLayout (layoutsBox.getText());
    }
    else if (button == &removeButton)
    {
        if (layoutsBox.getSelectedId() > 0)
        {
            layouts.removeSaved (layoutsBox.getText());
            fillLayoutsBox();
            layoutsBox.setText ({}, juce::dontSendNotification);
        }
    }
}

void MIDIController::MIDIControllerEditor::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &kindBox)
        return;

    if (auto* active = getActiveController())
        active->setKind (kindBox.getSelectedId() <= 8 ? 8 : kindBox.getSelectedId());
}

void MIDIController::MIDIControllerEditor::textEditorTextChanged (juce::TextEditor& field)
{
    auto* active = getActiveController();

    if (active == nullptr)
        return;

    const auto text = field.getText();

    // The label takes any text, including an empty one.
    if (&field == &labelField)
    {
        active->setLabel (text);
        return;
    }

    // An empty number field changes nothing, so the user can clear it to type a new value.
    if (text.isEmpty())
        return;

    const auto number = text.getIntValue();

    if (&field == &channelField)
    {
        // Shown 1 to 16, stored 0 to 15; out-of-range or untidy text is rewritten, e.g. "20"
        // becomes 16 and "3x" becomes 3.
        const auto channel = juce::jlimit (1, 16, number);
        if (channel != number || juce::String (channel) != text)
            field.setText (juce::String (channel), false);
        active->setChannel (channel - 1);
    }
    else
    {
        // Number and value are clamped to 0 to 127, e.g. "200" becomes 127; the text is rewritten
        // only when the number changed.
        const auto limited = juce::jlimit (0, 127, number);
        if (limited != number)
            field.setText (juce::String (limited), false);

        if (&field == &numberField)
        {
            // A label the user left as it was made ("CC" and the number) follows the number.
            const auto before = active->getItem();
            active->setNumber (limited);

            // E.g. label "CC7" with the number changed to 9 becomes "CC9"; a label the user
            // renamed stays.
            if (before.label == automaticLabel (before.number) && before.number != limited)
            {
                active->setLabel (automaticLabel (limited));
                labelField.setText (automaticLabel (limited), false);
            }
        }
        else
            active->setValue (limited);
    }
}

} // namespace quarniva
