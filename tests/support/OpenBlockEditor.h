#pragma once

#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/framework/RangeSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <type_traits>
#include <vector>

namespace quarniva::test
{

inline void pumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Shows a block's editor in a window for the life of the object. */
struct OpenBlockEditor
{
    explicit OpenBlockEditor (juce::AudioProcessor& block)
        : window (block.getName(), juce::Colours::black, 0)
    {
        editor = block.createEditorIfNeeded();
        window.setUsingNativeTitleBar (false);
        window.setContentOwned (editor, true);
        window.setTopLeftPosition (20, 20);
        window.setVisible (true);
        pumpMessages (100);
    }

    /** Every descendant of the editor of a type, in child order, depth first. */
    template <typename T>
    std::vector<T*> find() const
    {
        std::vector<T*> found;
        collect (editor, found);
        return found;
    }

    /** A button by its text, a label by its text, anything else by its component name. */
    template <typename T>
    T* findNamed (const juce::String& text) const
    {
        for (auto* c : find<T>())
        {
            if constexpr (std::is_base_of_v<juce::Button, T>)
            {
                if (c->getButtonText() == text)
                    return c;
            }
            else if constexpr (std::is_base_of_v<juce::Label, T>)
            {
                if (c->getText() == text)
                    return c;
            }
            else if (c->getName() == text)
            {
                return c;
            }
        }

        return nullptr;
    }

    /** What the editor's poll would do next. */
    void refresh() const { dynamic_cast<InternalPluginEditor&> (*editor).refreshControls(); }

    int pollInterval() const { return dynamic_cast<InternalPluginEditor&> (*editor).getControlPollInterval(); }

    /** Range sliders poll their parameters themselves; their value labels follow asynchronously. */
    void refreshRanges() const
    {
        for (auto* slider : find<RangeSlider>())
            slider->updateSlider();
        pumpMessages (20);
    }

    /** Writes the editor's image to $QUARNIVA_SCREENSHOT_DIR when that is set. */
    void screenshot (const juce::String& fileName) const
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_SCREENSHOT_DIR", {});
        if (dir.isEmpty())
            return;

        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        juce::File file (juce::File (dir).getChildFile (fileName));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::DocumentWindow window;
    juce::AudioProcessorEditor* editor = nullptr;

private:
    template <typename T>
    static void collect (juce::Component* parent, std::vector<T*>& found)
    {
        for (auto* child : parent->getChildren())
        {
            if (auto* c = dynamic_cast<T*> (child))
                found.push_back (c);
            collect (child, found);
        }
    }
};

/** Clicks a button the way a user would: its listeners run on the message thread. */
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpMessages (50);
}

} // namespace quarniva::test
