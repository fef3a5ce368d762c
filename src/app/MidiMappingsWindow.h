#pragma once

#include "document/FilterGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quarniva
{

/**
    The "MIDI mappings" window: every MIDI learn mapping of the document in a table
    (source input block, channel, message; target block and parameter; range; mode;
    feedback), and under it the selected mapping's settings, editable by hand. "Add"
    makes a mapping without learning, "Remove" deletes the selected one, "Learn again"
    waits for a new source for it (Escape cancels). Every change is one undo step of the
    document's undo manager.

    Threads: message thread only. The window follows the document's mappings and blocks;
    the document may go first (the window then shows nothing).
*/
class MidiMappingsComponent : public juce::Component,
                              private juce::TableListBoxModel,
                              private juce::ChangeListener,
                              private juce::Timer
{
public:
    explicit MidiMappingsComponent (FilterGraph& document);
    ~MidiMappingsComponent() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;

    /** The table's text of a cell (also for tests). */
    juce::String getCellText (int row, int columnId) const;
    int getNumRows() override;

    void selectRow (int row);
    int getSelectedRow() const { return table.getSelectedRow(); }

    /** The selected mapping as the editor under the table shows it. */
    MidiMapping getEdited() const;

    enum Columns { inputColumn = 1, channelColumn, messageColumn, blockColumn, parameterColumn, rangeColumn, modeColumn, feedbackColumn };

    static constexpr const char* programItem = "Program";

    juce::ToggleButton presetsKeepMappings { "Mappings belong to the preset" };
    juce::TextButton addButton { "Add" }, removeButton { "Remove" }, learnButton { "Learn again" };
    juce::ComboBox input, channel, kind, encoding, noteMode, block, parameter, feedback;
    juce::Slider number, minimum, maximum;
    juce::ToggleButton fourteenBit { "14-bit" }, inverted { "Inverted" }, softTakeover { "Soft take-over" },
        consume { "Consume" };

private:
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void refreshTable();
    void showSelected();
    void commitEdit();
    void fillNodeBoxes();
    void fillParameterBox (AudioProcessorGraph::NodeID node);
    juce::String nodeName (AudioProcessorGraph::NodeID) const;
    juce::String parameterName (const MidiMapping&) const;

    juce::WeakReference<FilterGraph> document;
    juce::WeakReference<MidiMappings> mappings;
    juce::TableListBox table { "MIDI mappings", this };
    juce::Label learnNote;
    std::vector<AudioProcessorGraph::NodeID> inputIds, blockIds, outputIds;
    bool showing = false; // while the editor is being filled, its changes are not edits

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMappingsComponent)
};

/** The window around MidiMappingsComponent; closing hides it. */
class MidiMappingsWindow : public juce::DocumentWindow
{
public:
    explicit MidiMappingsWindow (FilterGraph& document);
    void closeButtonPressed() override { setVisible (false); }

    MidiMappingsComponent& getMappingsComponent() { return *content; }

    static constexpr const char* title = "MIDI mappings";

private:
    MidiMappingsComponent* content;
};

} // namespace quarniva
