#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    Base class of every block editor: it wears the shared CustomLookAndFeel and tells its
    block when it goes away.

    Threads: message thread only.
*/
class InternalPluginEditor : public juce::AudioProcessorEditor
{
public:
    explicit InternalPluginEditor (juce::AudioProcessor& processor);
    ~InternalPluginEditor() override;

    /** Children added after the base was built have not seen the look yet (JUCE tells
        children only when the look is set); a slider would keep a text box of the default
        look. Telling them again once the editor is placed in a window mends that. */
    void parentHierarchyChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginEditor)
};

} // namespace quarniva
