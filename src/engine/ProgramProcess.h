#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace quarniva
{

/**
    Starting the program's own helper processes (a plug-in scan, a plug-in host) and
    saying how one ended.

    Threads: any.
*/
namespace ProgramProcess
{
    /** Starts the command with stdin from /dev/null, stdout and stderr appended to the
        log file (/dev/null when none), and the given descriptors handed over as 3, 4, ...
        in their order. Returns the process id, or -1 when it could not start. */
    pid_t start (const juce::StringArray& command, const juce::File& logFile,
                 const std::vector<int>& inheritedDescriptors = {});

    /** "crashed with signal 11 (Segmentation fault)", "ended with exit status 3", ... */
    juce::String describeEnd (int waitStatus);
}

} // namespace quarniva
