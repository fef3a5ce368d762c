#pragma once

#include "blocks/routing/BlockRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
