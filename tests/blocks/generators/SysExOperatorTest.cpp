// The SysEx Operator block without its editor: thru, the received store and its bound,
// sending texts, a 1 MiB message through every path intact, state, and the saved list
// shared through the settings by several editors and across a restart.
#include "blocks/routing/BlockRunner.h"

#include "blocks/generators/MIDISysExEditor.h"
#include "blocks/generators/SysExText.h"
#include "support/AllocationCounter.h"
#include "support/ScopedTestSettings.h"

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Builds a SysEx of numBytes bytes (at least 2): 0xf0, then data masked to seven bits so that
    // no data byte looks like a status byte, then 0xf7.
    Bytes longSysEx (int numBytes)
    {
        Bytes bytes ((size_t) numBytes);
        for (int i = 1; i < numBytes - 1; ++i)
            bytes[(size_t) i] = (juce::uint8) ((i * 31 + i / 127) & 0x7f);
        bytes.front() = 0xf0;
        bytes.back() = 0xf7;
        return bytes;
    }

    // takeReceived hands each stored message to the callback, and the callback copies each one
    // into a vector.
    std::vector<Bytes> takeReceived (MIDISysEx& block)
    {
        std::vector<Bytes> taken;
        block.takeReceived ([&] (const juce::uint8* data, int numBytes) { taken.emplace_back (data, data + numBytes); });
        return taken;
    }

    struct SysExBlock : public ::testing::Test
    {
        MIDISysEx block { blockType ("MIDI SysEx Operator") };
        BlockRunner runner { block };
    };
}

TEST_F (SysExBlock, PassesEverythingThruAndKeepsOnlySysExForTheEditor)
{
    const Bytes sysEx { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 }, noteOn { 0x90, 0x3c, 0x64 };

    const auto out = runner.run ({ ev (0, 10, sysEx), ev (0, 20, noteOn) });

    // Every input comes out unchanged on port 1 at its own sample, but only the SysEx is kept for
    // the editor.
    EXPECT_EQ (out, (std::vector<PortEvent> { ev (1, 10, sysEx), ev (1, 20, noteOn) }));
    EXPECT_EQ (takeReceived (block), (std::vector<Bytes> { sysEx }));
}

TEST_F (SysExBlock, SendsEveryMessageOfATextInTheNextBuffer)
{
    struct Case { const char* text; std::vector<Bytes> expected; };

    const Case cases[] {
        { "F0 43 10 F7 ", { { 0xf0, 0x43, 0x10, 0xf7 } } },
        { "90 3C 64 ", { { 0x90, 0x3c, 0x64 } } },
        { "F0 43 10 ", { { 0xf0, 0x43, 0x10, 0xf7 } } },
        { "F0 01 F7 \nF0 02 F7 \nC9 05 ", { { 0xf0, 0x01, 0xf7 }, { 0xf0, 0x02, 0xf7 }, { 0xc9, 0x05 } } },
        { "", {} },
    };

    // Texts sent: a trailing F0 message without F7 gets one added, each line is a separate message
    // sent in order, and an empty text is accepted but sends nothing. Everything sent goes out on
    // port 0.
    for (const auto& c : cases)
    {
        ASSERT_TRUE (block.send (c.text));

        std::vector<Bytes> sent;
        for (const auto& e : runner.run ({}))
        {
            EXPECT_EQ (e.port, 0) << c.text;
            sent.push_back (e.bytes);
        }

        EXPECT_EQ (sent, c.expected) << c.text;
        EXPECT_TRUE (runner.run ({}).empty()) << c.text;
    }
}

TEST_F (SysExBlock, TheLongestSysExABufferCarriesPassesThroughIntact)
{
    // A message of exactly maxMessageBytes goes thru on port 1, into the received store, and out
    // on port 0 from its text, byte for byte.
    const auto huge = longSysEx (MIDISysEx::maxMessageBytes);

    const auto out = runner.run ({ ev (0, 3, huge) });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].port, 1);
    EXPECT_TRUE (out[0].bytes == huge);

    const auto received = takeReceived (block);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_TRUE (received[0] == huge);

    // The same message sent back out from its text.
    ASSERT_TRUE (block.send (SysExText::fromBytes (huge.data(), (int) huge.size())));
    const auto sent = runner.run ({});
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].port, 0);
    EXPECT_TRUE (sent[0].bytes == huge);

    // One byte more could not go out: refused, rather than lost on the way.
    auto tooLong = longSysEx (MIDISysEx::maxMessageBytes + 1);
    // send refuses the longer message and queues nothing, so the next run is empty.
    EXPECT_FALSE (block.send (SysExText::fromBytes (tooLong.data(), (int) tooLong.size())));
    EXPECT_TRUE (runner.run ({}).empty());
}

TEST_F (SysExBlock, WithNoEditorTheReceivedStoreKeepsOnlyTheNewestAndStopsGrowing)
{
    constexpr int messageBytes = 1000, numBuffers = 3000; // about 3 MB arrive
    block.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (1, 512);
    juce::MidiBuffer ports[2];
    juce::MidiBuffer* midi[] { &ports[0], &ports[1] };
    for (auto& port : ports)
        port.ensureSize (4096);

    for (int i = 0; i < numBuffers; ++i)
    {
        auto message = longSysEx (messageBytes);
        // Bytes 1 and 2 carry the buffer index in two seven-bit parts (up to 16383), so the newest
        // kept message can be told apart.
        message[1] = (juce::uint8) (i & 0x7f);
        message[2] = (juce::uint8) ((i >> 7) & 0x7f);

        for (auto& port : ports)
            port.clear();
        ports[0].addEvent (message.data(), messageBytes, 0);

        // After warm-up, receiving allocates nothing on the audio thread.
        const ScopedAllocationCount count;
        block.processBlock (audio, midi);
        const auto made = count.getCount();

        // The first 10 buffers may allocate while the block warms up, but after that none may.
        if (i >= 10)
        {
            ASSERT_EQ (made, 0u) << "buffer " << i;
        }
    }

    const auto kept = takeReceived (block);
    // Each kept message is counted as its bytes plus 4. The total must be within one such message
    // of the capacity, so the store is as full as it can be without going over.
    const auto keptBytes = (int) kept.size() * (messageBytes + 4);

    EXPECT_LE (keptBytes, MIDISysEx::receivedCapacityBytes);
    EXPECT_GT (keptBytes, MIDISysEx::receivedCapacityBytes - (messageBytes + 4));
    ASSERT_FALSE (kept.empty());

    // The newest message must be kept: index 2999 gives 2999 & 0x7f = 55 and 2999 >> 7 = 23.
    const auto last = numBuffers - 1;
    EXPECT_EQ (kept.back()[1], last & 0x7f);
    EXPECT_EQ (kept.back()[2], (last >> 7) & 0x7f);
    // Every message not kept is counted as dropped.
    EXPECT_EQ (block.getNumReceivedDropped(), numBuffers - (int) kept.size());
}

TEST_F (SysExBlock, StateCarriesTheText)
{
    block.setSysExText ("F0 43 10 F7 ");
    juce::MemoryBlock state;
    block.getStateInformation (state);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PLUGINSETTINGSMIDISysExOperator");
    EXPECT_EQ (xml->getStringAttribute ("sysExText"), "F0 43 10 F7 ");

    MIDISysEx restored (blockType ("MIDI SysEx Operator"));
    restored.setSysExText ("90 3C 64 ");
    // Restoring replaces the different text that was already set.
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.getSysExText(), "F0 43 10 F7 ");

    // Without the attribute the text stays.
    juce::XmlElement bare ("pluginsettingsmidisysexoperator");
    // The bare element has no sysExText attribute, so the restored text must remain.
    juce::MemoryBlock bareState;
    juce::AudioProcessor::copyXmlToBinary (bare, bareState);
    restored.setStateInformation (bareState.getData(), (int) bareState.getSize());
    EXPECT_EQ (restored.getSysExText(), "F0 43 10 F7 ");
}

//==============================================================================
namespace
{
    struct OpenEditor
    {
        // The editor is held by a unique_ptr, which deletes it on reset or when this object goes;
        // the pointer is null if the cast fails.
        explicit OpenEditor (MIDISysEx& b)
            : editor (dynamic_cast<MIDISysEx::MIDISysExEditor*> (b.createEditorIfNeeded())) {}

        // Puts the text and name in the editor, clicks Save, and runs the message loop for 20 ms
        // so the save completes before the next step.
        void save (const juce::String& name, const juce::String& text)
        {
            editor->replaceText (text);
            editor->getNameBox().setText (name, juce::dontSendNotification);
            editor->getSaveButton().triggerClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        // Selects each entry with the given name, so the last match stays selected, then clicks
        // Delete.
        void remove (const juce::String& name)
        {
            auto& box = editor->getNameBox();
            for (int i = 0; i < box.getNumItems(); ++i)
                if (box.getItemText (i) == name)
                    box.setSelectedId (box.getItemId (i), juce::dontSendNotification);
            editor->getDeleteButton().triggerClick();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        juce::StringArray names() const
        {
            juce::StringArray result;
            auto& box = editor->getNameBox();
            for (int i = 0; i < box.getNumItems(); ++i)
                result.add (box.getItemText (i));
            return result;
        }

        /** Every name-box entry must stand for the list entry its id names. */
        void expectIdsMatch (const MIDISysEx& b) const
        {
            // Item ids are one more than the entry's index among the saved list's keys, so key id
            // - 1 must equal the item's text.
            auto& box = editor->getNameBox();
            for (int i = 0; i < box.getNumItems(); ++i)
                EXPECT_EQ (b.getSavedSysEx().getAllKeys()[box.getItemId (i) - 1], box.getItemText (i));
        }

        std::unique_ptr<MIDISysEx::MIDISysExEditor> editor;
    };
}

TEST (SysExSavedList, TwoEditorsKeepEachOthersSavesAndARestartKeepsThemAll)
{
    // Both blocks use this one settings store, so each editor's save must merge with what the
    // other has saved.
    ScopedTestSettings settings;
    MIDISysEx first (blockType ("MIDI SysEx Operator")), second (blockType ("MIDI SysEx Operator"));
    OpenEditor a (first), b (second);

    a.save ("One", "F0 01 F7 ");
    b.save ("Two", "F0 02 F7 ");   // b read the list before "One" was saved
    a.save ("Three", "F0 03 F7 ");

    EXPECT_EQ (a.names(), juce::StringArray ("One", "Two", "Three"));
    a.expectIdsMatch (first);

    // Deleting in one editor is not undone by the other's next save.
    a.remove ("Two");
    b.save ("Four", "F0 04 F7 ");
    EXPECT_EQ (b.names(), juce::StringArray ("One", "Three", "Four"));
    b.expectIdsMatch (second);

    // A case-only variant replaces the text, keeping the first spelling.
    b.save ("ONE", "F0 05 F7 ");
    EXPECT_EQ (b.names(), juce::StringArray ("One", "Three", "Four"));

    // Both editors are destroyed before the current store is switched.
    a.editor.reset();
    b.editor.reset();

    // A restart: a new store reads the file written at each save.
    {
        // The new store reads the settings folder written by the saves, as a fresh start would.
        auto restarted = AppSettings::createStore (settings.folder);
        AppSettings::setCurrent (restarted.get());

        MIDISysEx third (blockType ("MIDI SysEx Operator"));
        OpenEditor c (third);
        EXPECT_EQ (c.names(), juce::StringArray ("One", "Three", "Four"));
        c.expectIdsMatch (third);
        // Looking up "one" finds the entry saved as "One", holding the text from the "ONE" save.
        EXPECT_EQ (third.getSavedSysEx()["one"], "F0 05 F7 ");

        c.editor.reset();
        // The current store is set back before restarted is destroyed at the end of this block, so
        // it never points at a freed store.
        AppSettings::setCurrent (&settings.getStore());
    }
}

TEST (SysExSavedList, EntriesWithoutANameKeepTheIdsOfTheOthers)
{
    ScopedTestSettings settings;

    juce::XmlElement xml ("SavedSysEx");
    xml.setAttribute ("SysExCount", 3);
    // The entry with an empty key is not shown, but it keeps index 0, so Bar and Baz keep ids 2
    // and 3.
    xml.setAttribute ("key_0", "");
    xml.setAttribute ("val_0", "F0 00 F7 ");
    xml.setAttribute ("key_1", "Bar");
    xml.setAttribute ("val_1", "F0 01 F7 ");
    xml.setAttribute ("key_2", "Baz");
    xml.setAttribute ("val_2", "F0 02 F7 ");
    settings.getUserSettings().setValue ("SysEx", &xml);

    MIDISysEx block (blockType ("MIDI SysEx Operator"));
    OpenEditor e (block);
    ASSERT_EQ (e.names(), juce::StringArray ("Bar", "Baz"));
    e.expectIdsMatch (block);

    // Id 3 is Baz, and Load copies its text into the block.
    e.editor->getNameBox().setSelectedId (3, juce::dontSendNotification);
    e.editor->getLoadButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (block.getSysExText(), "F0 02 F7 ");
}

} // namespace quarniva::test
