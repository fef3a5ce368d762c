#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/ControllerControls.h"
#include "blocks/generators/MIDIController.h"

namespace quarniva
{

/**
    The Controller block's editor: a toolbar, a property row for the selected control and
    the canvas holding one Controller per item of the block's current layout, which it
    keeps in step with the canvas.

    Opening the editor, loading a layout or adding a control sends no MIDI; only a user's
    move or click of a control does. Controls are taken off the canvas at once when
    deleted but destroyed later, after the call that deleted them has returned, since
    that call may come from the control's own callbacks.

    Threads: message thread only.
*/
class MIDIController::MIDIControllerEditor : public InternalPluginEditor,
                                             private juce::Timer,
                                             private juce::AsyncUpdater,
                                             private juce::Button::Listener,
                                             private juce::ComboBox::Listener,
                                             private juce::TextEditor::Listener,
                                             private juce::ChangeListener
{
public:
    explicit MIDIControllerEditor (MIDIController& owner);
    ~MIDIControllerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Rebuilds the canvas from the block's current layout and takes its size. */
    void showCurrentLayout();

    /** Adds a control of a type (LayoutItem::Type) as "Add" does, selected. */
    Controller* addControl (int type);
    /** Takes a control off the canvas and out of the layout; safe from its own callbacks. */
    void deleteControl (Controller& control);
    void clearControls();

    void setEditMode (bool shouldEdit);
    bool isEditMode() const noexcept { return editButton.getToggleState(); }

    void selectControl (Controller* control);
    Controller* getActiveController() const;

    /** Moves the controls that follow the messages received since the last look. The timer
        does it every 200 ms. */
    void followInput();

    const std::vector<std::unique_ptr<Controller>>& getControls() const noexcept { return controls; }
    ControllersArea& getCanvas() noexcept { return canvas; }

    juce::TextButton& getButton (const juce::String& text);
    juce::ComboBox& getKindBox() noexcept      { return kindBox; }
    juce::ComboBox& getLayoutsBox() noexcept   { return layoutsBox; }
    juce::TextEditor& getChannelField() noexcept { return channelField; }
    juce::TextEditor& getNumberField() noexcept  { return numberField; }
    juce::TextEditor& getValueField() noexcept   { return valueField; }
    juce::TextEditor& getLabelField() noexcept   { return labelField; }

private:
    void timerCallback() override { followInput(); }
    void handleAsyncUpdate() override { retired.clear(); }
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    Controller& place (const LayoutItem& item);
    void retire (Controller& control);
    void showProperties();
    void fillLayoutsBox();
    void loadLayout (const juce::String& layoutName);
    void showColourSelector (Controller& control);
    void closeColourSelector();
    void showAddMenu();

    MIDIController& block;
    LayoutsModel& layouts;

    juce::TextButton editButton { "Edit" }, addButton { "Add" }, deleteButton { "Delete" }, clearButton { "Clear" },
                     colourButton { "Colour" }, loadButton { "Load" }, saveButton { "Save" }, removeButton { "Remove" };
    juce::ComboBox kindBox, layoutsBox;
    juce::Label channelLabel { {}, "Ch:" }, numberLabel { {}, "Num:" }, valueLabel { {}, "Value:" }, labelLabel { {}, "Label:" };
    juce::TextEditor channelField, numberField, valueField, labelField;
    CCInputFilter numberFilter, valueFilter;
    ControllersArea canvas;

    std::vector<std::unique_ptr<Controller>> controls, retired;
    juce::Uuid colourTarget;
    juce::Component::SafePointer<juce::Component> colourSelector;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIControllerEditor)
};

} // namespace quarniva
