#pragma once

#include "app/CommandLineOptions.h"

#include <iosfwd>

namespace quarniva
{

/**
    Carries out the window-less modes of the command line: --render, --headless,
    --list-devices, --help and --version.

    None of them creates the application object or any window, so they run where there
    is no display at all: JUCE is initialised only for its message thread, which the
    graph's rebuilds, timers and device change messages need.

    Output: results on the first stream; each failure as one line on the second,
    starting with the program's name, and each block that could not be loaded as a
    "Warning:" line there.

    Exit status: 0 on success (also for --headless stopped by SIGINT or SIGTERM), 1 when
    the work failed, 2 for a wrong command line.

    Threads: call from the program's main thread, with no JUCE message manager running.
*/
namespace CommandLineRunner
{
    enum ExitStatus
    {
        success = 0,
        failure = 1,
        usageError = 2
    };

    /** Runs the mode the options name (not Mode::window) and returns the exit status. */
    int run (const CommandLineOptions& options, std::ostream& out, std::ostream& err);

    /** The prefix of every error line. */
    inline constexpr const char* programName = "QuarnivaPlexadra";
}

} // namespace quarniva
