// The routing blocks' editors, opened in a window: controls that follow their parameters
// and controls that set them (every editor's layout is checked with the conformance
// checks). Screenshots go to $QUARNIVA_SCREENSHOT_DIR when it is set.
#include "BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/routing/MIDIChFilter.h"
#include "blocks/routing/MIDIChModifier.h"
#include "blocks/routing/MIDIDelay.h"
#include "blocks/routing/MIDINotesFilter.h"
#include "blocks/routing/MIDITypeFilter.h"
#include "blocks/routing/MIDIVelocityAmp.h"
#include "blocks/routing/MIDIZones.h"
#include "blocks/routing/RangeValueLabel.h"

namespace quarniva::test
{

namespace
{
    // Scans every juce::Label in the open editor and returns the first whose component name
    // matches exactly, or nullptr when none does.
    juce::Label* labelNamed (const OpenBlockEditor& open, const juce::String& name)
    {
        for (auto* label : open.find<juce::Label>())
            if (label->getName() == name)
                return label;
        return nullptr;
    }

    /** Value labels, in row order (the RangeValueLabels of the editor). */
    std::vector<RangeValueLabel*> valueLabels (const OpenBlockEditor& open) { return open.find<RangeValueLabel>(); }
}

// The channel filter shows one toggle per channel, left to right, and each is on while its channel
// passes. The test checks a value set before opening, a restored state picked up on refresh, and a
// click written back.
TEST (RoutingEditors, ChannelFilterTogglesFollowAndSetTheirChannels)
{
    MIDIChFilter block (blockType ("MIDI Ch Filter"));
    // Parameters are zero-based, so index 2 is channel 3. It is switched off before the editor
    // exists, so the editor must read it at construction; channel 4 keeps its default of on.
    setParameter (block.getChannelParameter (2), false);

    OpenBlockEditor open (block);

    const auto buttons = open.find<juce::ToggleButton>();
    ASSERT_EQ (buttons.size(), 16u);
    EXPECT_EQ (buttons[0]->getButtonText(), "1");
    EXPECT_LT (buttons[0]->getX(), buttons[15]->getX()) << "channels in order";
    EXPECT_FALSE (buttons[2]->getToggleState());
    EXPECT_TRUE (buttons[3]->getToggleState());

    // A restored state shows at the next poll.
    juce::XmlElement state ("PLUGINSETTINGSMIDIChFilter");
    state.setAttribute ("Channel16", 0.0);
    state.setAttribute ("Channel3", 1.0);
    setStateXml (block, state);
    open.refresh();
    EXPECT_FALSE (buttons[15]->getToggleState());
    EXPECT_TRUE (buttons[2]->getToggleState());

    // The click reaches the button's handler through the message loop, so messages are pumped
    // before the parameter is read. Channel 1 was on, so the click turns it off.
    buttons[0]->triggerClick();
    pumpMessages (50);
    EXPECT_FALSE (block.getChannelParameter (0).get());

    open.screenshot ("midi-ch-filter.png");
}

// One slider per source channel holds its target channel, counted from 1, with a label named Ch<n>
// attached. The defaults map each channel to itself, so slider 4 reads 5.
TEST (RoutingEditors, ChannelRemapSlidersFollowAndSetTheirTargets)
{
    MIDIChModifier block (blockType ("MIDI Ch Remap"));
    OpenBlockEditor open (block);

    const auto sliders = open.find<juce::Slider>();
    ASSERT_EQ (sliders.size(), 16u);
    EXPECT_EQ (sliders[4]->getValue(), 5.0);

    auto* label = labelNamed (open, "Ch5");
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), "Ch 5");
    EXPECT_EQ (label->getAttachedComponent(), sliders[4]);

    setParameter (block.getChannelParameter (4), 12);
    open.refresh();
    EXPECT_EQ (sliders[4]->getValue(), 12.0);

    // A synchronous notification runs the slider's listener inside setValue, so the parameter can
    // be read at once without pumping messages.
    sliders[0]->setValue (16.0, juce::sendNotificationSync);
    EXPECT_EQ (block.getChannelParameter (0).get(), 16);

    open.screenshot ("midi-ch-remap.png");
}

// The three range sliders are, in order, the channel, the first data byte and the second data
// byte. Each has a value label reading min:max; channels default to 1:16 and data bytes to 0:127.
TEST (RoutingEditors, MessageFilterRangeSlidersAndValueLabelsFollowTheirParameters)
{
    MIDITypeFilter block (blockType ("MIDI Filter"));
    OpenBlockEditor open (block);

    const auto sliders = open.find<RangeSlider>();
    const auto values = valueLabels (open);
    ASSERT_EQ (sliders.size(), 3u);
    ASSERT_EQ (values.size(), 3u);
    EXPECT_EQ (values[0]->getText(), "1:16");
    EXPECT_EQ (values[1]->getText(), "0:127");

    setParameter (block.getChannelRangeMin(), 3);
    setParameter (block.getChannelRangeMax(), 15);
    setParameter (block.getData2RangeMin(), 1);
    // Range sliders and their labels follow on refreshRanges. Data 2 reads 1:127 although only its
    // minimum changed.
    open.refreshRanges();
    EXPECT_EQ (sliders[0]->getMinValue(), 3.0);
    EXPECT_EQ (sliders[0]->getMaxValue(), 15.0);
    EXPECT_EQ (values[0]->getText(), "3:15");
    EXPECT_EQ (values[2]->getText(), "1:127");

    // Moving both bounds writes both data 1 parameters, and the label follows with no refresh.
    sliders[1]->setMinValue (60.0, juce::sendNotificationSync);
    sliders[1]->setMaxValue (72.0, juce::sendNotificationSync);
    EXPECT_EQ (block.getData1RangeMin().get(), 60);
    EXPECT_EQ (block.getData1RangeMax().get(), 72);
    EXPECT_EQ (values[1]->getText(), "60:72");

    open.screenshot ("midi-filter.png");
}

// Value labels name notes: n % 12 picks the note and n / 12 - 2 the octave. So 0 reads C-2, 127
// (10·12 + 7) reads G8, 36 reads C1 and 60 reads C3. Rows are labelled by source channel.
TEST (RoutingEditors, NotesFilterRowsShowNoteRangesOfTheirChannels)
{
    MIDINotesFilter block (blockType ("MIDI Notes Filter"));
    OpenBlockEditor open (block);

    const auto sliders = open.find<RangeSlider>();
    const auto values = valueLabels (open);
    ASSERT_EQ (sliders.size(), 16u);
    ASSERT_EQ (values.size(), 16u);
    EXPECT_EQ (values[0]->getText(), "C-2:G8");
    ASSERT_NE (labelNamed (open, "Ch16"), nullptr);
    EXPECT_EQ (labelNamed (open, "Ch16")->getText(), "From Ch 16");

    setParameter (block.getMinParameter (1), 36);
    setParameter (block.getMaxParameter (1), 60);
    open.refreshRanges();
    EXPECT_EQ (values[1]->getText(), "C1:C3");
    EXPECT_EQ (sliders[1]->getMinValue(), 36.0);

    open.screenshot ("midi-notes-filter.png");
}

// Each zone row pairs a switch with a range slider that is enabled only while the switch is on.
// Zone 0 is set to notes 0 to 59 before opening, and 59 (4·12 + 11) reads B2. Rows are labelled by
// target channel.
TEST (RoutingEditors, ZonesSwitchesFollowAndSetZonesAndEnableTheirSliders)
{
    MIDIZones block (blockType ("MIDI Zones"));
    setParameter (block.getActiveParameter (0), true);
    setParameter (block.getMinParameter (0), 0);
    setParameter (block.getMaxParameter (0), 59);

    OpenBlockEditor open (block);

    const auto sliders = open.find<RangeSlider>();
    const auto switches = open.find<juce::ToggleButton>();
    ASSERT_EQ (sliders.size(), 16u);
    ASSERT_EQ (switches.size(), 16u);
    EXPECT_EQ (switches[3]->getY(), sliders[3]->getY()) << "each switch on its zone's row";
    EXPECT_TRUE (switches[0]->getToggleState());
    EXPECT_TRUE (sliders[0]->isEnabled());
    EXPECT_FALSE (switches[1]->getToggleState());
    EXPECT_FALSE (sliders[1]->isEnabled());
    EXPECT_EQ (valueLabels (open)[0]->getText(), "C-2:B2");
    EXPECT_EQ (labelNamed (open, "Ch1")->getText(), "To Ch 1");

    setParameter (block.getActiveParameter (5), true);
    setParameter (block.getActiveParameter (0), false);
    open.refresh();
    EXPECT_TRUE (switches[5]->getToggleState());
    EXPECT_TRUE (sliders[5]->isEnabled());
    EXPECT_FALSE (sliders[0]->isEnabled());

    // A click on zone 1 sets its parameter and enables its slider once messages are pumped, with
    // no refresh.
    switches[1]->triggerClick();
    pumpMessages (50);
    EXPECT_TRUE (block.getActiveParameter (1).get());
    EXPECT_TRUE (sliders[1]->isEnabled());

    open.screenshot ("midi-zones.png");
}

TEST (RoutingEditors, VelocityAmplifierSlidersFollowAndSetTheirParameters)
{
    MIDIVelocityAmp block (blockType ("MIDI Velocity Amplifier"));
    OpenBlockEditor open (block);

    const auto ranges = open.find<RangeSlider>();
    ASSERT_EQ (ranges.size(), 1u);
    juce::Slider* amplification = nullptr;
    // find<juce::Slider> also returns the range slider, so the dynamic_cast keeps only the plain
    // factor slider; if there were several, the last one would win.
    for (auto* s : open.find<juce::Slider>())
        if (dynamic_cast<RangeSlider*> (s) == nullptr)
            amplification = s;
    ASSERT_NE (amplification, nullptr);
    EXPECT_EQ (amplification->getValue(), 1.0);
    EXPECT_EQ (valueLabels (open)[0]->getText(), "0:127");

    setParameter (block.getVelocityAmp(), 2.5f);
    setParameter (block.getRangeMin(), 64);
    // The factor slider follows refresh and the range label follows refreshRanges, as in the tests
    // above, so both calls are needed.
    open.refresh();
    open.refreshRanges();
    EXPECT_NEAR (amplification->getValue(), 2.5, 0.001);
    EXPECT_EQ (valueLabels (open)[0]->getText(), "64:127");

    amplification->setValue (0.5, juce::sendNotificationSync);
    EXPECT_NEAR (block.getVelocityAmp().get(), 0.5f, 0.001f);

    open.screenshot ("midi-velocity-amplifier.png");
}

// The delay slider defaults to 100, is skewed so its midpoint is 200 ms, and shows whole
// milliseconds with an ms suffix.
TEST (RoutingEditors, DelaySliderFollowsAndSetsTheDelayWith200MsAtItsMiddle)
{
    MIDIDelay block (blockType ("MIDI Delay"));
    OpenBlockEditor open (block);

    const auto sliders = open.find<juce::Slider>();
    ASSERT_EQ (sliders.size(), 1u);
    auto& slider = *sliders[0];
    EXPECT_EQ (slider.getValue(), 100.0);
    EXPECT_NEAR (slider.proportionOfLengthToValue (0.5), 200.0, 0.5);
    EXPECT_EQ (slider.getTextFromValue (250.0), "250 ms");

    setParameter (block.getDelayParameter(), 1500);
    open.refresh();
    EXPECT_EQ (slider.getValue(), 1500.0);

    slider.setValue (20.0, juce::sendNotificationSync);
    EXPECT_EQ (block.getDelayParameter().get(), 20);

    open.screenshot ("midi-delay.png");
}

} // namespace quarniva::test
