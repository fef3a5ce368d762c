// Entry point of the test runner: initialises JUCE's message thread on the main thread,
// then runs GoogleTest. Window tests run under a virtual display (xvfb-run).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

int main (int argc, char** argv)
{
    // JUCE loads libX11 at run time and unloads it at shut-down; what libX11's globals
    // still hold (after a focusable window was shown) then looks leaked. Keeping the
    // library mapped lets the leak checker see it is still referenced.
    dlopen ("libX11.so.6", RTLD_NOW | RTLD_NODELETE);

    // Without an application instance JUCE would not install its forgiving X error
    // handlers; a null factory makes it treat the runner like a standalone app.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
