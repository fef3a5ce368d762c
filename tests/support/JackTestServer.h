#pragma once

// A JACK server with the dummy backend for tests and benchmarks (jackd from the jackd2
// package), and another JACK program beside it (support/jack_midi_peer.py, on Debian's
// python3-jack-client) that sends MIDI at chosen frame offsets and records what comes
// back, with JACK's frame clock.

#include "engine/JackAudioIODeviceType.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarniva::test
{

/** A JACK server with the dummy backend for the life of the object. It runs under a
    name of its own (JACK_DEFAULT_SERVER points clients at it), so that test runs side
    by side on one machine do not meet. error is empty once the server takes clients. */
class ScopedJackServer
{
public:
    explicit ScopedJackServer (int periodFrames = 256, int rate = 48000)
        : period (periodFrames), sampleRate (rate)
    {
        static std::atomic<int> count { 0 };
        serverName = "quarniva-test-" + juce::String ((int) getpid()) + "-" + juce::String (++count);
        logFile = juce::File::createTempFile (".jackd.log");
        start();
    }

    ~ScopedJackServer()
    {
        stop (SIGTERM);
        unsetenv ("JACK_DEFAULT_SERVER");
        logFile.deleteFile();
    }

    /** Ends the server: SIGTERM stops it, SIGKILL is a crash. */
    void stop (int signal = SIGTERM)
    {
        if (pid <= 0)
            return;

        kill (pid, signal);

        int status = 0;
        bool ended = false;
        for (int i = 0; i < 500 && ! ended; ++i)
        {
            ended = waitpid (pid, &status, WNOHANG) == pid;
            if (! ended)
                juce::Thread::sleep (10);
        }

        if (! ended)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
        }

        pid = 0;
    }

    /** Starts the server (again, under the same name). */
    void start()
    {
        error.clear();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        const auto periodText = juce::String (period), rateText = juce::String (sampleRate);
        // A client late by up to 4 s (a sanitizer build, the Python peer, a loaded machine)
        // is waited for rather than dropped from the graph; the default gives it 500 ms.
        const char* argv[] = { "jackd", "-n", serverName.toRawUTF8(), "-t", "4000", "-d", "dummy",
                               "-r", rateText.toRawUTF8(), "-p", periodText.toRawUTF8(), nullptr };
        const int result = posix_spawnp (&pid, "jackd", &actions, nullptr, const_cast<char**> (argv), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (result != 0)
        {
            pid = 0;
            error = "jackd could not be started (" + juce::String (strerror (result))
                  + "); it comes with the package jackd2";
            return;
        }

        setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
        waitUntilReady();
    }

    juce::String error;
    const int period, sampleRate;

private:
    void waitUntilReady()
    {
        for (int i = 0; i < 200; ++i)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = 0;
                error = "jackd ended at once; it said:\n" + logFile.loadFileAsString();
                return;
            }

            if (JackAudioIODeviceType::isServerRunning())
                return;

            juce::Thread::sleep (50);
        }

        error = "jackd did not take clients within 10 s; it said:\n" + logFile.loadFileAsString();
    }

    juce::String serverName;
    juce::File logFile;
    pid_t pid = 0;
};

//==============================================================================
/** The other JACK program: clients "<name>-send" (MIDI out port "out") and "<name>-recv"
    (MIDI in port "in"). */
class JackPeer
{
public:
    struct Event
    {
        juce::int64 frameTime = 0; // JACK's frame clock
        std::vector<juce::uint8> bytes;
    };

    struct Planned
    {
        int cycle = 0, frame = 0;
        std::vector<juce::uint8> bytes;
    };

    JackPeer (const juce::String& peerName, const juce::String& scriptFolder)
        : name (peerName)
    {
        folder = juce::File::createTempFile ("jackpeer");
        folder.createDirectory();

        const auto script = juce::File (scriptFolder).getChildFile ("jack_midi_peer.py");
        started = process.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(),
                                                     folder.getFullPathName(), "--name", name },
                                 0);
    }

    ~JackPeer()
    {
        quit();
        folder.deleteRecursively();
    }

    juce::String sendPort() const { return name + "-send:out"; }
    juce::String receivePort() const { return name + "-recv:in"; }

    bool waitUntilReady (int timeoutMs = 20000)
    {
        return started && waitForFile ("ready", timeoutMs);
    }

    /** Sends the plan from the next cycle on and waits for the result. Can be repeated. */
    bool run (const std::vector<Planned>& plan, int timeoutMs = 60000)
    {
        folder.getChildFile ("result.json").deleteFile();

        juce::Array<juce::var> cycles;
        for (auto& p : plan)
        {
            juce::Array<juce::var> bytes;
            for (auto b : p.bytes)
                bytes.add ((int) b);
            cycles.add (juce::Array<juce::var> { p.cycle, p.frame, bytes });
        }

        folder.getChildFile ("plan.json").replaceWithText (juce::JSON::toString (cycles, true));
        folder.getChildFile ("go").create();

        if (! waitForFile ("result.json", timeoutMs))
            return false;

        const auto result = juce::JSON::parse (folder.getChildFile ("result.json"));
        period = (int) result["period"];
        sent = readEvents (result["sent"]);
        received = readEvents (result["received"]);
        return true;
    }

    void quit()
    {
        if (! started)
            return;

        folder.getChildFile ("quit").create();
        process.waitForProcessToFinish (10000);
        process.kill();
        started = false;
    }

    int period = 0;
    std::vector<Event> sent, received;

private:
    bool waitForFile (const juce::String& file, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            if (folder.getChildFile (file).existsAsFile())
                return true;
            if (! process.isRunning())
                return folder.getChildFile (file).existsAsFile();
            juce::Thread::sleep (10);
        }
        return false;
    }

    static std::vector<Event> readEvents (const juce::var& list)
    {
        std::vector<Event> events;
        if (auto* array = list.getArray())
            for (auto& item : *array)
            {
                Event e;
                e.frameTime = (juce::int64) item[0];
                if (auto* bytes = item[1].getArray())
                    for (auto& b : *bytes)
                        e.bytes.push_back ((juce::uint8) (int) b);
                events.push_back (std::move (e));
            }
        return events;
    }

    juce::String name;
    juce::File folder;
    juce::ChildProcess process;
    bool started = false;
};

} // namespace quarniva::test
