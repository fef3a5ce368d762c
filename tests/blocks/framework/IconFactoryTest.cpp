#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/IconFactory.h"
#include "blocks/framework/InternalPluginFormat.h"

#include <gtest/gtest.h>

using namespace quarniva;

TEST (IconFactory, EveryBlockDeviceAndTitleBarKeyHasAnIconThatDrawsSomething)
{
    juce::StringArray keys { "MIDI Input", "MIDI Output", "External", "Undo", "Redo", "Delete", "Blocks2" };
    for (auto& type : BlockRegistry::getTypes())
        keys.add (type.name);

    for (auto& key : keys)
    {
        SCOPED_TRACE (key);
        auto* shared = IconFactory::getIcon (key);
        ASSERT_NE (shared, nullptr);
        EXPECT_FALSE (shared->getDrawableBounds().isEmpty());
        EXPECT_FALSE (IconFactory::getPath (key).isEmpty());

        // Each caller of createIcon gets its own drawable.
        auto a = IconFactory::createIcon (key);
        auto b = IconFactory::createIcon (key);
        ASSERT_TRUE (a != nullptr && b != nullptr);
        EXPECT_NE (a.get(), b.get());
        EXPECT_NE (a.get(), shared);
    }
}

TEST (IconFactory, UnknownKeysYieldNoIconAndAnEmptyPath)
{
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
        g.setColour (juce::Colours::white);
        InternalPluginFormat::paint (g, name, { 0, 0, 200, 32 }, category);
        return image;
    };

    auto darkPixelsInIconBox = [] (const juce::Image& image)
    {
        int count = 0;
        for (int y = 4; y < 28; ++y)
            for (int x = 4; x < 28; ++x)
                count += image.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
        return count;
    };

    EXPECT_GT (darkPixelsInIconBox (paintRow ("MIDI Clock", "MIDI Generator")), 20);
    EXPECT_GT (darkPixelsInIconBox (paintRow ("Some synth", "External")), 20);
    EXPECT_GT (darkPixelsInIconBox (paintRow ("USB Keys", "MIDI Input")), 20);
    EXPECT_EQ (darkPixelsInIconBox (paintRow ("Some synth", "Synth")), 0);
}
