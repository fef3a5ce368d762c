#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    Watches a block's saved state while its editor is open, and has the block tell its
    listeners (the document) when the state changed: whichever control changed it (a
    text, a loaded file, a layout, a view setting), and whether or not its editor code
    remembered to say so, an edit never goes unnoticed. Parameters report themselves;
    this catches everything else.

    The state is compared every checkIntervalMs, when asked (reportIfChanged, before the
    user is asked about saving) and when the watch goes (the window closing).

    Controls whose moves change nothing kept with the document are marked with
    markNotSaved; every other control of a block editor changes the saved state (the
    block conformance checks hold editors to that).

    Threads: message thread only.
*/
class BlockStateWatch : private juce::Timer
{
public:
    /** Takes the block's state as it is now as the one its listeners know. */
    explicit BlockStateWatch (juce::AudioProcessor& block);
    ~BlockStateWatch() override;

    /** When the saved state differs from the one last known, tells the block's listeners
        (a change of its non-parameter state) and knows the new one. */
    void reportIfChanged();

    static constexpr int checkIntervalMs = 300;

    /** Marks a control whose moves change nothing kept with the document (a play
        position, a transport button, a view of what arrives). */
    static void markNotSaved (juce::Component& control) { control.getProperties().set (notSavedProperty, true); }
    static bool isMarkedNotSaved (const juce::Component& control) { return control.getProperties()[notSavedProperty]; }

private:
    void timerCallback() override { reportIfChanged(); }

    static constexpr const char* notSavedProperty = "notSaved";

    juce::AudioProcessor& block;
    juce::MemoryBlock knownState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockStateWatch)
};

} // namespace quarniva
