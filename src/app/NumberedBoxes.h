#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    A one-row table of buttons: one numbered toggle per bus (column id = bus index + 1,
    radio group 1), then "+" (column id 128) and "-" (column id 129), enabled while a
    column can be added or removed.

    Threads: message thread only.
*/
class NumberedBoxes : public juce::TableListBox,
                      private juce::TableListBoxModel,
                      private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void addColumn() = 0;
        virtual void removeColumn() = 0;
        virtual void columnSelected (int columnId) = 0;
    };

    static constexpr int plusButtonColumnId = 128;
    static constexpr int minusButtonColumnId = 129;

    explicit NumberedBoxes (Listener& listener);

    /** Turns that column's button on, without notification, if the column exists. */
    void setSelected (int columnId);

    void setCanAddColumn (bool canAdd);
    void setCanRemoveColumn (bool canRemove);

    /** The button of a column, or null when its cell has not been made. */
    juce::TextButton* getButtonForColumn (int columnId) const;

private:
    int getNumRows() override { return 1; }
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override;
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;

    juce::TextButton* findButton (const juce::String& text) const;

    Listener& listener;
    bool canAddColumn = false, canRemoveColumn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberedBoxes)
};

} // namespace quarniva
