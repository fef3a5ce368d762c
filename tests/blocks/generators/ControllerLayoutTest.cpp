// Controller surface layouts as data: each kind's message, untrusted items clamped or
// skipped, the block's state, and the saved layouts shared through the settings by
// several editors and across a restart.
#include "blocks/routing/BlockRunner.h"

#include "blocks/generators/MIDIController.h"
#include "support/ScopedTestSettings.h"

namespace quarniva::test
{

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // Copies a message's raw bytes so whole messages compare as byte lists.
    Bytes bytesOf (const juce::MidiMessage& m) { return { m.getRawData(), m.getRawData() + m.getRawDataSize() }; }

    // Every item gets the same position, size and colour, so only the message fields and the label
    // vary between tests.
    LayoutItem makeItem (int type, int kind, int channel, int number, int value, const juce::String& label = {})
    {
        LayoutItem item;
        item.type = type;
        item.kind = kind;
        item.channel = channel;
        item.number = number;
        item.value = value;
        item.x = 14;
        item.y = 26;
        item.width = 36;
        item.height = 60;
        item.colour = 0xff3c7fb0;
        item.label = label;
        return item;
    }

    // Compares bounds, colour, message fields, type and label but not identity, so copies restored
    // with identities of their own still match.
    bool sameData (const LayoutItem& a, const LayoutItem& b)
    {
        return a.getBounds() == b.getBounds() && a.colour == b.colour && a.kind == b.kind && a.channel == b.channel
            && a.number == b.number && a.value == b.value && a.type == b.type && a.label == b.label;
    }
}

TEST (ControllerMessages, EachKindSendsItsMessage)
{
    struct Case { int kind, channel, number, value; Bytes expected; };

    // Kind k with channel c gives status byte k × 16 + c, so kind 11 on channel 0 is 0xb0 and kind
    // 10 on channel 2 is 0xa2. Kinds 12 and 13 send one data byte. Out-of-range fields are
    // clamped: kind 99 becomes 14 on channel 15, giving 0xef with value 0. Kind 0 becomes 8,
    // number -1 becomes 0 and value 500 becomes 127.
    const Case cases[] {
        { 11, 0, 7, 100,   { 0xb0, 0x07, 0x64 } },
        { 10, 2, 60, 30,   { 0xa2, 0x3c, 0x1e } },
        { 12, 9, 99, 5,    { 0xc9, 0x05 } },
        { 13, 15, 0, 127,  { 0xdf, 0x7f } },
        // A full pitch bend: the value is the upper seven bits, the lower ones 0.
        { 14, 3, 0, 64,    { 0xe3, 0x00, 0x40 } },
        { 8, 0, 60, 0,     { 0x80, 0x3c, 0x00 } },
        // Out of range: brought into it, never an invalid status byte.
        { 99, 40, 300, -5, { 0xef, 0x00, 0x00 } },
        { 0, -1, -1, 500,  { 0x80, 0x00, 0x7f } },
    };

    // On failure the four inputs are printed so the failing case can be found.
    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (LayoutItem::buildMessage (c.kind, c.channel, c.number, c.value)), c.expected)
            << c.kind << " " << c.channel << " " << c.number << " " << c.value;
}

TEST (ControllerMessages, ControlsFollowOnlyTheirOwnIncomingMessages)
{
    const auto cc = makeItem (LayoutItem::fader, 11, 0, 7, 0);
    const auto bend = makeItem (LayoutItem::knob, 14, 1, 0, 0);
    const auto program = makeItem (LayoutItem::button, 12, 2, 0, 0);

    const Bytes cc7 { 0xb0, 0x07, 0x33 }, cc8 { 0xb0, 0x08, 0x33 }, cc7ch2 { 0xb1, 0x07, 0x33 },
                bendIn { 0xe1, 0x11, 0x22 }, pc { 0xc2, 0x09 };

    // valueFrom returns the value byte only when the message type, channel and number all match,
    // and -1 otherwise.
    EXPECT_EQ (cc.valueFrom (cc7.data(), 3), 0x33);
    EXPECT_EQ (cc.valueFrom (cc8.data(), 3), -1);
    EXPECT_EQ (cc.valueFrom (cc7ch2.data(), 3), -1);
    // A controller message cut to two bytes is refused even though its first two bytes match.
    EXPECT_EQ (cc.valueFrom (cc7.data(), 2), -1);
    // For a bend the returned value is the third byte, the upper seven bits, so 0x22 and not 0x11.
    EXPECT_EQ (bend.valueFrom (bendIn.data(), 3), 0x22);
    EXPECT_EQ (program.valueFrom (pc.data(), 2), 9);
    EXPECT_EQ (program.valueFrom (cc7.data(), 3), -1);
}

TEST (ControllerLayoutItems, HostileValuesAreClampedAndUnknownTypesSkipped)
{
    struct Case { const char* xml; std::optional<LayoutItem> expected; };

    // The second case clamps every field: x -50 to 0, y 99999 to 10000, w 0 to minSize, h to
    // 10000, kind 200 to 14, channel 99 to 15, number 1000 to 127 and value -1 to 0.
    auto clamped = makeItem (LayoutItem::knob, 14, 15, 127, 0);
    clamped.x = 0;
    clamped.y = 10000;
    clamped.width = LayoutItem::minSize;
    clamped.height = 10000;
    clamped.colour = 0xff00ff00;

    // With only t given, an item has kind 11, all other numbers 0, minSize sides and colour 0.
    auto defaults = makeItem (LayoutItem::button, 11, 0, 0, 0);
    defaults.x = defaults.y = 0;
    defaults.width = defaults.height = LayoutItem::minSize;
    defaults.colour = 0;

    // The attribute names read as x, y, w, h, c for the hex colour, s for the kind, ch, cc, v and
    // t for the type. A t outside 1 to 3, or a missing t, gives no item at all.
    const Case cases[] {
        { R"(<LayoutItem x="14" y="26" w="36" h="60" c="ff3c7fb0" s="11" ch="3" cc="7" v="100" t="1" label="Vol"/>)",
          makeItem (LayoutItem::fader, 11, 3, 7, 100, "Vol") },
        { R"(<LayoutItem x="-50" y="99999" w="0" h="123456" c="ff00ff00" s="200" ch="99" cc="1000" v="-1" t="2"/>)",
          clamped },
        { R"(<LayoutItem t="3"/>)", defaults },
        { R"(<LayoutItem x="1" s="0" t="3"/>)", [&] { auto i = defaults; i.x = 1; i.kind = 8; return i; }() },
        { R"(<LayoutItem x="1" t="0"/>)", std::nullopt },
        { R"(<LayoutItem x="1" t="4"/>)", std::nullopt },
        { R"(<LayoutItem x="1" t="-2"/>)", std::nullopt },
        { R"(<LayoutItem x="1"/>)", std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto xml = juce::parseXML (c.xml);
        // Stops the test on a string that does not parse, since every later check needs the
        // element.
        ASSERT_NE (xml, nullptr) << c.xml;
        const auto item = LayoutItem::fromXml (*xml);

        ASSERT_EQ (item.has_value(), c.expected.has_value()) << c.xml;
        if (item.has_value())
        {
            EXPECT_TRUE (sameData (*item, *c.expected)) << c.xml;
        }
    }
}

TEST (ControllerLayoutItems, TheBlockStateSavesAndRestoresTheLayout)
{
    MIDIController block (blockType ("MIDI Controller"));
    auto& current = block.getLayouts().getCurrent();
    current.items = { makeItem (LayoutItem::fader, 11, 0, 7, 100, "Vol"),
                      makeItem (LayoutItem::knob, 14, 5, 0, 64, "Bend & <more>"),
                      makeItem (LayoutItem::button, 12, 9, 0, 5, "PC") };
    current.setSize (640, 300);

    juce::MemoryBlock state;
    block.getStateInformation (state);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    // The state is one element that holds a CurrentLayout child with the size, followed by one
    // child per item, four in all. Colours are written as lowercase hex.
    EXPECT_EQ (xml->getTagName(), "CUSTOMPLUGINSETTINGSMIDIController");
    ASSERT_NE (xml->getChildByName ("CurrentLayout"), nullptr);
    EXPECT_EQ (xml->getChildByName ("CurrentLayout")->getIntAttribute ("width"), 640);
    EXPECT_EQ (xml->getNumChildElements(), 4);
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("c"), "ff3c7fb0");

    MIDIController restored (blockType ("MIDI Controller"));
    restored.getLayouts().getCurrent().items = { makeItem (LayoutItem::fader, 11, 0, 1, 1) };
    // The restore replaces the block's own one item with the three saved ones. The label with &
    // and <> survives the XML escaping.
    restored.setStateInformation (state.getData(), (int) state.getSize());

    const auto& back = restored.getLayouts().getCurrent();
    EXPECT_EQ (back.width, 640);
    EXPECT_EQ (back.height, 300);
    ASSERT_EQ (back.items.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (sameData (back.items[i], current.items[i])) << i;

    // A hostile size is clamped; a state without "CurrentLayout" changes nothing.
    const auto hostile = juce::parseXML (R"(<customPluginSettingsMIDIController><CurrentLayout width="5" height="99999"/>)"
                                         R"(<LayoutItem t="7"/><LayoutItem t="1" w="50" h="50"/></customPluginSettingsMIDIController>)");
    juce::MemoryBlock hostileState;
    juce::AudioProcessor::copyXmlToBinary (*hostile, hostileState);
    // Width 5 is raised to minWidth and height 99999 lowered to maxHeight. The item with t 7 is
    // dropped and the one with t 1 is kept as a fader.
    restored.setStateInformation (hostileState.getData(), (int) hostileState.getSize());
    EXPECT_EQ (back.width, LayoutModel::minWidth);
    EXPECT_EQ (back.height, LayoutModel::maxHeight);
    ASSERT_EQ (back.items.size(), 1u);
    EXPECT_EQ (back.items[0].type, LayoutItem::fader);

    juce::XmlElement empty ("CUSTOMPLUGINSETTINGSMIDIController");
    juce::MemoryBlock emptyState;
    juce::AudioProcessor::copyXmlToBinary (empty, emptyState);
    restored.setStateInformation (emptyState.getData(), (int) emptyState.getSize());
    // Without a CurrentLayout child the restore leaves the existing single item in place.
    EXPECT_EQ (back.items.size(), 1u);
}

TEST (ControllerLayoutItems, ALayoutLongerThanTheBlockHoldsIsRefusedOnLoadNamingTheBlock)
{
    MIDIController block (blockType ("MIDI Controller"));
    block.getLayouts().getCurrent().items = { makeItem (LayoutItem::fader, 11, 0, 7, 100, "Vol") };

    // Builds a state with the given number of bare knob items.
    const auto stateWithItems = [] (int numItems)
    {
        juce::XmlElement xml ("CUSTOMPLUGINSETTINGSMIDIController");
        xml.createNewChildElement ("CurrentLayout");
        for (int i = 0; i < numItems; ++i)
            xml.createNewChildElement ("LayoutItem")->setAttribute ("t", LayoutItem::knob);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        return state;
    };

    const auto tooLong = stateWithItems (LayoutModel::maxItems + 1);
    block.setStateInformation (tooLong.getData(), (int) tooLong.getSize());
    // A state with one item too many is refused whole: the block keeps its "Vol" fader, and the
    // problem text names the block and the limit.
    ASSERT_EQ (block.getLayouts().getCurrent().items.size(), 1u) << "the layout it had stays";
    EXPECT_EQ (block.getLayouts().getCurrent().items[0].label, "Vol");
    EXPECT_TRUE (block.getStateProblem().startsWith ("MIDI Controller")) << block.getStateProblem();
    EXPECT_TRUE (block.getStateProblem().contains (juce::String (LayoutModel::maxItems)));

    // The longest layout loads and clears the problem; adding a control stops there too.
    const auto longest = stateWithItems (LayoutModel::maxItems);
    block.setStateInformation (longest.getData(), (int) longest.getSize());
    EXPECT_EQ ((int) block.getLayouts().getCurrent().items.size(), LayoutModel::maxItems);
    EXPECT_TRUE (block.getStateProblem().isEmpty());

    // Updating with an item not already in the full layout does not add it past maxItems.
    block.getLayouts().updateItem (makeItem (LayoutItem::fader, 11, 0, 1, 1));
    EXPECT_EQ ((int) block.getLayouts().getCurrent().items.size(), LayoutModel::maxItems);
}

TEST (ControllerLayoutItems, InputPassesThruAndTheStoreStaysBoundedWithNoEditor)
{
    MIDIController block (blockType ("MIDI Controller"));
    BlockRunner runner (block);

    const Bytes noteOn { 0x90, 0x3c, 0x64 }, cc { 0xb0, 0x07, 0x10 };
    // With no editor, input on port 0 comes out unchanged on port 1 at the same positions.
    EXPECT_EQ (runner.run ({ ev (0, 3, noteOn), ev (0, 7, cc) }),
               (std::vector<PortEvent> { ev (1, 3, noteOn), ev (1, 7, cc) }));

    // Sends 20000 controller messages that nothing takes, to fill the block's stored input.
    for (int i = 0; i < 20000; ++i)
        runner.run ({ ev (0, 0, { 0xb0, 0x07, (juce::uint8) (i & 0x7f) }) });

    int kept = 0;
    Bytes last;
    // takeInput hands over the stored messages one call each.
    block.takeInput ([&] (const juce::uint8* data, int numBytes) { ++kept; last.assign (data, data + numBytes); });

    EXPECT_LE (kept * (3 + 4), MIDIController::inputCapacityBytes);
    EXPECT_GT (kept, 1000);
    // The stored input stays within inputCapacityBytes and keeps over 1000 messages. The last one
    // taken is the newest sent, value 19999 & 0x7f.
    EXPECT_EQ (last, (Bytes { 0xb0, 0x07, (juce::uint8) (19999 & 0x7f) }));
}

//==============================================================================
TEST (ControllerSavedLayouts, TwoEditorsKeepEachOthersSavesAndARestartKeepsThemAll)
{
    ScopedTestSettings settings;
    // Two models read the same settings, as two open editors would.
    LayoutsModel first, second;
    first.loadSaved();
    second.loadSaved();

    first.getCurrent().items = { makeItem (LayoutItem::fader, 11, 0, 7, 100, "A") };
    second.getCurrent().items = { makeItem (LayoutItem::knob, 11, 1, 8, 50, "B"),
                                  makeItem (LayoutItem::button, 12, 2, 0, 3, "C") };

    ASSERT_TRUE (first.saveCurrentAs ("One", 500, 250));
    // Saving merges with what is in the settings, so the second model's list holds "One" ahead of
    // "Two" although it read the list before "One" existed. An empty name is refused.
    ASSERT_TRUE (second.saveCurrentAs ("Two", 800, 400));   // second read the list before "One" was saved
    EXPECT_FALSE (second.saveCurrentAs ("", 800, 400));

    ASSERT_EQ (second.getSaved().size(), 2u);
    EXPECT_EQ (second.getSaved()[0].name, "One");

    // A removal is not undone by the other editor's next save.
    first.removeSaved ("One");
    ASSERT_TRUE (second.saveCurrentAs ("Three", 600, 300));

    // Saving under an existing name replaces that layout.
    second.getCurrent().items.pop_back();
    ASSERT_TRUE (second.saveCurrentAs ("Two", 700, 350));

    // A new store opened on the same folder stands in for a restart. The test's own store is made
    // current again afterwards, so the scoped settings tear down what they set up.
    auto restarted = AppSettings::createStore (settings.folder);
    AppSettings::setCurrent (restarted.get());

    LayoutsModel third;
    third.loadSaved();
    AppSettings::setCurrent (&settings.getStore());

    ASSERT_EQ (third.getSaved().size(), 2u);
    // "One" stays removed, and the replaced "Two" keeps its place ahead of "Three".
    EXPECT_EQ (third.getSaved()[0].name, "Two");
    EXPECT_EQ (third.getSaved()[1].name, "Three");

    const auto* two = third.findSaved ("Two");
    ASSERT_NE (two, nullptr);
    EXPECT_EQ (two->width, 700);
    EXPECT_EQ (two->height, 350);
    ASSERT_EQ (two->items.size(), 1u);
    // The re-saved "Two" holds its new size 700 by 350 and only the one item left after pop_back.
    EXPECT_TRUE (sameData (two->items[0], second.getCurrent().items[0]));
    EXPECT_EQ (third.findSaved ("Three")->items.size(), 2u);
}

TEST (ControllerSavedLayouts, HostileSavedLayoutsAreClamped)
{
    ScopedTestSettings settings;
    const auto xml = juce::parseXML (R"(<Layouts><Layout LayoutName="X" Width="-4" Height="1e9">)"
                                     R"(<LayoutItem t="9"/><LayoutItem t="2" s="3" ch="16" v="128"/></Layout>)"
                                     R"(<Layout LayoutName="X" Width="900"/></Layouts>)");
    settings.getUserSettings().setValue ("SavedLayouts", xml.get());

    LayoutsModel model;
    model.loadSaved();
    // Two saved layouts share the name "X", so one entry remains.
    ASSERT_EQ (model.getSaved().size(), 1u);

    // The later layout of the same name replaces the first.
    EXPECT_EQ (model.getSaved()[0].width, 900);
    // The second "X" sets no Height, so it gets the default, and it has no items.
    EXPECT_EQ (model.getSaved()[0].height, LayoutModel::defaultHeight);
    EXPECT_TRUE (model.getSaved()[0].items.empty());

    const auto first = juce::parseXML (R"(<Layouts><Layout LayoutName="X" Width="-4" Height="99999">)"
                                       R"(<LayoutItem t="9"/><LayoutItem t="2" s="3" ch="16" v="128"/></Layout></Layouts>)");
    // Reading only the first "X" shows its own clamping: width -4 becomes minWidth, height 99999
    // becomes maxHeight and the t 9 item is dropped. The t 2 item has kind 3 raised to 8, channel
    // 16 lowered to 15 and value 128 lowered to 127.
    model.readSaved (*first);
    const auto& layout = model.getSaved()[0];
    EXPECT_EQ (layout.width, LayoutModel::minWidth);
    EXPECT_EQ (layout.height, LayoutModel::maxHeight);
    ASSERT_EQ (layout.items.size(), 1u);
    EXPECT_EQ (layout.items[0].kind, 8);
    EXPECT_EQ (layout.items[0].channel, 15);
    EXPECT_EQ (layout.items[0].value, 127);
}

} // namespace quarniva::test
