#pragma once

// Starts a program as a separate process with a chosen environment, its standard output
// and error going to files, and waits for it, signals it or reads what it printed.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <vector>

extern char** environ;

namespace quarniva::test
{

class ChildProcessUnderTest
{
public:
    struct Result
    {
        bool finished = false;  // false: it had to be killed after the time-out
        int exitCode = -1;      // when it exited
        int signal = 0;         // when a signal ended it
        juce::String out, err;
    };

    /** Variables to set (a value) or remove (an empty value) on top of this process's own. */
    using Environment = std::map<juce::String, juce::String>;

    ChildProcessUnderTest (const juce::StringArray& command, const Environment& changes)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("quarniva-child-" + juce::String ((int) ::getpid()), {}, false))
    {
        folder.createDirectory();

        // Everything the child needs is made before fork: after it, only exec.
        std::vector<std::string> arguments, variables;

        for (const auto& part : command)
            arguments.push_back (part.toStdString());

        for (char** v = environ; *v != nullptr; ++v)
        {
            const juce::String entry (*v);

            if (changes.find (entry.upToFirstOccurrenceOf ("=", false, false)) == changes.end())
                variables.push_back (entry.toStdString());
        }

        for (const auto& [name, value] : changes)
            if (value.isNotEmpty())
                variables.push_back ((name + "=" + value).toStdString());

        std::vector<char*> argv, envp;

        for (auto& a : arguments)
            argv.push_back (a.data());

        for (auto& v : variables)
            envp.push_back (v.data());

        argv.push_back (nullptr);
        envp.push_back (nullptr);

        const auto outFd = ::open (outFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto errFd = ::open (errFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto inFd = ::open ("/dev/null", O_RDONLY);

        pid = ::fork();

        if (pid == 0)
        {
            ::dup2 (inFd, 0);
            ::dup2 (outFd, 1);
            ::dup2 (errFd, 2);
            ::execve (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }

        ::close (outFd);
        ::close (errFd);
        ::close (inFd);
    }

    ~ChildProcessUnderTest()
    {
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        folder.deleteRecursively();
    }

    bool started() const noexcept { return pid > 0; }

    /** Waits until the standard output holds the text (true) or the process ended or the
        time-out passed (false). */
    bool waitForOutput (const juce::String& text, int timeoutMs)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             juce::Time::getMillisecondCounter() < end;)
        {
            if (outFile().loadFileAsString().contains (text))
                return true;

            if (! reaped && ::waitpid (pid, &status, WNOHANG) == pid)
                reaped = true;

            if (reaped)
                return outFile().loadFileAsString().contains (text);

            juce::Thread::sleep (20);
        }

        return false;
    }

    void sendSignal (int signalNumber) const { ::kill (pid, signalNumber); }

    /** Waits for the end (killing the process after the time-out) and collects the result. */
    Result wait (int timeoutMs)
    {
        Result result;

        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             ! reaped && juce::Time::getMillisecondCounter() < end;)
        {
            if (::waitpid (pid, &status, WNOHANG) == pid)
                reaped = true;
            else
                juce::Thread::sleep (20);
        }

        result.finished = reaped;

        if (! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            reaped = true;
        }
        else if (WIFEXITED (status))
        {
            result.exitCode = WEXITSTATUS (status);
        }
        else if (WIFSIGNALED (status))
        {
            result.signal = WTERMSIG (status);
        }

        result.out = outFile().loadFileAsString();
        result.err = errFile().loadFileAsString();
        return result;
    }

    /** Runs the command to its end. */
    static Result run (const juce::StringArray& command, const Environment& changes, int timeoutMs = 300000)
    {
        ChildProcessUnderTest child (command, changes);
        return child.wait (timeoutMs);
    }

private:
    juce::File outFile() const { return folder.getChildFile ("stdout.txt"); }
    juce::File errFile() const { return folder.getChildFile ("stderr.txt"); }

    const juce::File folder;
    pid_t pid = -1;
    int status = 0;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE (ChildProcessUnderTest)
};

} // namespace quarniva::test
