#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    What the program was asked to do on its command line.

    With no option the program starts its window; plain arguments are documents to open
    (the window picks the first that exists). An argument that starts with "-" is an
    option, and options select one of the window-less modes:

        --render DOCUMENT --in IN.mid --out OUT.mid [--preset NAME] [--rate HZ]
                 [--buffer SAMPLES] [--tail SECONDS]
        --headless DOCUMENT [--preset NAME]
        --list-devices
        --help (-h)
        --version

    Options may come in any order; each value is the argument that follows its option.
    Relative paths are taken from the working directory.

    Threads: any.
*/
struct CommandLineOptions
{
    enum class Mode
    {
        window,
        render,
        headless,
        listDevices,
        help,
        version,
        invalid
    };

    Mode mode = Mode::window;

    juce::File document, input, output;
    juce::String preset;
    double sampleRate = 48000.0;
    int bufferSize = 512;
    double tailSeconds = 2.0;

    /** For Mode::invalid: one line saying what is wrong. */
    juce::String error;

    /** Reads the arguments (without the program name). */
    static CommandLineOptions parse (const juce::StringArray& arguments,
                                     const juce::File& workingDirectory = juce::File::getCurrentWorkingDirectory());

    /** True when the arguments ask for anything but the window. */
    bool isWindowless() const noexcept { return mode != Mode::window; }

    /** The usage text printed by --help. */
    static juce::String getHelpText();

    static constexpr double minSampleRate = 8000.0, maxSampleRate = 384000.0;
    static constexpr int minBufferSize = 1, maxBufferSize = 8192;
    static constexpr double maxTailSeconds = 3600.0;
};

} // namespace quarniva
