// A set-up of a dozen blocks of different kinds, wired, with traffic running so that pins
// light, painted at 100 %, at 200 % and on a large canvas. The pictures are written when
// QUARNIVA_SCREENSHOT_DIR names a folder, for a person to look at; the test checks the
// pixels that matter: lit and dark pins, the wires and the names.

#include "blocks/framework/CustomLookAndFeel.h"
#include "engine/AudioGraphIOProcessor.h"
#include "support/GraphTestUtils.h"
#include "support/PlainProcessor.h"
#include "EditorFixture.h"

namespace quarniva::test
{
namespace
{

class EditorSnapshotTest : public EditorFixture
{
protected:
    EditorSnapshotTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (CustomLookAndFeel::getInstance());
        panel->sendLookAndFeelChange();
        panel->setSize (1400, 900);
    }

    ~EditorSnapshotTest() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void write (const juce::Image& image, const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});

        if (dir.isEmpty())
            return;

        auto f = juce::File (dir).getChildFile (name + ".png");
        f.deleteFile();
        juce::FileOutputStream out (f);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** The pin triangle's centre in panel pixels. */
    juce::Point<int> triangleCentre (NodeID id, int port, bool isInput)
    {
        const auto centre = pinCentre (id, port, isInput);
        return { juce::roundToInt (centre.x), juce::roundToInt (centre.y) + 15 };
    }
};

TEST_F (EditorSnapshotTest, ADozenBlocksWiredWithTrafficReadClearly)
{
    auto* keys = new AudioGraphIOProcessor (AudioGraphIOProcessor::midiInputNode, "USB Keys", 48000.0);
    auto* synth = new AudioGraphIOProcessor (AudioGraphIOProcessor::midiOutputNode, "Synth", 48000.0);

    const auto in = placeProcessor (keys, { 0.07, 0.1 });
    const auto split = place ("MIDI Splitter 4", { 0.27, 0.1 });
    const auto chSplit = place ("MIDI Ch Splitter", { 0.7, 0.1 });
    const auto chFilter = place ("MIDI Ch Filter", { 0.08, 0.42 });
    const auto transpose = place ("MIDI Transposer Up", { 0.36, 0.42 });
    const auto velocity = place ("MIDI Velocity Amplifier", { 0.64, 0.42 });
    const auto delay = place ("MIDI Delay", { 0.88, 0.42 });
    const auto notes = place ("MIDI Notes Filter", { 0.08, 0.72 });
    const auto zones = place ("MIDI Zones", { 0.26, 0.72 });
    const auto remap = place ("MIDI Ch Remap", { 0.44, 0.72 });
    const auto merge = place ("MIDI Merger 4", { 0.66, 0.72 });
    const auto out = placeProcessor (synth, { 0.9, 0.72 });
    const auto typeFilter = place ("MIDI Filter", { 0.88, 0.9 });
    const auto external = placeProcessor (new PlainProcessor (true, true), { 0.45, 0.93 });

    juce::Random tensions (7);
    auto link = [&] (NodeID s, int sp, NodeID d, int dp)
    {
        graph().addConnection (wire (s, sp, d, dp, tensions.nextInt (juce::Range<int> (-30, 150))));
    };

    link (in, 0, split, 0);
    link (split, 0, chFilter, 0);
    link (split, 1, transpose, 0);
    link (split, 2, velocity, 0);
    link (split, 3, delay, 0);
    link (chFilter, 0, notes, 0);
    link (transpose, 4, zones, 0);
    link (velocity, 0, remap, 0);
    link (delay, 1, merge, 0);
    link (notes, 0, merge, 1);
    link (zones, 0, merge, 2);
    link (remap, 0, merge, 3);
    link (merge, 0, out, 0);
    link (delay, 0, typeFilter, 0);
    link (typeFilter, 0, external, 0);
    pump();
    ASSERT_EQ (panel->getNumWires(), 15);
    ASSERT_EQ (panel->getNumBlockComponents(), 14);

    // Notes from the keyboard, through the graph rendered offline.
    OfflineGraphRunner runner (graph(), 48000.0, 480);
    runner.run (6);

    for (int i = 0; i < 2; ++i)
    {
        auto note = juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100);
        note.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        keys->addMessageToQueue (note);
        runner.run (1);
    }

    panel->updateActivityLights();

    // The traffic's way is lit; the rest of the set-up is dark.
    for (auto [id, port, isInput] : { std::tuple (in, 0, false), std::tuple (split, 0, true), std::tuple (split, 1, false),
                                      std::tuple (merge, 3, true), std::tuple (out, 0, true) })
        EXPECT_TRUE (block (id).getPin (AudioProcessorGraph::midiChannelIndex + port, isInput)->isLit()) << (int) id << " " << port;

    EXPECT_FALSE (block (chSplit).getPinAt (0)->isLit());

    panel->activateObject (&block (merge));

    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    write (image, "editor-100");
    write (panel->createComponentSnapshot (panel->getLocalBounds(), true, 2.0f), "editor-200");

    // Lit pins are white, dark ones keep their colours.
    EXPECT_EQ (image.getPixelAt (triangleCentre (split, 0, true).x, triangleCentre (split, 0, true).y).getARGB(), 0xffffffffu);
    EXPECT_EQ (image.getPixelAt (triangleCentre (chSplit, 0, true).x, triangleCentre (chSplit, 0, true).y),
               GraphEditorPanel::PinComponent::getInputColour());
    EXPECT_EQ (image.getPixelAt (triangleCentre (chSplit, 3, false).x, triangleCentre (chSplit, 3, false).y),
               GraphEditorPanel::PinComponent::getOutputColour());

    // A wire of the selected block is drawn opaque where it runs below the block.
    const auto below = pinCentre (merge, 0, false) + juce::Point<float> (0.0f, 36.0f);
    EXPECT_EQ (image.getPixelAt ((int) below.x, (int) below.y), juce::Colours::darkcyan);

    // Names are written in black on the block body.
    auto& mergerBlock = block (merge);
    int darkPixels = 0;

    for (int y = mergerBlock.getY() + 2; y < mergerBlock.getY() + 14; ++y)
        for (int x = mergerBlock.getX() + 52; x < mergerBlock.getX() + 120; ++x)
            darkPixels += image.getPixelAt (x, y).getBrightness() < 0.2f ? 1 : 0;

    EXPECT_GT (darkPixels, 60);

    // The same set-up on a large canvas keeps its layout in proportion.
    panel->activateObject (nullptr);
    panel->setSize (2560, 1600);
    EXPECT_EQ (block (merge).getBounds().getCentre(), juce::Point<int> (juce::roundToInt (0.66 * 2560), juce::roundToInt (0.72 * 1600)));
    write (panel->createComponentSnapshot (panel->getLocalBounds()), "editor-large");

    // And compact.
    panel->setSize (1400, 900);
    panel->toggleAllCompactView();
    write (panel->createComponentSnapshot (panel->getLocalBounds()), "editor-compact");
}

} // namespace
} // namespace quarniva::test
