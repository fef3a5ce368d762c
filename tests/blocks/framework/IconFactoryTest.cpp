/*
 * Checks the icon lookup for block types, device categories and title-bar keys. getIcon hands back
 * a drawable the factory keeps, createIcon hands back a fresh copy on every call, and getPath
 * gives the outline; an unknown key yields null and an empty path. The file also checks that init
 * can run twice, and that InternalPluginFormat::paint draws the type's or category's icon into a
 * block-list row. Finally it paints a sheet of all icons and saves it as a PNG when
 * QUARNIVA_SCREENSHOT_DIR names a directory.
 */
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/IconFactory.h"
#include "blocks/framework/InternalPluginFormat.h"

#include <gtest/gtest.h>

using namespace quarniva;

TEST (IconFactory, EveryBlockDeviceAndTitleBarKeyHasAnIconThatDrawsSomething)
{
    // The fixed keys cover devices and the title bar; adding every registry type name means every
    // block type must also have an icon.
    juce::StringArray keys { "MIDI Input", "MIDI Output", "External", "Undo", "Redo", "Delete", "Blocks2" };
    for (auto& type : BlockRegistry::getTypes())
        keys.add (type.name);

    for (auto& key : keys)
    {
        SCOPED_TRACE (key);
        auto* shared = IconFactory::getIcon (key);
        ASSERT_NE (shared, nullptr);
        // Non-empty bounds and a non-empty path show that the icon draws something rather than
        // merely existing.
        EXPECT_FALSE (shared->getDrawableBounds().isEmpty());
        EXPECT_FALSE (IconFactory::getPath (key).isEmpty());

        // Each caller of createIcon gets its own drawable.
        auto a = IconFactory::createIcon (key);
        auto b = IconFactory::createIcon (key);
        ASSERT_TRUE (a != nullptr && b != nullptr);
        EXPECT_NE (a.get(), b.get());
        // The copies differ from the shared drawable too, so changing a created icon cannot alter
        // what getIcon hands to others.
        EXPECT_NE (a.get(), shared);
    }
}

TEST (IconFactory, UnknownKeysYieldNoIconAndAnEmptyPath)
{
    // Lookup is exact and case-sensitive: "midi clock" differs from the known "MIDI Clock" only by
    // case, and "Blocks" is a prefix of the known "Blocks2".
    for (auto* key : { "", "midi clock", "Plug-in", "Blocks" })
    {
        EXPECT_EQ (IconFactory::createIcon (key), nullptr) << key;
        EXPECT_EQ (IconFactory::getIcon (key), nullptr) << key;
        EXPECT_TRUE (IconFactory::getPath (key).isEmpty()) << key;
    }
}

TEST (IconFactory, InitialisingTwiceKeepsTheSharedDrawables)
{
    IconFactory::init();
    auto* before = IconFactory::getIcon ("MIDI Clock");
    // A second init returns the same pointer for "MIDI Clock" as before, so drawables handed out
    // earlier are not replaced.
    IconFactory::init();
    EXPECT_EQ (IconFactory::getIcon ("MIDI Clock"), before);
    EXPECT_NE (before, nullptr);
}

TEST (IconFactory, BlockListRowsShowTheIconOfTheTypeOrOfItsCategory)
{
    // A row painted on white: the icon's dark pixels appear in the 24 x 24 box at (4, 4).
    auto paintRow = [] (const juce::String& name, const juce::String& category)
    {
        juce::Image image (juce::Image::RGB, 200, 32, true);
        juce::Graphics g (image);
        // The image starts cleared to black, where every pixel counts as dark; only a light fill
        // from the row painting makes the zero count for "Synth" possible.
        g.setColour (juce::Colours::white);
        InternalPluginFormat::paint (g, name, { 0, 0, 200, 32 }, category);
        return image;
    };

    auto darkPixelsInIconBox = [] (const juce::Image& image)
    {
        int count = 0;
        // The box holds 24 x 24 = 576 pixels; a pixel counts when its brightness is below 0.5, and
        // more than 20 of them is taken as an icon drawn.
        for (int y = 4; y < 28; ++y)
            for (int x = 4; x < 28; ++x)
                count += image.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
        return count;
    };

    // "MIDI Clock" has an icon of its own, while the next two rows get theirs from the categories
    // "External" and "MIDI Input"; "Synth" is no key, so its box stays white.
    EXPECT_GT (darkPixelsInIconBox (paintRow ("MIDI Clock", "MIDI Generator")), 20);
    EXPECT_GT (darkPixelsInIconBox (paintRow ("Some synth", "External")), 20);
    EXPECT_GT (darkPixelsInIconBox (paintRow ("USB Keys", "MIDI Input")), 20);
    EXPECT_EQ (darkPixelsInIconBox (paintRow ("Some synth", "Synth")), 0);
}

/** Every icon at block size and as a row of the block list; a sheet is written when
    QUARNIVA_SCREENSHOT_DIR is set, for a person to look at. */
TEST (IconFactory, IconSheet)
{
    const auto& keys = IconFactory::getKeys();
    const int columns = 6, cell = 64, rowHeight = 32, listWidth = 260;
    // Ceiling division: with 31 keys, (31 + 5) / 6 gives 6 rows.
    const int rows = (keys.size() + columns - 1) / columns;

    // Each key gets a 64-px cell on the left and a 32-px row in the 260-px list column, so the
    // height is whichever of the two columns is taller.
    juce::Image sheet (juce::Image::RGB, columns * cell + listWidth, juce::jmax (rows * cell, keys.size() * rowHeight), true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xffd8dce0));

    for (int i = 0; i < keys.size(); ++i)
    {
        // Key i sits at column i % 6 and row i / 6; for example, i = 13 gives x = 64 and y = 128.
        const juce::Rectangle<float> box ((float) ((i % columns) * cell), (float) ((i / columns) * cell), (float) cell, (float) cell);
        g.setColour (juce::Colours::white);
        g.fillRect (box.reduced (4.0f));

        auto icon = IconFactory::createIcon (keys[i]);
        ASSERT_NE (icon, nullptr) << keys[i];
        // The 11-px inset leaves a 42 x 42 area centred in the 56 x 56 white square that the 4-px
        // inset left.
        icon->drawWithin (g, box.reduced (11.0f), juce::RectanglePlacement::centred, 1.0f);

        // Alternating row colours, set as the current colour before paint draws the row.
        g.setColour (i % 2 == 0 ? juce::Colour (0xffeef0f2) : juce::Colour (0xffc8e8f0));
        InternalPluginFormat::paint (g, keys[i], { columns * cell, i * rowHeight, listWidth, rowHeight },
                                     i >= 28 && i < 31 ? keys[i] : juce::String ("MIDI Transformer"));
    }

    const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});
    if (dir.isNotEmpty())
    {
        juce::File file (juce::File (dir).getChildFile ("icons.png"));
        // juce::FileOutputStream writes at the end of an existing file, so deleting it first keeps
        // a second run from appending a second PNG.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (sheet, out);
    }
}
