/*
 * Runs the examination of one plug-in in a child copy of the program and reads back what it found.
 * examine() starts the child with the scan switch and a temporary result file, then polls it every
 * 10 ms until it ends, the caller's shouldStop says so, or the timeout passes. In the last two
 * cases it kills the child. Otherwise it parses the result XML into descriptions. runHelper() is
 * the child's side: it picks the named format, lists the types in the file and writes them out,
 * and examine() checks its exit code.
 */
#include "app/PluginScanHelper.h"

#include "app/MidiLV2PluginFormat.h"
#include "app/MidiOnlyPluginFormat.h"
#include "app/MidiVST3PluginFormat.h"
#include "blocks/framework/SafeXml.h"
#include "engine/ProgramProcess.h"

#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarniva
{

PluginScanHelper::Outcome PluginScanHelper::examine (const juce::File& executable, const juce::String& formatName,
                                                     const juce::String& fileOrIdentifier,
                                                     juce::OwnedArray<juce::PluginDescription>& results,
                                                     const juce::File& logFile, int timeoutMs,
                                                     const std::function<bool()>& shouldStop)
{
    Outcome outcome;
    // The result file is removed when examine() returns, on every path.
    const juce::TemporaryFile resultFile (".xml");

    const auto pid = ProgramProcess::start ({ executable.getFullPathName(), commandLineSwitch, formatName, fileOrIdentifier,
                                              resultFile.getFile().getFullPathName() },
                                            logFile);

    if (pid <= 0)
    {
        outcome.failure = TRANS ("could not be examined: the scanning process did not start");
        return outcome;
    }

    const auto started = juce::Time::getMillisecondCounter();
    int status = 0;

    for (;;)
    {
        // WNOHANG makes this a poll, so the stop and timeout checks below get their turn; an
        // interrupted call just goes round again.
        const auto ended = ::waitpid (pid, &status, WNOHANG);

        if (ended == pid || (ended < 0 && errno != EINTR))
            break;

        const bool stopped = shouldStop && shouldStop();
        const bool tooLong = (int) (juce::Time::getMillisecondCounter() - started) > timeoutMs;

        // The child is reaped after the kill so that it leaves no zombie. The timeout text rounds
        // up to whole seconds: 60000 ms gives 60, and 1500 ms gives 2.
        if (stopped || tooLong)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            outcome.failure = stopped ? TRANS ("not examined: the scan was stopped")
                                      : TRANS ("did not answer within NUM s").replace ("NUM", juce::String ((timeoutMs + 999) / 1000));
            return outcome;
        }

        juce::Thread::sleep (10);
    }

    // A crash, a kill from elsewhere, or any non-zero exit code (2, 3 or 4 from runHelper) is
    // described from the status.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        outcome.failure = ProgramProcess::describeEnd (status);
        return outcome;
    }

    const auto xml = SafeXml::parse (resultFile.getFile().loadFileAsString());

    if (xml == nullptr || ! xml->hasTagName ("SCANRESULT"))
    {
        outcome.failure = TRANS ("could not be examined: the scanning process gave no result");
        return outcome;
    }

    outcome.leftOutWithoutMidi = xml->getBoolAttribute ("leftOutWithoutMidi");

    // Descriptions are appended to whatever results already holds; a child element that does not
    // load as a description is skipped.
    for (auto* element : xml->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();

        if (description->loadFromXml (*element))
            results.add (description.release());
    }

    return outcome;
}

int PluginScanHelper::runHelper (const juce::StringArray& arguments)
{
    // Exit codes: 2 for a wrong argument count, 3 for an unknown format name, 4 when the result
    // file cannot be written, 0 otherwise.
    if (arguments.size() != 3)
        return 2;

    const juce::ScopedJuceInitialiser_GUI initialiser;

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiVST3PluginFormat());
    formats.addFormat (new MidiLV2PluginFormat());

    juce::AudioPluginFormat* format = nullptr;

    // A later format of the same name would replace an earlier match.
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == arguments[0])
            format = candidate;

    if (format == nullptr)
        return 3;

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, arguments[1]);

    juce::XmlElement result ("SCANRESULT");

    if (auto* midiOnly = dynamic_cast<MidiOnlyPluginFormat*> (format))
        if (midiOnly->wasLeftOutWithoutMidi (arguments[1]))
            result.setAttribute ("leftOutWithoutMidi", true);

    for (auto* description : found)
        result.addChildElement (description->createXml().release());

    return result.writeTo (juce::File (arguments[2])) ? 0 : 4;
}

} // namespace quarniva
