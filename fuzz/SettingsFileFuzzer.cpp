// Feeds arbitrary bytes to the settings store as its file, then reads every value the way
// start-up does, changes one and saves. A file the store refuses must be kept aside with
// its bytes unchanged; a file it reads must save and read again to the same values. It
// must never crash, hang or read out of bounds.
#include "blocks/framework/AppSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace
{
    struct Harness
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("quarniva-settings-fuzz-" + juce::String ((int) getpid())) };
    };

    /** Reads what start-up reads. */
    void readAsStartUpDoes (juce::PropertiesFile& settings)
    {
        using namespace quarniva;

        if (auto plugins = AppSettings::getXmlValue (settings, SettingsKeys::pluginList))
        {
            juce::KnownPluginList list;
            list.recreateFromXml (*plugins);
        }

        if (auto devices = AppSettings::getXmlValue (settings, SettingsKeys::audioDeviceState))
            devices->getStringAttribute ("audioOutputDeviceName");

        for (auto* key : { SettingsKeys::savedLayouts, SettingsKeys::sysEx, SettingsKeys::expressions })
            AppSettings::getXmlValue (settings, key);

        juce::RecentlyOpenedFilesList recent;
        recent.restoreFromString (settings.getValue (SettingsKeys::recentFilterGraphFiles));
        settings.getBoolValue (SettingsKeys::doublePrecisionProcessing, false);
        settings.getValue (SettingsKeys::mainWindowPos);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace quarniva;

    // Never destroyed: shutting JUCE down from a static destructor at exit would run after
    // JUCE's own statics are gone.
    static Harness& harness = *new Harness();
    harness.folder.deleteRecursively();
    harness.folder.createDirectory();

    const auto file = AppSettings::getSettingsFile (harness.folder);
    file.replaceWithData (data, size);

    juce::StringPairArray valuesRead;

    {
        auto store = AppSettings::createStore (harness.folder);
        auto& settings = *store->getUserSettings();

        if (const auto aside = AppSettings::getFileSetAside(); aside != juce::File())
        {
            // Kept as it was, and nothing else read.
            juce::MemoryBlock kept;

            if (! aside.loadFileAsData (kept) || kept != juce::MemoryBlock (data, size)
                 || settings.getAllProperties().size() != 0)
                __builtin_trap();
        }

        readAsStartUpDoes (settings);
        settings.setValue (SettingsKeys::doublePrecisionProcessing, true);

        if (! settings.saveIfNeeded())
            __builtin_trap();

        valuesRead = settings.getAllProperties();
    }

    // What was saved reads again, to the same values.
    auto again = AppSettings::createStore (harness.folder);

    if (AppSettings::getFileSetAside() != juce::File())
        __builtin_trap();

    auto& settings = *again->getUserSettings();
    readAsStartUpDoes (settings);

    for (auto& key : valuesRead.getAllKeys())
    {
        // A hand-edited file can hold one key in two spellings of case; the store looks keys
        // up without regard to case but keeps both, so which one a look-up finds is not
        // stable across a save. The program writes each key once.
        const auto& keys = valuesRead.getAllKeys();

        if (std::count_if (keys.begin(), keys.end(), [&key] (const juce::String& k) { return k.equalsIgnoreCase (key); }) > 1)
            continue;

        // The store keeps an XML value as an element and writes it back re-indented.
        const auto before = valuesRead[key];
        const auto after = settings.getValue (key);

        if (before != after)
        {
            const auto beforeXml = juce::parseXML (before), afterXml = juce::parseXML (after);

            if (beforeXml == nullptr || afterXml == nullptr || ! beforeXml->isEquivalentTo (afterXml.get(), false))
                __builtin_trap();
        }
    }

    return 0;
}
