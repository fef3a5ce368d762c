// The program's entry. Window-less modes (--render, --headless, ...) run without ever
// creating the application object, so they need no display; anything else starts the
// framework's standard application with our application object.
#include "app/CommandLineRunner.h"
#include "app/PluginHostApp.h"

#include <iostream>

namespace quarniva
{
    juce::JUCEApplicationBase* juce_CreateApplication();
    juce::JUCEApplicationBase* juce_CreateApplication() { return new PluginHostApp(); }
}

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    const auto options = quarniva::CommandLineOptions::parse (arguments);

    if (options.isWindowless())
        return quarniva::CommandLineRunner::run (options, std::cout, std::cerr);

    juce::JUCEApplicationBase::createInstance = &quarniva::juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
