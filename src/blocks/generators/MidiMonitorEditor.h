#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/generators/MidiMonitorPlugin.h"

#include <deque>

namespace quarniva
{

/**
    The monitor's editor: a row of buttons over the listing of received messages.

    The listing keeps at most the block's line limit. Its lines are also kept in a queue;
    when the limit is passed the listing is rebuilt from the newest lines, leaving a quarter
    of the limit free, so each line costs the same however full the listing is.

    Threads: message thread only.
*/
class MidiMonitorEditor : public InternalPluginEditor,
                          private juce::ChangeListener
{
public:
    explicit MidiMonitorEditor (MidiMonitorPlugin& owner);
    ~MidiMonitorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** A click on the About text hides it. */
    void mouseDown (const juce::MouseEvent& event) override;

    /** Adds a message's line to the listing. */
    void addLines (const std::vector<MidiMonitorPlugin::Line>& newLines);

    /** The listing as text, one line per message. */
    juce::String getDisplayText() const;
    int getNumLines() const noexcept { return (int) lines.size(); }

    /** Saves as the "SAVE" button does once a name was chosen; asks nothing. */
    juce::Result saveTo (const juce::File& chosen) const;

    void clear();
    void handleMenu (int result);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateParametersFromFilter(); }
    void updateParametersFromFilter();
    void toggle (int index);
    void showMenu();
    void showColourPopup();
    void chooseSaveFile();
    void appendToListing (const juce::String& text);
    juce::String lineText (const MidiMonitorPlugin::Line& line, bool first) const;

    MidiMonitorPlugin& block;
    juce::TextButton clearButton { "CLEAR" }, saveButton { "SAVE" }, menuButton { "MENU" }, powerButton { "POWER" },
                     bytesButton { "BYTES" }, wrapButton { "WRAP" }, timeButton { "TIME" }, thruButton { "THRU" },
                     colourButton { "COLOR" };
    juce::TextEditor listing { "Listing" }, about { "About" };
    std::deque<juce::String> lines;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitorEditor)
};

} // namespace quarniva
