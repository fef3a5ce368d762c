#pragma once

#include <juce_core/juce_core.h>

namespace quarniva
{

/**
    Sends what the process writes to its standard output and error into a log file for
    the object's lifetime, then puts them back. Plug-in libraries print freely while they
    are examined; none of that is for the user's terminal. Nested or overlapping objects
    are counted: the first one redirects, the last one restores.

    Threads: any; the redirection is the whole process's, as file descriptors are.
*/
class ScopedOutputToLog
{
public:
    explicit ScopedOutputToLog (const juce::File& logFile);
    ~ScopedOutputToLog();

private:
    JUCE_DECLARE_NON_COPYABLE (ScopedOutputToLog)
};

} // namespace quarniva
