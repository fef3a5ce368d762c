/*
 * Redirects the process's standard output and error into a log file while any ScopedOutputToLog
 * exists. Instances are counted under one process-wide lock, so only the first redirects and only
 * the last restores.
 */
#include "app/ScopedOutputToLog.h"

#include <cstdio>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace quarniva
{

namespace
{
    struct Redirection
    {
        std::mutex lock;
        int users = 0;
        int savedOut = -1, savedErr = -1;
    };

    Redirection& redirection()
    {
        static Redirection r;
        return r;
    }
}

ScopedOutputToLog::ScopedOutputToLog (const juce::File& logFile)
{
    auto& r = redirection();
    const std::lock_guard<std::mutex> guard (r.lock);

    // Counted even when the log cannot be opened: the descriptors then stay as they were, and the
    // last destructor, finding no saved copies, restores nothing.
    if (r.users++ > 0)
        return;

    logFile.getParentDirectory().createDirectory();
    const auto log = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (log < 0)
        return;

    // Buffered stdio text is flushed first, so it lands where it was written to go.
    std::fflush (stdout);
    std::fflush (stderr);
    r.savedOut = ::dup (STDOUT_FILENO);
    r.savedErr = ::dup (STDERR_FILENO);
    ::dup2 (log, STDOUT_FILENO);
    ::dup2 (log, STDERR_FILENO);
    ::close (log);
}

ScopedOutputToLog::~ScopedOutputToLog()
{
    auto& r = redirection();
    const std::lock_guard<std::mutex> guard (r.lock);

    if (--r.users > 0 || r.savedOut < 0)
        return;

    std::fflush (stdout);
    std::fflush (stderr);
    ::dup2 (r.savedOut, STDOUT_FILENO);
    ::dup2 (r.savedErr, STDERR_FILENO);
    ::close (r.savedOut);
    ::close (r.savedErr);
    r.savedOut = r.savedErr = -1;
}

} // namespace quarniva
