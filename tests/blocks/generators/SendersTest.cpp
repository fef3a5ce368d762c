// Transport, Send Message and Program: messages queued from the editor come out once, in
// the next buffer, in order; triggers answer at their own sample positions.
#include "blocks/routing/BlockRunner.h"
#include "support/OpenBlockEditor.h"

#include "blocks/generators/MIDIProgram.h"
#include "blocks/generators/MIDISendMessage.h"
#include "blocks/generators/MIDITransport.h"

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // A trigger for the senders is any incoming event; this one is a single 0xf8 byte on port 0 at
    // the given sample, and the tests expect it to be consumed rather than passed on.
    const PortEvent trigger (int sample) { return ev (0, sample, { 0xf8 }); }
}

//==============================================================================
TEST (Transport, EachButtonGivesExactlyOneMessageInTheNextBufferInOrder)
{
    MIDITransport block (blockType ("MIDI Transport"));
    BlockRunner runner (block);
    // The editor stays open for the whole test, and its buttons are found by name below.
    OpenBlockEditor open (block);

    auto* play = open.findNamed<juce::TextButton> ("Play");
    auto* pause = open.findNamed<juce::TextButton> ("Pause");
    auto* resume = open.findNamed<juce::TextButton> ("Continue");
    auto* reset = open.findNamed<juce::TextButton> ("Reset");
    // ASSERT stops the test here if any button is missing, because the clicks below dereference
    // all four.
    ASSERT_TRUE (play != nullptr && pause != nullptr && resume != nullptr && reset != nullptr);

    click (*play);
    // One click queues one Start (0xfa). It comes out at sample 0 of the very next buffer on port
    // 0, with no input needed.
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (0, 0, { 0xfa }) }));
    EXPECT_TRUE (runner.run ({}).empty()) << "once only";

    // Four clicks before one run all come out together in click order, each at sample 0: Start,
    // Stop (0xfc), Continue (0xfb), then System Reset (0xff).
    click (*play);
    click (*pause);
    click (*resume);
    click (*reset);
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (0, 0, { 0xfa }), ev (0, 0, { 0xfc }),
                                                          ev (0, 0, { 0xfb }), ev (0, 0, { 0xff }) }));
    // The run that sends the queue empties it, so a second run is silent.
    EXPECT_TRUE (runner.run ({}).empty());
}

TEST (Transport, AResetOfTheGraphSendsNoSystemReset)
{
    MIDITransport block (blockType ("MIDI Transport"));
    BlockRunner runner (block);

    // Resetting and preparing the block again must not put 0xff in the output itself; only an
    // explicit systemReset command queues one.
    block.reset();
    block.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (runner.run ({}).empty());

    // Only the button sends it.
    ASSERT_TRUE (block.send (MIDITransport::Command::systemReset));
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (0, 0, { 0xff }) }));
}

TEST (Transport, ABufferWithoutSamplesKeepsTheMessagesForTheNext)
{
    MIDITransport block (blockType ("MIDI Transport"));
    BlockRunner runner (block);

    ASSERT_TRUE (block.send (MIDITransport::Command::play));
    // A run of zero samples has nowhere to place an event, so the queued Start is kept and goes
    // out at sample 0 of the following 16-sample buffer.
    EXPECT_TRUE (runner.run ({}, 0).empty());
    EXPECT_EQ (runner.run ({}, 16), (std::vector<PortEvent> { ev (0, 0, { 0xfa }) }));
}

//==============================================================================
TEST (SendMessage, EachTriggerGetsTheMessageAtItsOwnPosition)
{
    // Each case gives the four parameter values and the bytes expected. The status byte puts the
    // status in the high nibble and channel minus one in the low nibble: status 9 on channel 10
    // gives 0x99, and status 12 on channel 3 gives 0xc2.
    struct Case { int status, channel, data1, data2; Bytes expected; };
    const Case cases[] {
        { 11, 1,  0,  0,  { 0xb0, 0x00, 0x00 } }, // the defaults
        { 12, 3,  5,  99, { 0xc2, 0x05 } },       // program change: one data byte
        { 13, 16, 64, 1,  { 0xdf, 0x40 } },       // channel pressure: one data byte
        { 9,  10, 60, 100, { 0x99, 0x3c, 0x64 } },
        { 14, 2,  0,  64, { 0xe1, 0x00, 0x40 } },
    };

    for (const auto& c : cases)
    {
        // Labels any failure with the case's status value.
        SCOPED_TRACE (c.status);
        MIDISendMessage block (blockType ("MIDI Send Message"));
        setParameter (block.getStatusParameter(), c.status);
        setParameter (block.getChannelParameter(), c.channel);
        setParameter (block.getData1Parameter(), c.data1);
        setParameter (block.getData2Parameter(), c.data2);
        BlockRunner runner (block);

        // Three triggers of any kind: three copies, in trigger order; the trigger itself
        // is consumed.
        EXPECT_EQ (runner.run ({ trigger (3), ev (0, 3, { 0x90, 1, 1 }), ev (0, 400, { 0xc0, 2 }) }),
                   (std::vector<PortEvent> { ev (0, 3, c.expected), ev (0, 3, c.expected), ev (0, 400, c.expected) }));
        // Triggers are answered only in their own buffer, and nothing is held over to the next.
        EXPECT_TRUE (runner.run ({}).empty());
    }
}

TEST (SendMessage, TheEditorSendsWhatItsControlsShowOnceAndAheadOfTheBuffersTriggers)
{
    MIDISendMessage block (blockType ("MIDI Send Message"));
    BlockRunner runner (block);
    OpenBlockEditor open (block);

    // The first combo box is the message type, and its item id is the status value, as the status
    // check below shows (id 9 gives 9).
    auto* type = open.find<juce::ComboBox>().at (0);
    auto sliders = open.find<juce::Slider>();
    // The three sliders are channel, data 1 and data 2, in that order, as the output bytes below
    // show.
    ASSERT_EQ (sliders.size(), 3u);

    type->setSelectedId (9, juce::sendNotificationSync);
    sliders[0]->setValue (2, juce::sendNotificationSync);
    sliders[1]->setValue (60, juce::sendNotificationSync);
    sliders[2]->setValue (90, juce::sendNotificationSync);
    // Pumping messages lets the controls' notifications reach the parameters before they are read.
    pumpMessages (50);

    EXPECT_EQ (block.getStatusParameter().get(), 9);
    EXPECT_EQ (block.getChannelParameter().get(), 2);
    EXPECT_EQ (block.getData2Parameter().get(), 90);
    EXPECT_TRUE (runner.run ({}).empty()) << "moving a control sends nothing";

    // Send queues one message from the current values: status 9 on channel 2 is 0x91, then 60 and
    // 90. It comes out at sample 0, ahead of the copies answering the triggers at 0 and 10.
    click (*open.findNamed<juce::TextButton> ("Send"));
    EXPECT_EQ (runner.run ({ trigger (0), trigger (10) }),
               (std::vector<PortEvent> { ev (0, 0, { 0x91, 60, 90 }), ev (0, 0, { 0x91, 60, 90 }), ev (0, 10, { 0x91, 60, 90 }) }));
    EXPECT_TRUE (runner.run ({}).empty());
}

TEST (SendMessage, RestoredStateReachesTheControlsAtTheNextPoll)
{
    MIDISendMessage block (blockType ("MIDI Send Message"));
    OpenBlockEditor open (block);

    // State holds normalised 0..1 values, converted here from plain values through each parameter.
    juce::XmlElement state ("PLUGINSETTINGSMIDISendMessage");
    state.setAttribute ("Status", block.getStatusParameter().convertTo0to1 (14));
    state.setAttribute ("Channel", block.getChannelParameter().convertTo0to1 (7));
    state.setAttribute ("Data1", block.getData1Parameter().convertTo0to1 (33));
    state.setAttribute ("Data2", block.getData2Parameter().convertTo0to1 (127));
    setStateXml (block, state);
    // The editor polls the parameters every 200 ms, and refresh runs one poll now instead of
    // waiting for the timer.
    EXPECT_EQ (open.pollInterval(), 200);
    open.refresh();

    EXPECT_EQ (open.find<juce::ComboBox>().at (0)->getSelectedId(), 14);
    auto sliders = open.find<juce::Slider>();
    EXPECT_EQ (sliders[0]->getValue(), 7.0);
    EXPECT_EQ (sliders[1]->getValue(), 33.0);
    EXPECT_EQ (sliders[2]->getValue(), 127.0);
    // Setting the controls from the parameters must not write changed values back, so the channel
    // is still 7 after the poll.
    EXPECT_EQ (block.getChannelParameter().get(), 7) << "following the parameters changes none of them";
}

//==============================================================================
TEST (Program, TriggersGiveBankSelectThenProgramOnTheTriggersChannel)
{
    // Program change on channel 10 is 0xc9. Bank MSB goes as controller 0 (0xb9 0x00 value) and
    // bank LSB as controller 32 (0xb9 0x20 value), each only when its toggle is set, and always
    // before the program change.
    struct Case { bool msb, lsb; std::vector<Bytes> expected; };
    const Case cases[] {
        { false, false, { { 0xc9, 0x07 } } },
        { true,  false, { { 0xb9, 0x00, 0x01 }, { 0xc9, 0x07 } } },
        { false, true,  { { 0xb9, 0x20, 0x02 }, { 0xc9, 0x07 } } },
        { true,  true,  { { 0xb9, 0x00, 0x01 }, { 0xb9, 0x20, 0x02 }, { 0xc9, 0x07 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.msb) + std::to_string (c.lsb));
        MIDIProgram block (blockType ("MIDI Program"));
        setParameter (block.getChannelParameter(), 10);
        setParameter (block.getProgramParameter(), 7);
        setParameter (block.getBankMSBParameter(), 1);
        setParameter (block.getBankLSBParameter(), 2);
        // The two send toggles are boolean parameters, assigned directly rather than through
        // setParameter.
        block.getSendBankMSBParameter() = c.msb;
        block.getSendBankLSBParameter() = c.lsb;
        BlockRunner runner (block);

        std::vector<PortEvent> expected;
        // Triggers at samples 5, 5 and 300 each produce the whole group, so with both banks on the
        // expected list holds 3 × 3 = 9 events. The channel comes from the parameter: the trigger
        // note-on is on channel 1, yet the output is on channel 10.
        for (int sample : { 5, 5, 300 })
            for (auto& bytes : c.expected)
                expected.push_back (ev (0, sample, bytes));

        EXPECT_EQ (runner.run ({ trigger (5), ev (0, 5, { 0xb0, 1, 2 }), trigger (300) }), expected);
        EXPECT_TRUE (runner.run ({}).empty());
    }
}

TEST (Program, TheEditorSendsItsSlidersWithTheBankChoiceAsOneGroup)
{
    MIDIProgram block (blockType ("MIDI Program"));
    BlockRunner runner (block);
    OpenBlockEditor open (block);

    auto sliders = open.find<juce::Slider>(); // channel, bank MSB, bank LSB, program
    ASSERT_EQ (sliders.size(), 4u);
    auto* msbToggle = open.findNamed<juce::ToggleButton> ("Send Bank MSB");
    ASSERT_NE (msbToggle, nullptr);

    // The bank MSB slider is disabled while its toggle is off, which is the default.
    EXPECT_FALSE (sliders[1]->isEnabled());
    // Clicking the toggle sets the parameter and enables only the MSB slider; the LSB slider stays
    // off because its own toggle is unchanged.
    click (*msbToggle);
    EXPECT_TRUE (block.getSendBankMSBParameter().get());
    EXPECT_TRUE (sliders[1]->isEnabled());
    EXPECT_FALSE (sliders[2]->isEnabled());

    sliders[0]->setValue (3, juce::sendNotificationSync);
    sliders[1]->setValue (12, juce::sendNotificationSync);
    sliders[3]->setValue (99, juce::sendNotificationSync);
    pumpMessages (50);
    EXPECT_TRUE (runner.run ({}).empty()) << "moving a control sends nothing";

    // One Send gives the group at sample 0: controller 0 with value 12 on channel 3 (0xb2), then
    // program 99 (0xc2). No LSB controller is sent because that toggle is off.
    click (*open.findNamed<juce::TextButton> ("Send"));
    EXPECT_EQ (runner.run ({}), (std::vector<PortEvent> { ev (0, 0, { 0xb2, 0x00, 12 }), ev (0, 0, { 0xc2, 99 }) }));
    EXPECT_TRUE (runner.run ({}).empty());

    // The toggles follow the parameters and switch their sliders with them.
    block.getSendBankMSBParameter() = false;
    // Changing the parameters from outside reaches the toggles only at the next poll, which
    // refresh runs at once.
    block.getSendBankLSBParameter() = true;
    EXPECT_EQ (open.pollInterval(), 200);
    open.refresh();
    EXPECT_FALSE (msbToggle->getToggleState());
    EXPECT_FALSE (sliders[1]->isEnabled());
    EXPECT_TRUE (sliders[2]->isEnabled());
}

} // namespace quarniva::test
