// LV2 plug-ins are admitted when an instance accepts or produces MIDI. Proven on
// Debian's x42 MIDI filters and mda plug-ins (scripts/packages.txt installs them).
#include <gtest/gtest.h>

#include "support/JuceTestPrinters.h"

#include "app/MidiLV2PluginFormat.h"

namespace quarniva
{
namespace
{

const juce::String midiFilterPrefix ("http://gareus.org/oss/lv2/midifilter#");
const juce::String mdaPrefix ("http://drobilla.net/plugins/mda/");
const juce::String transposeUri (midiFilterPrefix + "miditranspose");

// The plug-ins of the x42 MIDI filter bundle and of the mda bundle.
juce::StringArray bundlePlugins (juce::AudioPluginFormat& format)
{
    juce::StringArray result;

    for (const auto& uri : format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false))
        if (uri.startsWith (midiFilterPrefix) || uri.startsWith (mdaPrefix))
            result.add (uri);

    return result;
}

// What a plug-in's own description says: does it have a port for MIDI events?
bool documentedWithMidiPort (const juce::String& uri)
{
    const juce::File lv2 ("/usr/lib/lv2");

    if (uri.startsWith (midiFilterPrefix))
        return lv2.getChildFile ("midifilter.lv2/midifilter.ttl").loadFileAsString().contains ("MidiEvent");

    return lv2.getChildFile ("mda.lv2").getChildFile (uri.fromLastOccurrenceOf ("/", false, false) + ".ttl")
              .loadFileAsString().contains ("MidiEvent");
}

TEST (MidiLV2PluginFormat, ScanningAdmitsMidiPluginsAndNamesTheOthersAsFailedFiles)
{
    MidiLV2PluginFormat format;
    const auto uris = bundlePlugins (format);
    ASSERT_GT (uris.size(), 40) << "x42-plugins and mda-lv2 must be installed";
    ASSERT_TRUE (uris.contains (transposeUri));
    ASSERT_TRUE (uris.contains (mdaPrefix + "JX10"));
    ASSERT_TRUE (uris.contains (mdaPrefix + "Ambience"));

    juce::KnownPluginList list;
    const auto crashRecord = juce::File::createTempFile ("crash-record");
    juce::PluginDirectoryScanner scanner (list, format, {}, true, crashRecord, false);
    scanner.setFilesOrIdentifiersToScan (uris);

    juce::String name;

    while (scanner.scanNextFile (true, name))
    {
    }

    juce::StringArray admitted;

    for (const auto& type : list.getTypes())
        admitted.add (type.fileOrIdentifier);

    const auto failed = scanner.getFailedFiles();

    for (const auto& uri : uris)
    {
        SCOPED_TRACE (uri);
        const bool midi = documentedWithMidiPort (uri);
        EXPECT_EQ (admitted.contains (uri), midi);
        EXPECT_EQ (failed.contains (uri), ! midi);
    }

    // Refused plug-ins are not blacklisted: the next scan looks at them again.
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (admitted.contains (transposeUri));
    EXPECT_TRUE (admitted.contains (mdaPrefix + "JX10"));
    EXPECT_TRUE (failed.contains (mdaPrefix + "Ambience"));

    juce::PluginDirectoryScanner rescan (list, format, {}, true, crashRecord, false);
    rescan.setFilesOrIdentifiersToScan ({ mdaPrefix + "Ambience", transposeUri });

    while (rescan.scanNextFile (true, name))
    {
    }

    EXPECT_EQ (rescan.getFailedFiles(), juce::StringArray (mdaPrefix + "Ambience"));
    crashRecord.deleteFile();
}

// The scanner may run on a background thread: the instance is then made on the message
// thread. A scan being cancelled while the message thread waits for it must not hang.
TEST (MidiLV2PluginFormat, BackgroundScansAskTheMessageThreadAndGiveUpWhenCancelled)
{
    MidiLV2PluginFormat format;

    struct ScanJob final : public juce::ThreadPoolJob
    {
        explicit ScanJob (MidiLV2PluginFormat& f) : ThreadPoolJob ("scan"), format (f) {}

        JobStatus runJob() override
        {
            format.findAllTypesForFile (found, transposeUri);
            finished = true;
            return jobHasFinished;
        }

        MidiLV2PluginFormat& format;
        juce::OwnedArray<juce::PluginDescription> found;
        std::atomic<bool> finished { false };
    };

    juce::ThreadPool pool (1);

    // With the message thread free, the scan gets its answer.
    auto* answered = new ScanJob (format);
    pool.addJob (answered, false);
    const auto end = juce::Time::getMillisecondCounter() + 30000;

    while (! answered->finished && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ASSERT_TRUE (answered->finished);
    EXPECT_EQ (answered->found.size(), 1);
    pool.removeAllJobs (true, 1000);
    delete answered;

    // With the message thread busy cancelling it, the scan gives up and reports nothing.
    auto* cancelled = new ScanJob (format);
    pool.addJob (cancelled, false);
    juce::Thread::sleep (100);
    EXPECT_TRUE (pool.removeAllJobs (true, 5000));
    EXPECT_TRUE (cancelled->finished);
    EXPECT_TRUE (cancelled->found.isEmpty());
    delete cancelled;

    // The instance made afterwards for the abandoned question goes away quietly.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

// midifilter.ttl documents miditranspose: "Chromatic transpose of midi notes [...] Notes
// that end up outside the valid range 0..127 are discarded." Its "Transpose" control goes
// from -63 to 64; of its "Filter Channel" it says "Data on other channels is passed
// though unmodified." (It also names key-pressure, which this build of it drops.)
TEST (MidiLV2PluginFormat, TheX42TransposerTransposesAsDocumented)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new MidiLV2PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, transposeUri);
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    auto plugin = formats.createPluginInstance (*found[0], 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());

    auto findParameter = [&] (const juce::String& name) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (64) == name)
                return parameter;

        return nullptr;
    };

    auto* transpose = findParameter ("Transpose");
    auto* channel = findParameter ("Filter Channel");
    ASSERT_NE (transpose, nullptr);
    ASSERT_NE (channel, nullptr);

    plugin->prepareToPlay (48000.0, 256);
    transpose->setValueNotifyingHost (transpose->getValueForText ("7"));
    channel->setValueNotifyingHost (channel->getValueForText ("03"));
    EXPECT_EQ (transpose->getText (transpose->getValue(), 16), "7");
    EXPECT_EQ (channel->getText (channel->getValue(), 16), "03");

    juce::AudioBuffer<float> audio (juce::jmax (1, plugin->getTotalNumOutputChannels()), 256);
    audio.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::noteOn (3, 125, (juce::uint8) 90), 20);
    midi.addEvent (juce::MidiMessage::noteOn (5, 60, (juce::uint8) 80), 30);
    midi.addEvent (juce::MidiMessage::noteOff (3, 60, (juce::uint8) 0), 200);

    plugin->processBlock (audio, midi);
    plugin->releaseResources();

    std::vector<std::pair<int, juce::String>> out;

    for (const auto metadata : midi)
        out.emplace_back (metadata.samplePosition, juce::String::toHexString (metadata.data, metadata.numBytes));

    const std::vector<std::pair<int, juce::String>> expected {
        { 10, "92 43 64" },    // channel 3, note 60 + 7, velocity kept
                               // note 125 + 7 is out of range: discarded
        { 30, "94 3c 50" },    // channel 5 is not filtered: unchanged
        { 200, "82 43 00" },   // the note off follows its note
    };
    EXPECT_EQ (out, expected);
}

} // namespace
} // namespace quarniva
