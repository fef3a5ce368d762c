/*
 * Runs each window-less mode of the command line through one function and returns its ExitStatus
 * code. The render and headless modes keep a JUCE GUI initialiser and the user's settings store
 * alive for their whole run, add the MIDI VST3 and LV2 formats, and hand the work to
 * OfflineRenderer or HeadlessSession. Results go to the first stream; errors and warnings go to
 * the second, one line each, through printError and printWarnings. The headless mode loads the
 * document before it opens any audio device. It then runs the message loop until SIGINT or SIGTERM
 * sets a flag, which a 50 ms timer polls to end the loop.
 */
#include "app/CommandLineRunner.h"

#include "app/MidiLV2PluginFormat.h"
#include "app/MidiVST3PluginFormat.h"
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "document/HeadlessSession.h"
#include "document/OfflineRenderer.h"
#include "engine/DeviceManager.h"

#include <csignal>
#include <ostream>

namespace quarniva
{

namespace
{
    void printLine (std::ostream& stream, const juce::String& text)
    {
        // std::endl flushes each line, so headless output shows up while the message loop is still
        // running.
        stream << text.toStdString() << std::endl;
    }

    void printError (std::ostream& err, const juce::String& text)
    {
        // One line, whatever the message holds.
        printLine (err, juce::String (CommandLineRunner::programName) + ": " + text.replace ("\n", " ").trim());
    }

    // Newlines inside a warning become spaces, so each warning stays on a single "Warning:" line.
    void printWarnings (std::ostream& err, const juce::StringArray& warnings)
    {
        for (const auto& warning : warnings)
            printLine (err, "Warning: " + warning.replace ("\n", " ").trim());
    }

    // The format manager takes ownership of the formats passed to addFormat, so these raw new
    // objects are not deleted here.
    void addExternalFormats (juce::AudioPluginFormatManager& formats)
    {
        formats.addFormat (new MidiVST3PluginFormat());
        formats.addFormat (new MidiLV2PluginFormat());
    }

    /** The user's settings store, made the current one while alive (blocks read it). The
        window-less modes only read it. */
    class ScopedSettings
    {
    public:
        // The store is made current only for this object's lifetime, so blocks read the user's
        // settings while a mode runs.
        ScopedSettings() : store (AppSettings::createStore()) { AppSettings::setCurrent (store.get()); }
        // The destructor body runs before the store member is destroyed, so the current pointer is
        // cleared before the store goes away.
        ~ScopedSettings() { AppSettings::setCurrent (nullptr); }

        // This can be null; runHeadless checks it before reading the saved device state.
        juce::PropertiesFile* getUserSettings() const { return store->getUserSettings(); }

    private:
        std::unique_ptr<juce::ApplicationProperties> store;
    };

    //==============================================================================
    // Set from the signal handler; nothing else is safe to do there.
    volatile std::sig_atomic_t stopRequested = 0;

    // The handler has C linkage and only writes the sig_atomic_t flag.
    extern "C" void requestStop (int)
    {
        stopRequested = 1;
    }

    /** Catches SIGINT and SIGTERM while alive, and ends the message loop when one came. */
    class StopSignalWatcher : private juce::Timer
    {
    public:
        StopSignalWatcher()
        {
            // The flag is reset so that a signal left over from an earlier watcher does not end
            // the new loop at once.
            stopRequested = 0;

            // sa_flags stays zero. The previous handlers are kept so that the destructor can put
            // them back.
            struct sigaction action {};
            action.sa_handler = requestStop;
            sigemptyset (&action.sa_mask);
            sigaction (SIGINT, &action, &previousInterrupt);
            sigaction (SIGTERM, &action, &previousTerminate);

            // The stop happens on the message thread within about 50 ms of the signal, because the
            // timer polls the flag.
            startTimer (50);
        }

        ~StopSignalWatcher() override
        {
            // The timer stops first, so no callback can run while the old handlers are being
            // restored.
            stopTimer();
            sigaction (SIGINT, &previousInterrupt, nullptr);
            sigaction (SIGTERM, &previousTerminate, nullptr);
        }

    private:
        void timerCallback() override
        {
            if (stopRequested != 0)
            {
                stopTimer();
                // Ends the runDispatchLoop call in runHeadless, which then stops the session.
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        struct sigaction previousInterrupt {}, previousTerminate {};
    };

    //==============================================================================
    int render (const CommandLineOptions& options, std::ostream& out, std::ostream& err)
    {
        // Declared first so that it is destroyed last, after the renderer and the settings store
        // that need JUCE.
        const juce::ScopedJuceInitialiser_GUI juce;
        const ScopedSettings settings;

        OfflineRenderer renderer;
        addExternalFormats (renderer.getFormatManager());

        OfflineRenderer::Settings renderSettings;
        renderSettings.document = options.document;
        renderSettings.input = options.input;
        renderSettings.output = options.output;
        renderSettings.preset = options.preset;
        renderSettings.sampleRate = options.sampleRate;
        renderSettings.bufferSize = options.bufferSize;
        renderSettings.tailSeconds = options.tailSeconds;

        juce::StringArray warnings;
        OfflineRenderer::Summary summary;
        // Warnings are printed even when the render fails. The summary is read only on success.
        const auto result = renderer.render (renderSettings, warnings, &summary);
        printWarnings (err, warnings);

        if (result.failed())
        {
            printError (err, result.getErrorMessage());
            return CommandLineRunner::failure;
        }

        // For example: "Rendered 120 events (4.000 s) through 1 input and 1 output blocks: 118
        // events written to /tmp/out.mid".
        printLine (out, "Rendered " + juce::String (summary.numEventsRead) + " events ("
                        + juce::String (summary.inputSeconds, 3) + " s) through "
                        + juce::String (summary.numInputBlocks) + " input and "
                        + juce::String (summary.numOutputBlocks) + " output blocks: "
                        + juce::String (summary.numEventsWritten) + " events written to "
                        + options.output.getFullPathName());
        return CommandLineRunner::success;
    }

    int runHeadless (const CommandLineOptions& options, std::ostream& out, std::ostream& err)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        const ScopedSettings settings;

        // This manager holds the two external formats and the internal one. It must outlive the
        // session, which gets a reference to it.
        juce::AudioPluginFormatManager formats;
        addExternalFormats (formats);
        formats.addFormat (new InternalPluginFormat());

        // The devices are declared before the session, so the session is destroyed first.
        DeviceManager devices;
        HeadlessSession session (formats, devices);

        // The document first: one that cannot be read is reported before any device opens.
        juce::StringArray warnings;
        const auto loaded = session.load (options.document, options.preset, warnings);
        printWarnings (err, warnings);

        if (loaded.failed())
        {
            printError (err, loaded.getErrorMessage());
            return CommandLineRunner::failure;
        }

        {
            // Holds the device state saved in the user's settings. It stays null when there is
            // none or no user settings file, and then initialise gets null.
            std::unique_ptr<juce::XmlElement> saved;

            if (auto* userSettings = settings.getUserSettings())
                saved = userSettings->getXmlValue (SettingsKeys::audioDeviceState);

            // No audio inputs: the graph carries MIDI only, and output-only devices open too.
            const auto error = devices.initialise (0, 256, saved.get());

            // An error text from initialise is only a warning. Whether a device actually opened
            // decides failure, just below.
            if (error.isNotEmpty())
                printWarnings (err, { "Audio device: " + error });
        }

        // Fails with exit status 1 when no audio device is open, even after initialise returned no
        // error.
        if (devices.getCurrentAudioDevice() == nullptr)
        {
            printError (err, "No audio device could be opened to run the document");
            return CommandLineRunner::failure;
        }

        // Created only after the device check, so until here a Ctrl+C gets the default handling.
        const StopSignalWatcher watcher;

        warnings.clear();
        session.start (warnings);
        printWarnings (err, warnings);

        for (const auto& line : session.describeOpenDevices())
            printLine (out, line);

        printLine (out, "Running " + options.document.getFullPathName()
                        + (options.preset.isNotEmpty() ? " (preset \"" + options.preset + "\")" : juce::String())
                        + "; press Ctrl+C to stop.");

        // Blocks until the watcher's timer calls stopDispatchLoop after a signal.
        juce::MessageManager::getInstance()->runDispatchLoop();

        const auto releases = session.stop();
        // For example, 3 releases print "Stopped (3 note-offs and pedal releases sent)."; zero
        // prints just "Stopped.".
        printLine (out, "Stopped" + (releases > 0 ? " (" + juce::String (releases) + " note-offs and pedal releases sent)" : juce::String()) + ".");
        return CommandLineRunner::success;
    }

    // No settings store is created here, so device names are listed without any saved device
    // state.
    int listDevices (std::ostream& out)
    {
        const juce::ScopedJuceInitialiser_GUI juce;

        DeviceManager devices;
        // Device types must be scanned before getDeviceNames returns anything useful.
        devices.scanDevicesIfNeeded();

        const auto printNames = [&out] (const juce::String& heading, const juce::StringArray& names)
        {
            printLine (out, heading);

            if (names.isEmpty())
                printLine (out, "    (none)");

            for (const auto& name : names)
                printLine (out, "    " + name);
        };

        for (auto* type : devices.getAvailableDeviceTypes())
        {
            printLine (out, "Audio device type: " + type->getTypeName());
            printNames ("  outputs:", type->getDeviceNames (false));

            // Input names are listed only for types that keep inputs separate from outputs.
            if (type->hasSeparateInputsAndOutputs())
                printNames ("  inputs:", type->getDeviceNames (true));
        }

        printNames ("MIDI inputs:", devices.getMidiDevices().getInputNames());
        printNames ("MIDI outputs:", devices.getMidiDevices().getOutputNames());
        return CommandLineRunner::success;
    }
}

//==============================================================================
int CommandLineRunner::run (const CommandLineOptions& options, std::ostream& out, std::ostream& err)
{
    switch (options.mode)
    {
        case CommandLineOptions::Mode::render:      return render (options, out, err);
        case CommandLineOptions::Mode::headless:    return runHeadless (options, out, err);
        case CommandLineOptions::Mode::listDevices: return listDevices (out);

        case CommandLineOptions::Mode::help:
            // The help text is written as it is and flushed, with no line end added.
            out << CommandLineOptions::getHelpText().toStdString() << std::flush;
            return success;

        case CommandLineOptions::Mode::version:
            printLine (out, juce::String (AppSettings::applicationName) + " " + AppSettings::applicationVersion);
            return success;

        case CommandLineOptions::Mode::invalid:
            printError (err, options.error);
            // A wrong command line exits with 2, not 1.
            return usageError;

        case CommandLineOptions::Mode::window:
            // The window mode is not handled here and falls through to the usage error below.
            break;
    }

    printError (err, "Nothing to do without a window");
    return usageError;
}

} // namespace quarniva
