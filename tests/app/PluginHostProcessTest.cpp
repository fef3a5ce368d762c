// The plug-in host process serves a real plug-in's own editor as a window of its own:
// x42's step sequencer, whose OpenGL editor used to end the whole program, opens under
// the virtual display while the program carries on whatever the editor does.
#include "document/RemotePluginInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarniva
{
namespace
{

TEST (PluginHostProcess, AnOpenGLEditorOpensInItsHostAndTheProgramCarriesOn)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "http://gareus.org/oss/lv2/stepseq#s8n8");

    if (found.isEmpty())
        GTEST_SKIP() << "needs x42-plugins";

    RemotePluginInstance::setHostExecutable (juce::File (QUARNIVA_EXECUTABLE));
    juce::String error;
    auto remote = RemotePluginInstance::create (*found[0], 48000.0, 512, error);
    RemotePluginInstance::setHostExecutable ({});
    ASSERT_NE (remote, nullptr) << error;

    remote->openEditorWindow (remote->getName(), { 60, 60 });

    // Time for the editor to draw (or to crash its host).
    for (int i = 0; i < 150; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    const auto screenshot = juce::File (QUARNIVA_BUILD_DIR).getChildFile ("step-sequencer-editor.png");
    const auto command = "import -window root \"" + screenshot.getFullPathName() + "\" 2>/dev/null";
    const auto taken = std::system (command.toRawUTF8()) == 0;
    std::printf ("host %s%s; screenshot %s\n", remote->isRunning() ? "running" : "ended: ",
                 remote->getFailure().toRawUTF8(), taken ? screenshot.getFullPathName().toRawUTF8() : "not taken");

    // Whatever the editor did, this process is still here and knows what became of its host.
    EXPECT_TRUE (remote->isRunning() || remote->getFailure().isNotEmpty());
    EXPECT_TRUE (! remote->isRunning() || remote->isEditorWindowOpen());

    remote->closeEditorWindow();
}

} // namespace
} // namespace quarniva
