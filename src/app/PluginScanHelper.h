#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace quarniva
{

/**
    Examines one plug-in file or identifier in a process of its own, so that a plug-in
    that crashes or hangs while it is examined takes only that process down: the program
    notes why and the scan goes on.

    The helper process is the program's own executable started with the switch
    "--scan-plugin FORMAT IDENTIFIER RESULTFILE": it applies the program's format rules
    (the VST3 and LV2 formats that keep MIDI plug-ins only) and writes what it found to
    the result file, as "PLUGIN" elements under "SCANRESULT" (with the attribute
    "leftOutWithoutMidi" when plug-ins were found but none takes part in MIDI). Whatever
    the plug-in prints goes to the log file.

    Threads: examine() runs on the scan's thread (any thread) and blocks it until the
    helper ends, is killed for taking too long, or the scan is stopped. runHelper() is
    the helper process's main, on its main thread.
*/
namespace PluginScanHelper
{
    inline constexpr const char* commandLineSwitch = "--scan-plugin";
    inline constexpr int defaultTimeoutMs = 60000;

    struct Outcome
    {
        /** Empty when the helper finished; otherwise why not, for the user
            ("crashed with signal 11 (Segmentation fault)", "did not answer within 60 s", ...). */
        juce::String failure;
        bool leftOutWithoutMidi = false;
    };

    /** Runs the helper and adds the descriptions it found to the results. shouldStop is
        polled while waiting: when it says so the helper is killed. */
    Outcome examine (const juce::File& executable, const juce::String& formatName,
                     const juce::String& fileOrIdentifier, juce::OwnedArray<juce::PluginDescription>& results,
                     const juce::File& logFile, int timeoutMs = defaultTimeoutMs,
                     const std::function<bool()>& shouldStop = {});

    /** The helper's side, given the arguments after the switch; returns the exit code. */
    int runHelper (const juce::StringArray& arguments);
}

} // namespace quarniva
