/*
 * Spawns a helper command with posix_spawn, using file actions that point stdin at /dev/null, send
 * stdout and stderr to a log, and renumber the chosen descriptors from 3 upward. It also turns a
 * wait status into a translated sentence.
 */
#include "engine/ProgramProcess.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace quarniva
{

pid_t ProgramProcess::start (const juce::StringArray& command, const juce::File& logFile,
                             const std::vector<int>& inheritedDescriptors)
{
    // argv points into these strings, so storage must outlive the posix_spawn call.
    std::vector<std::string> storage;

    for (auto& part : command)
        storage.push_back (part.toStdString());

    std::vector<char*> argv;

    for (auto& s : storage)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    // A default-constructed File means no log was given.
    const auto logPath = (logFile != juce::File() ? logFile.getFullPathName() : juce::String ("/dev/null")).toStdString();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps earlier runs' output; mode 0644 applies only when the file is created.
    posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    // dup2 clears close-on-exec on the copy, so only these descriptors reach the child.
    // They are copied above the targets first, so that no copy overwrites a source.
    std::vector<int> sources;
    int target = 3;

    for (auto descriptor : inheritedDescriptors)
    {
        // The copies start at 3 + n. With two descriptors they go to 5 or higher, so placing one
        // on 3 or 4 never overwrites a source. Close-on-exec keeps the copies themselves out of
        // the child.
        sources.push_back (::fcntl (descriptor, F_DUPFD_CLOEXEC, 3 + (int) inheritedDescriptors.size()));
        posix_spawn_file_actions_adddup2 (&actions, sources.back(), target++);
    }

    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a usable path. It returns an error
    // number rather than setting errno.
    const auto error = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    // The parent's temporary copies are closed whether or not the spawn succeeded.
    for (auto source : sources)
        if (source >= 0)
            ::close (source);

    return error == 0 ? pid : -1;
}

juce::String ProgramProcess::describeEnd (int status)
{
    if (WIFSIGNALED (status))
    {
        const auto number = WTERMSIG (status);
        // strsignal may return null for an unknown number, in which case the name part is left
        // off.
        const char* name = ::strsignal (number);
        return TRANS ("crashed with signal NUM").replace ("NUM", juce::String (number))
               + (name != nullptr ? " (" + juce::String (name) + ")" : juce::String());
    }

    if (WIFEXITED (status))
        return TRANS ("ended with exit status NUM").replace ("NUM", juce::String (WEXITSTATUS (status)));

    // Reached when the status shows neither a signal nor an exit, for example a stopped process.
    return TRANS ("ended unexpectedly");
}

} // namespace quarniva
