/*
 * Shows the monitor block's messages in a read-only listing under a row of buttons, with a hidden
 * About text laid over it. Lines arrive through the line listener set in the constructor: each
 * take is appended in one insertion, and once the block's line limit is passed the deque is
 * trimmed and the listing is rebuilt from it. The buttons, menu and colour popup only write block
 * values. The block's change messages come back through changeListenerCallback to
 * updateParametersFromFilter, which sets button states and colours.
 */
#include "blocks/generators/MidiMonitorEditor.h"
#include "blocks/framework/CustomLookAndFeel.h"

namespace quarniva
{

namespace
{
    /** The "Max Lines:" slider inside the menu. */
    class MaxLinesItem : public juce::PopupMenu::CustomComponent
    {
    public:
        // Passing false stops a click on the slider from dismissing the menu, so the limit can be
        // dragged. Every move writes the new limit straight to the monitor.
        explicit MaxLinesItem (MidiMonitorPlugin& monitor) : juce::PopupMenu::CustomComponent (false)
        {
            slider.setRange (1.0, 500000.0, 1.0);
            // With the midpoint at 5000, half of the slider's travel covers limits 1 to 5000 and
            // the other half covers 5000 to 500000.
            slider.setSkewFactorFromMidPoint (5000.0);
            slider.setValue (monitor.getMaxLines(), juce::dontSendNotification);
            slider.onValueChange = [this, &monitor] { monitor.setMaxLines ((int) slider.getValue()); };
            addAndMakeVisible (slider);
        }

        void getIdealSize (int& width, int& height) override { width = 220; height = 24; }
        void resized() override { slider.setBounds (getLocalBounds()); }

    private:
        juce::Slider slider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
    };

    /** Hue, saturation and lightness of the background. */
    class ColourPopup : public juce::Component
    {
    public:
        // Slider i writes parameter i, so the three sliders edit parameters 0 to 2, which the
        // editor turns into the background's HSV colour.
        explicit ColourPopup (MidiMonitorPlugin& monitor)
        {
            const char* names[] { "Hue", "Saturation", "Lightness" };

            for (int i = 0; i < 3; ++i)
            {
                auto& slider = sliders[(size_t) i];
                slider.setName (names[i]);
                slider.setRange (0.0, 1.0, 0.01);
                slider.setValue (monitor.getIndexedValue (i), juce::dontSendNotification);
                slider.onValueChange = [&monitor, &slider, i] { monitor.setIndexedValueNotifyingHost (i, (float) slider.getValue()); };
                slider.setSliderStyle (juce::Slider::LinearHorizontal);
                slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
                addAndMakeVisible (slider);
            }

            // Three 16-pixel rows at an 18-pixel pitch from y = 4 end at 56, and 100-pixel sliders
            // from x = 4 end at 104, so 108 by 60 leaves a 4-pixel margin.
            setSize (108, 60);
        }

        void resized() override
        {
            for (int i = 0; i < 3; ++i)
                sliders[(size_t) i].setBounds (4, 4 + i * 18, 100, 16);
        }

    private:
        std::array<juce::Slider, 3> sliders;
    };
}

MidiMonitorEditor::MidiMonitorEditor (MidiMonitorPlugin& owner)
    : InternalPluginEditor (owner), block (owner)
{
    for (auto* b : { &clearButton, &saveButton, &menuButton, &powerButton, &bytesButton, &wrapButton, &timeButton, &thruButton, &colourButton })
        addAndMakeVisible (b);

    clearButton.onClick = [this] { clear(); };
    saveButton.onClick = [this] { chooseSaveFile(); };
    menuButton.onClick = [this] { showMenu(); };
    colourButton.onClick = [this] { showColourPopup(); };
    // The buttons do not toggle themselves: a click flips the block value, and each button's state
    // is set only in updateParametersFromFilter, from that value.
    powerButton.onClick = [this] { toggle (MidiMonitorPlugin::power); };
    thruButton.onClick = [this] { toggle (MidiMonitorPlugin::thru); };
    bytesButton.onClick = [this] { toggle (MidiMonitorPlugin::showBytes); };
    wrapButton.onClick = [this] { toggle (MidiMonitorPlugin::wordWrap); };
    timeButton.onClick = [this] { toggle (MidiMonitorPlugin::showTime); };

    // Word wrap starts off; updateParametersFromFilter then sets it from the block's wrap value.
    listing.setMultiLine (true, false);
    listing.setReadOnly (true);
    listing.setScrollbarsShown (true);
    listing.setCaretVisible (false);
    listing.setFont (CustomLookAndFeel::getDroidFont (13.0f));
    addAndMakeVisible (listing);

    about.setMultiLine (true, true);
    about.setReadOnly (true);
    about.setText (MidiMonitorPlugin::aboutText, false);
    // Clicks on the About text reach this editor's mouseDown, which hides it. addChildComponent
    // leaves it hidden until the menu's About item shows it.
    about.addMouseListener (this, false);
    addChildComponent (about);

    setResizable (true, true);
    setResizeLimits (580, 200, 840, 800);
    // The saved size is clamped to the resize limits, because restored state allows any size from
    // 1 to 10000 pixels.
    setSize (juce::jlimit (580, 840, block.editorWidth), juce::jlimit (200, 800, block.editorHeight));

    block.addChangeListener (this);
    // The listener captures this, so the destructor clears it. The update below brings buttons and
    // colours in line with values set before the editor existed.
    block.setLineListener ([this] (const std::vector<MidiMonitorPlugin::Line>& newLines) { addLines (newLines); });
    updateParametersFromFilter();
}

MidiMonitorEditor::~MidiMonitorEditor()
{
    block.setLineListener ({});
    block.removeChangeListener (this);
}

void MidiMonitorEditor::mouseDown (const juce::MouseEvent& event)
{
    if (event.eventComponent == &about)
        about.setVisible (false);
}

void MidiMonitorEditor::paint (juce::Graphics& g)
{
    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    g.fillAll (background.darker (0.4f));
}

void MidiMonitorEditor::resized()
{
    juce::Button* row[] { &clearButton, &saveButton, &menuButton, &powerButton, &bytesButton, &wrapButton, &timeButton, &thruButton };
    // Eight buttons at a 64-pixel pitch from x = 8. TIME (index 6) is 52 wide and the rest are 58,
    // so THRU spans 456 to 514 and the colour button fits at 520 to 572, inside the 580-pixel
    // minimum width.
    for (int i = 0; i < 8; ++i)
        row[i]->setBounds (8 + i * 64, 2, i == 6 ? 52 : 58, 20);

    colourButton.setBounds (520, 2, 52, 20);
    listing.setBounds (8, 26, getWidth() - 16, getHeight() - 30);
    // The About text covers the listing exactly, so while it is shown the listing is hidden.
    about.setBounds (listing.getBounds());

    // Stored in the block so saved state keeps the size and a new editor reopens at it.
    block.editorWidth = getWidth();
    block.editorHeight = getHeight();
}

//==============================================================================
juce::String MidiMonitorEditor::lineText (const MidiMonitorPlugin::Line& line, bool first) const
{
    // Only the listing's very first line has no leading newline. Bytes and time, when shown, come
    // before the text, each followed by two spaces.
    juce::String text (first ? "" : "\n");

    if (line.bytes.isNotEmpty()) text << line.bytes << "  ";
    if (line.time.isNotEmpty())  text << line.time << "  ";

    return text + line.text;
}

void MidiMonitorEditor::appendToListing (const juce::String& text)
{
    listing.moveCaretToEnd();
    listing.insertTextAtCaret (text);
}

void MidiMonitorEditor::addLines (const std::vector<MidiMonitorPlugin::Line>& newLines)
{
    // Each insertion lays out the whole listing again: the lines of a take go in at once.
    juce::String text;
    // first is true only for an empty listing, so a take appended after earlier lines starts with
    // a newline.
    auto first = lines.empty();

    for (const auto& line : newLines)
    {
        text << lineText (line, first);
        // The deque keeps each line without its leading newline; getDisplayText puts the
        // separators back.
        lines.push_back (lineText (line, true));
        first = false;
    }

    const auto limit = (size_t) block.getMaxLines();

    // The new lines are already in the deque, so they count toward the limit; under it, only the
    // appended text changes.
    if (lines.size() <= limit)
    {
        appendToListing (text);
        return;
    }

    // Rebuilt at most once every quarter of the limit: removing lines one by one from the
    // front of the listing would cost more with every line it holds.
    const auto keep = limit - juce::jmin (limit - 1, limit / 4);
    while (lines.size() > keep)
        lines.pop_front();

    // The rebuilt text already holds this take's lines, so the text built above is not appended.
    listing.setText (getDisplayText(), false);
    listing.moveCaretToEnd();
}

juce::String MidiMonitorEditor::getDisplayText() const
{
    juce::String text;
    text.preallocateBytes (lines.size() * 48);

    for (const auto& line : lines)
    {
        if (text.isNotEmpty())
            text << "\n";
        text << line;
    }

    return text;
}

void MidiMonitorEditor::clear()
{
    // The editor's copy and the listing are cleared first, then the block's recording, which also
    // discards queued messages and makes the next message time zero.
    lines.clear();
    listing.clear();
    block.clearRecording();
}

//==============================================================================
void MidiMonitorEditor::toggle (int index)
{
    block.setIndexedValueNotifyingHost (index, block.isOn (index) ? 0.0f : 1.0f);
}

void MidiMonitorEditor::updateParametersFromFilter()
{
    powerButton.setToggleState (block.isOn (MidiMonitorPlugin::power), juce::dontSendNotification);
    thruButton.setToggleState (block.isOn (MidiMonitorPlugin::thru), juce::dontSendNotification);
    wrapButton.setToggleState (block.isOn (MidiMonitorPlugin::wordWrap), juce::dontSendNotification);
    bytesButton.setToggleState (block.isOn (MidiMonitorPlugin::showBytes), juce::dontSendNotification);
    timeButton.setToggleState (block.isOn (MidiMonitorPlugin::showTime), juce::dontSendNotification);

    // Parameters 0 to 2 give the background as HSV at full opacity. The contrast parameter sets
    // how strongly the text colour differs from it.
    const auto background = juce::Colour::fromHSV (block.getIndexedValue (MidiMonitorPlugin::hue),
                                                    block.getIndexedValue (MidiMonitorPlugin::saturation),
                                                    block.getIndexedValue (MidiMonitorPlugin::brightness), 1.0f);
    const auto text = background.contrasting (block.getIndexedValue (MidiMonitorPlugin::contrast));

    for (auto* editor : { &listing, &about })
    {
        editor->setColour (juce::TextEditor::backgroundColourId, background);
        editor->setColour (juce::TextEditor::textColourId, text);
        // Text already in the editor keeps the colour it was inserted with, so it is recoloured as
        // well as the colour for new text.
        editor->applyColourToAllText (text);
    }

    listing.setMultiLine (true, block.isOn (MidiMonitorPlugin::wordWrap));

    repaint();
}

//==============================================================================
void MidiMonitorEditor::showMenu()
{
    // The time mode falls in three ranges, tested the same way in makeLine: 0 or less, above 0 and
    // below 1, and 1 or more. handleMenu writes 0, 0.5 and 1 into them.
    const auto mode = block.getIndexedValue (MidiMonitorPlugin::timeMode);

    juce::PopupMenu ticks, frames;
    const char* tickNames[] { "hide ticks", "4", "16", "48", "96", "100", "120", "192", "240", "384", "480", "768", "960" };
    // Ids 30 to 42 index the 13 tick names. An item is ticked when its value converts to the same
    // ticks per beat as the stored value, even if the raw values differ.
    for (int id = 30; id <= 42; ++id)
        ticks.addItem (id, tickNames[id - 30], true,
                       MidiMonitorText::ticksPerBeatFromValue (MidiMonitorText::ticksValueForMenuId (id))
                           == MidiMonitorText::ticksPerBeatFromValue (block.getIndexedValue (MidiMonitorPlugin::ticksPerBeat)));

    const char* frameNames[] { "ms (1000)", "120", "100", "75", "60", "50", "30", "25", "24", "15", "10", "29.97 drop" };
    const auto currentFrames = block.getIndexedValue (MidiMonitorPlugin::framesPerSecond);
    // Ids 50 to 61 index the 12 frame names. A rate is ticked when frames per second, the
    // milliseconds flag and drop frame all match after conversion.
    for (int id = 50; id <= 61; ++id)
    {
        const auto a = MidiMonitorText::frameRateFromValue (MidiMonitorText::framesValueForMenuId (id));
        const auto b = MidiMonitorText::frameRateFromValue (currentFrames);
        frames.addItem (id, frameNames[id - 50], true,
                        a.framesPerSecond == b.framesPerSecond && a.milliseconds == b.milliseconds && a.dropFrame == b.dropFrame);
    }

    juce::PopupMenu menu;
    menu.addSectionHeader ("Time Mode:");
    menu.addItem (101, "Bars|Beats|Ticks", true, mode <= 0.0f);
    menu.addSubMenu ("Ticks per beat", ticks);
    menu.addItem (102, "SMPTE", true, mode > 0.0f && mode < 1.0f);
    menu.addSubMenu ("Frames per second", frames);
    menu.addItem (103, "Sample Delta", true, mode >= 1.0f);
    menu.addSeparator();
    menu.addSectionHeader ("Max Lines:");
    // The slider writes its value itself; handleMenu does nothing for -1.
    menu.addCustomItem (-1, std::make_unique<MaxLinesItem> (block), nullptr);
    menu.addSeparator();
    menu.addSectionHeader ("Filter Events:");

    const char* filterNames[] { "Notes", "CCs", "Pitch Wheel", "Program Change", "Poly Aftertouch", "Channel Pressure", "Clock", "SysEx", "Other" };
    // Ids 1 to 9 follow the order of the block's filter array.
    for (int id = 1; id <= 9; ++id)
        menu.addItem (id, filterNames[id - 1], true, block.getFilter (id));

    menu.addSeparator();
    menu.addItem (9999, "About...");

    // The menu runs asynchronously, so the SafePointer drops the result if the editor is deleted
    // first. A dismissed menu gives 0, which handleMenu ignores.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                        [safeThis = juce::Component::SafePointer<MidiMonitorEditor> (this)] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->handleMenu (result);
                        });
}

void MidiMonitorEditor::handleMenu (int result)
{
    // The ranges match the ids built in showMenu; 101, 102 and 103 write time modes 0, 0.5 and 1.
    // Any other result changes nothing.
    if (result >= 1 && result <= 9)
        block.setFilter (result, ! block.getFilter (result));
    else if (result >= 30 && result <= 42)
        block.setIndexedValueNotifyingHost (MidiMonitorPlugin::ticksPerBeat, MidiMonitorText::ticksValueForMenuId (result));
    else if (result >= 50 && result <= 61)
        block.setIndexedValueNotifyingHost (MidiMonitorPlugin::framesPerSecond, MidiMonitorText::framesValueForMenuId (result));
    else if (result >= 101 && result <= 103)
        block.setIndexedValueNotifyingHost (MidiMonitorPlugin::timeMode, (float) (result - 101) * 0.5f);
    else if (result == 9999)
        about.setVisible (true);
}

void MidiMonitorEditor::showColourPopup()
{
    // The call-out box takes ownership of the popup and points at the colour button's screen area.
    juce::CallOutBox::launchAsynchronously (std::make_unique<ColourPopup> (block), colourButton.getScreenBounds(), nullptr);
}

//==============================================================================
juce::Result MidiMonitorEditor::saveTo (const juce::File& chosen) const
{
    // A target equal to the default File is skipped. A failed MIDI write returns before the text
    // is written. The text holds only the lines the listing still keeps under the line limit.
    const auto targets = MidiMonitorRecorder::getTargets (chosen);

    if (targets.midiFile != juce::File())
        if (const auto result = block.writeMidiFile (targets.midiFile); result.failed())
            return result;

    if (targets.textFile != juce::File())
        return MidiMonitorRecorder::writeTextFile (targets.textFile, getDisplayText());

    return juce::Result::ok();
}

void MidiMonitorEditor::chooseSaveFile()
{
    // The chooser is kept as a member because launchAsync needs it alive until the callback runs.
    chooser = std::make_unique<juce::FileChooser> ("Save MIDI file/log...", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                   "*.txt;*.mid");

    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting;

    chooser->launchAsync (chooserFlags, [safeThis = juce::Component::SafePointer<MidiMonitorEditor> (this)] (const juce::FileChooser& fc)
    {
        const auto chosen = fc.getResult();

        if (safeThis == nullptr || chosen == juce::File())
            return;

        // save checks the editor again because it may run later, from the confirmation box.
        auto save = [safeThis, chosen]
        {
            if (safeThis == nullptr)
                return;

            if (const auto result = safeThis->saveTo (chosen); result.failed())
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Save failed", result.getErrorMessage());
        };

        // The dialog asked only about the name as typed; a bare name writes two other files.
        const auto targets = MidiMonitorRecorder::getTargets (chosen);
        const auto bare = chosen.getFileExtension().isEmpty();

        // Asks only when one of the two files exists. Replace (1) saves and Cancel (0) does
        // nothing.
        if (bare && (targets.midiFile.exists() || targets.textFile.exists()))
        {
            juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace files?",
                                                targets.midiFile.getFileName() + " or " + targets.textFile.getFileName()
                                                    + " already exists. Replace them?",
                                                "Replace", "Cancel", nullptr,
                                                juce::ModalCallbackFunction::create ([save] (int answer) { if (answer != 0) save(); }));
        }
        else
        {
            save();
        }
    });
}

} // namespace quarniva
