/*
 * A single-row TableListBox whose cells are TextButtons, one per column. refreshComponentForCell
 * makes or reuses each button. Numbered columns form a radio group that reports the chosen column
 * to the listener, while "+" and "-" ask it to add or remove a column. The enabled state of "+"
 * and "-" is kept in canAddColumn and canRemoveColumn so that a cell made later picks it up. The
 * setters also update a button that already exists. Click handlers tell the buttons apart by their
 * text, not by their column id.
 */
#include "app/NumberedBoxes.h"

namespace quarniva
{

NumberedBoxes::NumberedBoxes (Listener& l)
    : juce::TableListBox ("NumberedBoxes", this), listener (l)
{
    auto& columns = getHeader();

    // Sixteen columns with ids 1 to 16, each 40 wide with a minimum of 30 and no maximum.
    for (int i = 1; i <= 16; ++i)
        columns.addColumn (juce::String (i), i, 40, 30, -1);

    // A zero header height hides the header, so only the row of buttons shows.
    setHeaderHeight (0);
    setRowHeight (40);
    getHorizontalScrollBar().setAutoHide (false);
}

void NumberedBoxes::paintRowBackground (juce::Graphics& g, int, int, int, bool)
{
    g.fillAll (juce::Colours::grey);
}

juce::Component* NumberedBoxes::refreshComponentForCell (int, int columnId, bool, juce::Component* existing)
{
    auto* button = dynamic_cast<juce::TextButton*> (existing);

    // existing is null on first use, or some other component; it is deleted and replaced, and the
    // table takes the returned component.
    if (button == nullptr)
    {
        delete existing;
        button = new juce::TextButton();
    }

    // All four edges count as connected, so adjacent buttons draw square-cornered, as one strip.
    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                               | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    if (columnId == plusButtonColumnId)
    {
        button->setButtonText ("+");
        button->setEnabled (canAddColumn);
    }
    else if (columnId == minusButtonColumnId)
    {
        button->setButtonText ("-");
        button->setEnabled (canRemoveColumn);
    }
    else
    {
        button->setButtonText (juce::String (columnId));
        // Sharing radio group 1 means turning one numbered button on turns the others off.
        button->setRadioGroupId (1, juce::dontSendNotification);
        button->setClickingTogglesState (true);

        // The hue turns by columnId/5 of a full circle: column 1 moves by 0.2, and column 5 by
        // 1.0, which is green again, as are columns 10 and 15.
        const auto colour = juce::Colours::green.withRotatedHue ((float) columnId / 5.0f);
        button->setColour (juce::TextButton::buttonColourId, colour);
        // The "on" colour doubles the brightness, capped at 1.
        button->setColour (juce::TextButton::buttonOnColourId,
                           colour.withBrightness (juce::jmin (1.0f, colour.getBrightness() * 2.0f)));
    }

    // Removing first leaves exactly one registration, whether the button is new or reused.
    button->removeListener (this);
    button->addListener (this);
    return button;
}

juce::TextButton* NumberedBoxes::getButtonForColumn (int columnId) const
{
    // The table has only row 0; the result is null until the table has made that cell.
    return dynamic_cast<juce::TextButton*> (getCellComponent (columnId, 0));
}

juce::TextButton* NumberedBoxes::findButton (const juce::String& text) const
{
    const auto& columns = getHeader();

    // Only visible columns are searched, comparing button text.
    for (int i = 0; i < columns.getNumColumns (true); ++i)
        if (auto* button = getButtonForColumn (columns.getColumnIdOfIndex (i, true)))
            if (button->getButtonText() == text)
                return button;

    return nullptr;
}

void NumberedBoxes::setSelected (int columnId)
{
    if (auto* button = getButtonForColumn (columnId))
        button->setToggleState (true, juce::dontSendNotification);
}

void NumberedBoxes::setCanAddColumn (bool canAdd)
{
    // The flag is kept even without a button, so refreshComponentForCell applies it when the cell
    // is made.
    if (canAdd == canAddColumn)
        return;

    canAddColumn = canAdd;

    if (auto* button = findButton ("+"))
        button->setEnabled (canAdd);
}

void NumberedBoxes::setCanRemoveColumn (bool canRemove)
{
    if (canRemove == canRemoveColumn)
        return;

    canRemoveColumn = canRemove;

    if (auto* button = findButton ("-"))
        button->setEnabled (canRemove);
}

void NumberedBoxes::buttonClicked (juce::Button* button)
{
    // Numbered buttons carry digits, so only the two symbol buttons match here.
    if (button->getButtonText() == "+")
        listener.addColumn();
    else if (button->getButtonText() == "-")
        listener.removeColumn();
}

void NumberedBoxes::buttonStateChanged (juce::Button* button)
{
    // This runs on every mouse-state change, so columnSelected can repeat for a column already on
    // while the pointer moves over it.
    if (button->getButtonText() == "+" || button->getButtonText() == "-")
        return;

    // The text is the column number, so "3" reports 3.
    if (button->getToggleState())
        listener.columnSelected (button->getButtonText().getIntValue());
}

} // namespace quarniva
