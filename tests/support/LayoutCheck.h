#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace quarniva::test
{

/**
    Finds the layout faults a user would see in a window's content, without pinning any
    pixel position:
    - a visible control reaching outside its parent (cut off at the window's edge);
    - two visible controls of one parent overlapping each other;
    - a label whose text does not fit its box even squashed as far as the framework
      squashes it (so it is cut off).
    It looks through plain containers into their children; the insides of the framework's
    own widgets (a slider's text box, for instance) are theirs. Message thread only.
*/
::testing::AssertionResult layoutHolds (juce::Component& content);

} // namespace quarniva::test
