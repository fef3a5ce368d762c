#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva::test
{

/** The description of the test plug-in that crashes or hangs on request
    (fixtures/vst3, class "Faulty Midi"); empty when it was not built. Needs
    QUARNIVA_FAULTY_FIXTURE_DIR. */
inline juce::PluginDescription describeFaultyTestPlugin()
{
    const auto file = juce::File (QUARNIVA_FAULTY_FIXTURE_DIR).getChildFile ("Faulty.vst3");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, file.getFullPathName());
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

} // namespace quarniva::test
