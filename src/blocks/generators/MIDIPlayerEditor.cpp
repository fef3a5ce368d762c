/*
 * The player's editor turns button, slider and combo box actions into calls on the player's
 * message-thread controls. A 100 ms timer reads the player back to move the position slider and to
 * show the time, a load error or load warnings. A file goes from the chooser to loadFile, then to
 * loadMIDIFile. After that the name, the track list and the time text are refreshed in that order.
 * The editor keeps no copy of playback state: each refresh reads the player.
 */
#include "blocks/generators/MIDIPlayerEditor.h"

#include "blocks/framework/BlockStateWatch.h"

namespace quarniva
{

MIDIPlayer::MIDIPlayerEditor::MIDIPlayerEditor (MIDIPlayer& owner)
    : InternalPluginEditor (owner), block (owner)
{
    loadButton.onClick = [this] { chooseFile(); };

    timeLabel.setJustificationType (juce::Justification::centred);
    timeLabel.setMinimumHorizontalScale (0.5f);

    positionSlider.setRange (0.0, 1.0);
    positionSlider.onValueChange = [this]
    {
        // The slider holds a fraction of the length: 0.25 on a 120 s file seeks to 30 s. With no
        // file the length is 0, so it seeks to 0.
        block.seek (block.getLength() * positionSlider.getValue());
    };

    playButton.onClick = [this] { block.play(); };
    pauseButton.onClick = [this] { block.pause(); };
    continueButton.onClick = [this] { block.resume(); };
    resetButton.onClick = [this] { block.reset(); };
    loopButton.setClickingTogglesState (true);
    loopButton.onClick = [this] { block.setLoop (loopButton.getToggleState()); };
    // The loop button starts untoggled, so the player is set to match it: opening the editor turns
    // looping off.
    block.setLoop (false);

    speedSlider.setRange (0.1, 3.0, 0.1);
    speedSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
    speedSlider.onValueChange = [this] { block.setSpeed (speedSlider.getValue()); };
    speedSlider.setValue (1.0, juce::dontSendNotification);
    // setValue sends no notification here, so the player is set directly: opening the editor sets
    // the speed back to 1.
    block.setSpeed (1.0);

    // Empty until a file is loaded: say why.
    trackBox.setTextWhenNothingSelected ("Load a file to choose a track");
    trackBox.setTextWhenNoChoicesAvailable ("Load a file to choose a track");
    trackBox.onChange = [this]
    {
        // Item ids are the track choice plus one ("All tracks" is id 1, so 0 selects all). Id 0
        // means nothing is selected, as after clear, and is ignored.
        if (block.getNumTracks() > 0 && trackBox.getSelectedId() > 0)
            block.selectTrack (trackBox.getSelectedId() - 1);
    };

    for (auto* label : { &speedLabel, &trackLabel })
        label->setJustificationType (juce::Justification::centredLeft);

    // Playing, its place, speed, loop and track choice belong to the moment, not to the
    // document: only the file is kept.
    for (auto* c : std::initializer_list<juce::Component*> { &positionSlider, &loopButton, &speedSlider, &trackBox })
        BlockStateWatch::markNotSaved (*c);

    for (auto* c : std::initializer_list<juce::Component*> { &loadButton, &timeLabel, &positionSlider, &playButton,
                                                             &pauseButton, &continueButton, &resetButton, &loopButton,
                                                             &speedLabel, &speedSlider, &trackLabel, &trackBox })
        addAndMakeVisible (c);

    showFileName();
    updateTrackComboBox();
    // Called directly so the slider and label are right before the first tick.
    timerCallback();
    setSize (400, 240);
    startTimer (100);
}

void MIDIPlayer::MIDIPlayerEditor::paint (juce::Graphics& g)
{
    const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    g.fillAll (background.darker (0.4f));
}

void MIDIPlayer::MIDIPlayerEditor::resized()
{
    const auto rowHeight = getHeight() / 6;
    // Centres a fixed 380-pixel column. Each of the six rows has a 24-pixel control centred in it:
    // at 240 pixels high a row is 40 pixels and its control sits at row * 40 + 8.
    const auto x = (getWidth() - 380) / 2;
    auto rowY = [rowHeight] (int row) { return row * rowHeight + (rowHeight - 24) / 2; };

    loadButton.setBounds (x, rowY (0), 380, 24);
    timeLabel.setBounds (x, rowY (1), 380, 24);
    positionSlider.setBounds (x, rowY (2), 380, 24);

    juce::Button* buttons[] { &playButton, &pauseButton, &continueButton, &resetButton, &loopButton };
    // The five 70-pixel buttons sit 77 pixels apart, so the last ends at 4 * 77 + 70 = 378, inside
    // the column.
    for (int i = 0; i < 5; ++i)
        buttons[i]->setBounds (x + i * 77, rowY (3), 70, 24);

    constexpr int labelWidth = 60;
    speedLabel.setBounds (x, rowY (4), labelWidth, 24);
    speedSlider.setBounds (x + labelWidth, rowY (4), 380 - labelWidth, 24);
    trackLabel.setBounds (x, rowY (5), labelWidth, 24);
    trackBox.setBounds (x + labelWidth, rowY (5), 380 - labelWidth, 24);
}

void MIDIPlayer::MIDIPlayerEditor::chooseFile()
{
    chooser = std::make_unique<juce::FileChooser> ("Find a MIDI file", getChooserStart(), MidiFileLoader::filePatterns);

    // The chooser lives in a member so it outlasts this call. The callback may run after the
    // editor is gone, and the SafePointer then turns it into a no-op.
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis = juce::Component::SafePointer<MIDIPlayerEditor> (this)] (const juce::FileChooser& fc)
                          {
                              if (safeThis == nullptr)
                                  return;

                              const auto chosen = fc.getResult();
                              // A cancelled chooser yields an empty File, and nothing is loaded.
                              if (chosen != juce::File())
                                  safeThis->loadFile (chosen);
                          });
}

juce::File MIDIPlayer::MIDIPlayerEditor::getChooserStart() const
{
    const auto path = block.getFilePath();

    // An empty result lets the chooser open at its default place; the same happens below when the
    // folder no longer exists.
    if (! juce::File::isAbsolutePath (path))
        return {};

    const auto folder = juce::File (path).getParentDirectory();
    return folder.isDirectory() ? folder : juce::File();
}

void MIDIPlayer::MIDIPlayerEditor::loadFile (const juce::File& file)
{
    // The result is not checked here: a failure shows up through getLoadError in timerCallback.
    // The track box is rebuilt afterwards because the track count changes with the file.
    block.loadMIDIFile (file);
    showFileName();
    updateTrackComboBox();
    timerCallback();
}

void MIDIPlayer::MIDIPlayerEditor::showFileName()
{
    const auto path = block.getFilePath();

    if (path.isEmpty())
    {
        loadButton.setButtonText ("Load a MIDI file");
        loadButton.setTooltip ({});
        return;
    }

    // A path that is not absolute is shown as it stands.
    const auto name = juce::File::isAbsolutePath (path) ? juce::File (path).getFileName() : path;
    loadButton.setButtonText (name + "  (load another...)");
    loadButton.setTooltip (path);
}

void MIDIPlayer::MIDIPlayerEditor::updateTrackComboBox()
{
    trackBox.clear (juce::dontSendNotification);
    const auto numTracks = block.getNumTracks();

    // With no tracks the box stays empty and shows its "no choices" text.
    if (numTracks == 0)
        return;

    trackBox.addItem ("All tracks", 1);
    for (int n = 1; n <= numTracks; ++n)
        trackBox.addItem ("Track number " + juce::String (n), n + 1);

    trackBox.setSelectedId (block.getSelectedTrack() + 1, juce::dontSendNotification);
}

void MIDIPlayer::MIDIPlayerEditor::timerCallback()
{
    const auto length = block.getLength();
    const auto position = block.getPosition();

    // While the user drags the slider, the timer leaves it alone.
    if (! positionSlider.isMouseButtonDown())
        positionSlider.setValue (length > 0.0 ? position / length : 0.0, juce::dontSendNotification);

    const auto error = block.getLoadError();
    const auto& warnings = block.getLoadWarnings();
    // A file read with events left out plays, and says so; the tooltip names them.
    const juce::String leftOut = warnings.isEmpty() ? juce::String() : "   (events left out)";
    // A load error replaces the time text.
    timeLabel.setText (error.isNotEmpty() ? "Not loaded: " + error
                                          : formatTime (position) + " / " + formatTime (length) + leftOut,
                       juce::dontSendNotification);
    timeLabel.setTooltip (error.isNotEmpty() ? error : warnings.joinIntoString ("\n"));
}

} // namespace quarniva
