/*
 * Builds the audio and MIDI device settings panel: a device-type combo box when there is more than
 * one type, a settings panel for the current type, and two MidiDeviceSelector lists. Each list
 * caches the device names, the enabled and keep-timing flags, and the dropped counts read from the
 * DeviceManager, in arrays indexed by row. Clicks write only to the manager; the cached flags
 * change when updateDevices runs again. That happens through updateAllControls, on a manager
 * change message or when the one-second timer sees MIDI device names change. resized() stacks the
 * controls top to bottom and sets the component's own height to fit them.
 */
#include "app/DeviceSelectorComponent.h"

namespace quarniva
{

//==============================================================================
DeviceSelectorComponent::MidiDeviceSelector::MidiDeviceSelector (DeviceManager& managerToUse, bool input)
    : juce::ListBox ({}, nullptr),
      manager (managerToUse),
      isInput (input),
      noItemsMessage ("(" + (input ? TRANS ("No MIDI inputs available") : TRANS ("No MIDI outputs available")) + ")")
{
    // The ids let other code find each list by component ID.
    setComponentID (input ? "midiInputs" : "midiOutputs");
    updateDevices();
    // The model is set after updateDevices, so the list's first queries already see filled items.
    setModel (this);
    setOutlineThickness (1);
}

void DeviceSelectorComponent::MidiDeviceSelector::updateDevices()
{
    auto& system = manager.getMidiDevices();
    // items, ticked, keepingTiming and droppedCounts are parallel arrays, with one entry per row.
    items = isInput ? system.getInputNames() : system.getOutputNames();

    ticked.clearQuick();
    keepingTiming.clearQuick();
    for (auto& name : items)
    {
        ticked.add (isInput ? manager.isMidiInputEnabled (name) : manager.isMidiOutputEnabled (name));
        // Inputs always store false, since only outputs have a keep-timing option.
        keepingTiming.add (! isInput && manager.midiOutputKeepsTiming (name));
    }

    updateDroppedCounts();
    updateContent();
    repaint();
}

void DeviceSelectorComponent::MidiDeviceSelector::flipEnablement (int row)
{
    // Out-of-range rows are ignored, such as -1 when nothing is selected.
    if (! juce::isPositiveAndBelow (row, items.size()))
        return;

    const auto name = items[row];

    if (isInput)
        manager.setMidiInputEnabled (name, ! manager.isMidiInputEnabled (name));
    else
        manager.setMidiOutputEnabled (name, ! manager.isMidiOutputEnabled (name));
}

void DeviceSelectorComponent::MidiDeviceSelector::flipKeepTiming (int row)
{
    // Inputs have no keep-timing tick, so a flip on an input list does nothing.
    if (isInput || ! juce::isPositiveAndBelow (row, items.size()))
        return;

    const auto name = items[row];
    manager.setMidiOutputKeepsTiming (name, ! manager.midiOutputKeepsTiming (name));
}

bool DeviceSelectorComponent::MidiDeviceSelector::updateDroppedCounts()
{
    juce::Array<int> counts;
    for (auto& name : items)
        counts.add (isInput ? 0 : manager.getNumMidiOutputMessagesDropped (name));

    // Returns whether the counts changed and repaints only then, so the one-second timer causes no
    // idle repaints.
    if (counts == droppedCounts)
        return false;

    droppedCounts.swapWith (counts);
    repaint();
    return true;
}

int DeviceSelectorComponent::MidiDeviceSelector::getKeepTimingX (int width) const
{
    // The tick box at the right, followed by its label.
    return width - 100;
}

int DeviceSelectorComponent::MidiDeviceSelector::getNumRows()
{
    return items.size();
}

int DeviceSelectorComponent::MidiDeviceSelector::getTickX() const
{
    // The enable tick is drawn ending at this x, so its right edge sits one row height from the
    // left.
    return getRowHeight();
}

void DeviceSelectorComponent::MidiDeviceSelector::paintListBoxItem (int row, juce::Graphics& g, int width, int height,
                                                                    bool rowIsSelected)
{
    if (! juce::isPositiveAndBelow (row, items.size()))
        return;

    if (rowIsSelected)
        g.fillAll (findColour (juce::TextEditor::highlightColourId).withMultipliedAlpha (0.3f));

    const int x = getTickX();
    // The tick boxes are three quarters of the row height and centred vertically.
    const auto tickW = (float) height * 0.75f;

    getLookAndFeel().drawTickBox (g, *this, (float) x - tickW, ((float) height - tickW) * 0.5f, tickW, tickW,
                                  ticked[row], true, true, false);

    const auto textColour = findColour (juce::ListBox::textColourId, true);
    g.setFont ((float) height * 0.6f);
    // The name area shrinks from the right, first by the keep-timing column and then by any
    // dropped-count text.
    int nameRight = width;

    if (! isInput)
    {
        const int keepX = getKeepTimingX (width);
        getLookAndFeel().drawTickBox (g, *this, (float) keepX, ((float) height - tickW) * 0.5f, tickW, tickW,
                                      keepingTiming[row], true, true, false);
        g.setColour (textColour.withMultipliedAlpha (keepingTiming[row] ? 1.0f : 0.6f));
        g.drawText (TRANS ("Keep timing"), keepX + (int) tickW + 4, 0, width - keepX - (int) tickW - 4, height,
                    juce::Justification::centredLeft, true);
        nameRight = keepX - 4;

        // The dropped count is drawn right-aligned just left of the keep-timing column, in
        // orange-red.
        if (const auto dropped = droppedCounts[row]; dropped > 0)
        {
            const auto text = juce::String (dropped) + " " + TRANS ("dropped");
            const int textW = g.getCurrentFont().getStringWidth (text) + 6;
            g.setColour (juce::Colours::orangered);
            g.drawText (text, nameRight - textW, 0, textW, height, juce::Justification::centredRight, true);
            nameRight -= textW;
        }
    }

    g.setColour (textColour.withMultipliedAlpha (ticked[row] ? 1.0f : 0.6f));
    // The name starts 5 px right of the enable tick and is dimmed when the device is disabled.
    g.drawText (items[row], x + 5, 0, nameRight - x - 5, height, juce::Justification::centredLeft, true);
}

void DeviceSelectorComponent::MidiDeviceSelector::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    selectRow (row);

    // A click left of the tick's right edge flips enablement. A click in the keep-timing column
    // flips keep-timing. A click between them only selects the row.
    if (e.x < getTickX())
        flipEnablement (row);
    else if (! isInput && e.x >= getKeepTimingX (getVisibleRowWidth()))
        flipKeepTiming (row);
}

void DeviceSelectorComponent::MidiDeviceSelector::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    if (! isInput && e.x >= getKeepTimingX (getVisibleRowWidth()))
        return; // a double click on the keep-timing tick is two clicks on it

    // A double click anywhere else, the name included, flips enablement.
    flipEnablement (row);
}

void DeviceSelectorComponent::MidiDeviceSelector::returnKeyPressed (int row)
{
    flipEnablement (row);
}

void DeviceSelectorComponent::MidiDeviceSelector::paintOverChildren (juce::Graphics& g)
{
    // Over the rows' viewport, which would otherwise cover the text.
    juce::ListBox::paintOverChildren (g);

    // With no devices, the message fills the top half of the list.
    if (items.isEmpty())
    {
        g.setColour (juce::Colours::grey);
        g.setFont (0.5f * (float) getRowHeight());
        g.drawText (noItemsMessage, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
    }
}

int DeviceSelectorComponent::MidiDeviceSelector::getBestHeight (int maxHeight)
{
    const int border = 2 * getOutlineThickness();
    // The list is always at least two rows tall. With 22 px rows and a 1 px outline, an empty list
    // asks for 46 px.
    return juce::jmin (maxHeight, juce::jmax (2, items.size()) * getRowHeight() + border);
}

//==============================================================================
DeviceSelectorComponent::DeviceSelectorComponent (DeviceManager& managerToUse, int maxAudioInputChannels,
                                                  int maxAudioOutputChannels)
    : manager (managerToUse),
      maxInputChannels (maxAudioInputChannels),
      maxOutputChannels (maxAudioOutputChannels)
{
    const auto& types = manager.getAvailableDeviceTypes();

    // The combo box exists only when there is a choice. Its item ids are the type's index plus
    // one, since id 0 means no selection.
    if (types.size() > 1)
    {
        deviceTypeDropDown = std::make_unique<juce::ComboBox>();
        deviceTypeDropDown->setComponentID ("deviceType");

        for (int i = 0; i < types.size(); ++i)
            deviceTypeDropDown->addItem (types.getUnchecked (i)->getTypeName(), i + 1);

        addAndMakeVisible (*deviceTypeDropDown);
        deviceTypeDropDown->onChange = [this] { updateDeviceType(); };

        deviceTypeDropDownLabel = std::make_unique<juce::Label> (juce::String(), TRANS ("Audio device type:"));
        deviceTypeDropDownLabel->setJustificationType (juce::Justification::centredRight);
        deviceTypeDropDownLabel->attachToComponent (deviceTypeDropDown.get(), true);
    }

    midiInputsList = std::make_unique<MidiDeviceSelector> (manager, true);
    addAndMakeVisible (*midiInputsList);
    midiInputsLabel.setText (TRANS ("Active MIDI inputs:"), juce::dontSendNotification);
    midiInputsLabel.setJustificationType (juce::Justification::topRight);
    midiInputsLabel.attachToComponent (midiInputsList.get(), true);

    midiOutputsList = std::make_unique<MidiDeviceSelector> (manager, false);
    addAndMakeVisible (*midiOutputsList);
    midiOutputsLabel.setText (TRANS ("Active MIDI outputs:"), juce::dontSendNotification);
    midiOutputsLabel.setJustificationType (juce::Justification::topRight);
    midiOutputsLabel.attachToComponent (midiOutputsList.get(), true);

    // The component listens before the first updateAllControls, so a change made meanwhile is not
    // missed.
    manager.addChangeListener (this);
    updateAllControls();
    // Polls once a second for MIDI devices and dropped counts; see timerCallback.
    startTimer (1000);
}

DeviceSelectorComponent::~DeviceSelectorComponent()
{
    // Stops listening, so the manager does not call back into a destroyed component.
    manager.removeChangeListener (this);
}

void DeviceSelectorComponent::updateDeviceType()
{
    // The selected id minus one turns back into the index into the device types.
    if (auto* type = manager.getAvailableDeviceTypes()[deviceTypeDropDown->getSelectedId() - 1])
    {
        audioDeviceSettingsComp.reset(); // it listens to the manager, which is about to change
        manager.setCurrentAudioDeviceType (type->getTypeName(), true);
        updateAllControls();
    }
}

void DeviceSelectorComponent::updateAllControls()
{
    if (deviceTypeDropDown != nullptr)
        deviceTypeDropDown->setText (manager.getCurrentAudioDeviceType(), juce::dontSendNotification);

    // The settings panel is rebuilt only when it is missing or the current type changed, so
    // ordinary change messages keep the existing one.
    if (audioDeviceSettingsComp == nullptr || audioDeviceSettingsCompType != manager.getCurrentAudioDeviceType())
    {
        audioDeviceSettingsCompType = manager.getCurrentAudioDeviceType();
        audioDeviceSettingsComp.reset();

        if (auto* type = manager.getCurrentDeviceTypeObject())
        {
            audioDeviceSettingsComp = std::make_unique<AudioDeviceSettingsPanel> (*type, manager, itemHeight);
            addAndMakeVisible (*audioDeviceSettingsComp);
        }
    }

    midiInputsList->updateDevices();
    midiOutputsList->updateDevices();

    // Runs the layout again, because the heights of the settings panel and the lists can change.
    resized();
}

void DeviceSelectorComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateAllControls();
}

void DeviceSelectorComponent::timerCallback()
{
    // MIDI devices come and go without a change message.
    auto& system = manager.getMidiDevices();

    // Any difference in the input or output name lists triggers a full rebuild, which also
    // refreshes the dropped counts.
    if (midiInputsList->getDeviceNames() != system.getInputNames()
        || midiOutputsList->getDeviceNames() != system.getOutputNames())
        updateAllControls();
    else
        midiOutputsList->updateDroppedCounts(); // counts grow without a change message
}

void DeviceSelectorComponent::resized()
{
    const int gap = itemHeight / 4;
    // Controls start at 35 % of the width and span 60 %, leaving the left part for attached
    // labels. At 500 px: x 175, width 300.
    const int x = juce::roundToInt (getWidth() * 0.35f);
    const int w = juce::roundToInt (getWidth() * 0.6f);
    int y = 15;

    if (deviceTypeDropDown != nullptr)
    {
        deviceTypeDropDown->setBounds (x, y, w, itemHeight);
        y += itemHeight + gap;
    }

    if (audioDeviceSettingsComp != nullptr)
    {
        audioDeviceSettingsComp->setBounds (0, y, getWidth(), audioDeviceSettingsComp->getIdealHeight());
        y += audioDeviceSettingsComp->getHeight() + gap;
    }

    for (auto* list : { midiInputsList.get(), midiOutputsList.get() })
    {
        // Rows are at most 22 px, and each list is at most eight item heights tall.
        list->setRowHeight (juce::jmin (22, itemHeight));
        list->setBounds (x, y, w, list->getBestHeight (8 * itemHeight));
        y += list->getHeight() + gap;
    }

    // Only the height changes: it becomes the bottom of the last list plus one gap.
    setSize (getWidth(), y);
}

} // namespace quarniva
