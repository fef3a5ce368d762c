// The program's entry. Window-less modes (--render, --headless, ...) run without ever
// creating the application object, so they need no display; anything else starts the
// framework's standard application with our application object.
#include "app/CommandLineRunner.h"
#include "app/PluginHostApp.h"
#include "app/PluginHostProcess.h"
#include "app/PluginScanHelper.h"
#include "document/RemotePluginInstance.h"

#include <dlfcn.h>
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

    // The program started by itself to examine one plug-in (see PluginScanHelper).
    if (arguments[0] == quarniva::PluginScanHelper::commandLineSwitch)
        return quarniva::PluginScanHelper::runHelper (juce::StringArray (arguments.begin() + 1, arguments.size() - 1));

    // The program started by itself to run one external plug-in (see RemotePluginInstance).
    if (arguments[0] == quarniva::RemotePluginInstance::commandLineSwitch)
        return quarniva::PluginHostProcess::run();

    const auto options = quarniva::CommandLineOptions::parse (arguments);

    if (options.isWindowless())
        return quarniva::CommandLineRunner::run (options, std::cout, std::cerr);

    // The framework loads the X library when the first window opens and unloads it after the
    // last one closes. The X library frees some of its caches only when the process ends;
    // once unloaded they look lost to a leak checker, and whether the framework's unload
    // really unloads depends on which other X libraries happened to be loaded. Keeping it
    // resident makes shut-down the same on every run. Without X this simply finds nothing.
    dlopen ("libX11.so.6", RTLD_NOW | RTLD_NODELETE);

    juce::JUCEApplicationBase::createInstance = &quarniva::juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
