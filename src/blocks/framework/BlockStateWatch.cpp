/*
 * Keeps a copy of the block's saved state, taken at construction, and compares a fresh copy on
 * each timer tick, on request and at destruction, reporting a non-parameter state change only when
 * the bytes differ.
 */
#include "blocks/framework/BlockStateWatch.h"

namespace quarniva
{

BlockStateWatch::BlockStateWatch (juce::AudioProcessor& b)
    : block (b)
{
    JUCE_ASSERT_MESSAGE_THREAD
    block.getStateInformation (knownState);
    startTimer (checkIntervalMs);
}

BlockStateWatch::~BlockStateWatch()
{
    stopTimer();
    // An edit made just before the window closed still counts.
    reportIfChanged();
}

void BlockStateWatch::reportIfChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::MemoryBlock state;
    block.getStateInformation (state);

    if (state == knownState)
        return;

    knownState.swapWith (state);
    block.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}

} // namespace quarniva
