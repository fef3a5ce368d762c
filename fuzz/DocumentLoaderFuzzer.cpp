// Feeds arbitrary bytes to the document loader as a ".sml" file, then saves what was
// loaded. Loading must fail with "Not a valid filter graph file" or load what it can;
// it must never crash, hang or read out of bounds. With QUARNIVA_FUZZ_WINDOWS=1 (under a
// display, e.g. xvfb-run) the windows a document had open are opened too.
#include "blocks/framework/InternalPluginFormat.h"
#include "document/FilterGraph.h"
#include "document/UserMessages.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace juce
{
    // The framework's own message pump step (declared inside its message manager).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    struct Harness
    {
        Harness()
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            formats.addFormat (new quarniva::InternalPluginFormat());
            quarniva::UserMessages::setHandler ([] (const juce::String&, const juce::String&) {});
        }

        // Without an application instance JUCE installs its forgiving X error handlers
        // only when the factory is null; it must be set before JUCE starts.
        struct NoApplication
        {
            NoApplication() { juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; }; }
        } noApplication;

        juce::ScopedJuceInitialiser_GUI juce;
        juce::AudioPluginFormatManager formats;
        const bool opensWindows = juce::SystemStats::getEnvironmentVariable ("QUARNIVA_FUZZ_WINDOWS", {}) == "1";
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("quarniva-document-fuzz-" + juce::String ((int) getpid())) };
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: shutting JUCE down from a static destructor at exit would run after
    // JUCE's own statics are gone.
    static Harness& harness = *new Harness();
    harness.folder.createDirectory();

    const auto input = harness.folder.getChildFile ("input.sml");
    input.replaceWithData (data, size);

    {
        quarniva::FilterGraph document (harness.formats);
        document.setOpensWindowsOnLoad (harness.opensWindows);

        const auto result = document.loadDocument (input);

        if (result.failed() && result.getErrorMessage() != quarniva::FilterGraph::notValidFileError)
            __builtin_trap();

        if (result.wasOk())
        {
            // What was loaded must save and load again.
            const auto output = harness.folder.getChildFile ("output.sml");

            if (document.saveDocument (output).failed() || document.loadDocument (output).failed())
                __builtin_trap();
        }
    }

    // Deliver the change messages the document posted, so they do not pile up.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    return 0;
}
