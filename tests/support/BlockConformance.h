#pragma once

#include "blocks/framework/BlockRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quarniva::test
{

/**
    The checks every registered block passes, with no code of its own: each takes a block
    type, creates fresh blocks from it and reports what went wrong.

    Blocks run here at 48000 Hz in buffers of 480 samples (10 ms), processed offline on the
    calling thread.
*/
namespace BlockConformance
{
    /** Ports and labels as the table gives them; name, MIDI flags and identifier. */
    ::testing::AssertionResult portsAndLabels (const BlockType&);

    /** State saved, restored into a fresh block and saved again gives the same bytes. */
    ::testing::AssertionResult stateRoundTrip (const BlockType&);

    /** State carrying another block's tag changes nothing; for a block whose state is not
        XML, another block's state changes nothing. */
    ::testing::AssertionResult foreignStateIgnored (const BlockType&);

    /** Bypass swallows all input, emits nothing, and still lights the input ports. */
    ::testing::AssertionResult bypassSwallowsEverything (const BlockType&);

    /** Activity values are 40 for a port that carried a message, otherwise fall by the
        buffer's duration, never below 0. */
    ::testing::AssertionResult activityDecays (const BlockType&);

    /** After warm-up, processing buffers with traffic allocates nothing. */
    ::testing::AssertionResult noAllocationWhileProcessing (const BlockType&);

    /** After warm-up, hard inputs allocate nothing and take no lock: an empty buffer then
        a burst of 1,000 events, a SysEx of 60 KB, program changes on every channel, with
        every parameter moved between buffers, after restoring hardState (when given) as
        the block's state. The port buffers have the room the graph's pool would have
        reserved after seeing such traffic. A failure names the first lock's call site. */
    ::testing::AssertionResult noAllocationOrLockUnderHardInputs (const BlockType&, const juce::MemoryBlock& hardState = {});

    /** A block with an editor opens it and closes it cleanly. */
    ::testing::AssertionResult editorOpensAndCloses (const BlockType&);

    /** A block's editor lays out its controls with no fault a user would see: nothing
        outside the window, no overlaps, no label cut off (see layoutHolds). */
    ::testing::AssertionResult editorLayoutHolds (const BlockType&);

    /** Every control of a block's editor (sliders, boxes, toggles, texts) that is not
        marked as not saved changes the saved state when moved, the block reports the
        change while its window watches it (as the document needs to mark itself
        changed), and a fresh block given that state saves the same bytes. */
    ::testing::AssertionResult editorEditsAreKept (const BlockType&);

    /** The same on an editor already open for a block, for the checks on faulty blocks. */
    ::testing::AssertionResult editorEditsAreKept (InternalPlugin& block, juce::AudioProcessorEditor& editor,
                                                   const std::function<std::unique_ptr<InternalPlugin>()>& createFresh);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;
}

} // namespace quarniva::test
