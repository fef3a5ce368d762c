// External plug-ins' own editors: one that was open when the program died is not opened
// again (the generic editor is shown and the user told), one that closed normally is;
// an LV2 editor that needs OpenGL is not opened where the display has none; internal
// blocks are never stopped.

#include "app/ExternalEditorGuard.h"
#include "blocks/framework/BlockRegistry.h"
#include "document/FilterGraph.h"
#include "document/UserMessages.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

namespace quarniva::test
{
namespace
{

/** The plug-in's own editor (a generic one underneath, told apart by its type). */
struct FragileEditor : public juce::GenericAudioProcessorEditor
{
    using juce::GenericAudioProcessorEditor::GenericAudioProcessorEditor;
    ~FragileEditor() override { processor.editorBeingDeleted (this); }
};

/** An external plug-in whose own editor is fragile: the test counts every attempt to make it. */
class FragilePlugin : public juce::AudioPluginInstance
{
public:
    explicit FragilePlugin (int& editorsMadeToUse, juce::String format = "VST3",
                            juce::String identifier = "/tmp/Fragile.vst3")
        : editorsMade (editorsMadeToUse), formatName (std::move (format)), fileOrIdentifier (std::move (identifier))
    {
    }

    using juce::AudioPluginInstance::processBlock;

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = d.descriptiveName = "Fragile";
        d.pluginFormatName = formatName;
        d.category = "Fx";
        d.manufacturerName = "Tests";
        d.fileOrIdentifier = fileOrIdentifier;
        d.uniqueId = d.deprecatedUid = 4242;
        d.isInstrument = false;
    }

    const juce::String getName() const override { return "Fragile"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool hasEditor() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override
    {
        ++editorsMade;
        return new FragileEditor (*this);
    }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    int& editorsMade;
    const juce::String formatName, fileOrIdentifier;
};

class ExternalEditorGuardTest : public ::testing::Test
{
protected:
    ExternalEditorGuardTest()
    {
        folder.createDirectory();
        document.setOpensWindowsOnLoad (false);
    }

    ~ExternalEditorGuardTest() override
    {
        document.closeAnyOpenPluginWindows();
        PluginWindow::setEditorGuard (nullptr);
        folder.deleteRecursively();
    }

    /** A run of the program: a fresh guard on the same folder, installed. */
    ExternalEditorGuard& startRun()
    {
        PluginWindow::setEditorGuard (nullptr);
        run.reset();
        run = std::make_unique<ExternalEditorGuard> (folder);
        PluginWindow::setEditorGuard (run.get());
        return *run;
    }

    FilterGraph::Node* addFragile()
    {
        auto node = document.getGraph().addNode (new FragilePlugin (editorsMade));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return node.get();
    }

    bool showsOwnEditor (PluginWindow& window)
    {
        return dynamic_cast<FragileEditor*> (window.getContentComponent()) != nullptr;
    }

    ScopedTestSettings settings;
    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("quarniva-editors-" + juce::String ((int) ::getpid()), {}, false) };
    juce::AudioPluginFormatManager formats;
    FilterGraph document { formats };
    std::unique_ptr<ExternalEditorGuard> run;
    int editorsMade = 0;
    juce::StringArray warnings;
    UserMessages::ScopedHandler recorder { [this] (const juce::String& title, const juce::String& text)
                                           { warnings.add (title + ": " + text); } };
};

TEST_F (ExternalEditorGuardTest, AnEditorOpenWhenTheProgramDiedGivesWayToTheGenericEditor)
{
    {
        startRun();
        auto* node = addFragile();
        auto* window = document.getOrCreateWindowFor (node, PluginWindow::Type::normal);
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (showsOwnEditor (*window));
        EXPECT_EQ (editorsMade, 1);
        EXPECT_TRUE (folder.getChildFile (ExternalEditorGuard::openRecordName).loadFileAsString().contains ("Fragile"));

        // The program dies here, the editor open: nothing strikes it off. (The document
        // forgets its windows without telling the guard, which is gone.)
        PluginWindow::setEditorGuard (nullptr);
        document.closeAnyOpenPluginWindows();
        document.getGraph().clear();
    }

    auto& secondRun = startRun();
    EXPECT_EQ (secondRun.getFailedEditors().size(), 1);

    auto* node = addFragile();
    auto* window = document.getOrCreateWindowFor (node, PluginWindow::Type::normal);
    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (showsOwnEditor (*window));
    EXPECT_EQ (editorsMade, 1); // not even asked for
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].startsWith (PluginWindow::ownEditorAvoidedTitle));
    EXPECT_TRUE (warnings[0].contains ("generic editor"));

    // The record stays for later runs.
    document.closeAnyOpenPluginWindows();
    EXPECT_EQ (startRun().getFailedEditors().size(), 1);
}

TEST_F (ExternalEditorGuardTest, AnEditorClosedNormallyOpensAgainAndInternalBlocksAreNeverStopped)
{
    {
        startRun();
        auto* window = document.getOrCreateWindowFor (addFragile(), PluginWindow::Type::normal);
        ASSERT_NE (window, nullptr);
        window->closeButtonPressed();
        EXPECT_FALSE (folder.getChildFile (ExternalEditorGuard::openRecordName).existsAsFile());
    }

    auto& secondRun = startRun();
    EXPECT_TRUE (secondRun.getFailedEditors().isEmpty());
    auto* window = document.getOrCreateWindowFor (document.getGraph().getNode (0), PluginWindow::Type::normal);
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (showsOwnEditor (*window));
    EXPECT_TRUE (warnings.isEmpty());

    auto block = BlockRegistry::create ("MIDI Ch Filter");
    ASSERT_NE (block, nullptr);
    EXPECT_TRUE (secondRun.getReasonToAvoidOwnEditor (*block).isEmpty());
}

TEST_F (ExternalEditorGuardTest, AnLV2EditorNeedingOpenGLIsNotOpenedWithoutIt)
{
    const juce::String stepSequencer ("http://gareus.org/oss/lv2/stepseq#s8n8");
    const juce::String transpose ("http://gareus.org/oss/lv2/midifilter#miditranspose");
    ASSERT_TRUE (ExternalEditorGuard::lv2EditorNeedsOpenGL (stepSequencer)) << "x42-plugins must be installed";
    EXPECT_FALSE (ExternalEditorGuard::lv2EditorNeedsOpenGL (transpose));
    EXPECT_FALSE (ExternalEditorGuard::lv2EditorNeedsOpenGL ("urn:nothing:installed"));

    // The guard reads only the plug-in's description: a stand-in with the sequencer's
    // identifier (the real plug-in leaks when it is unloaded).
    int made = 0;
    FragilePlugin sequencer (made, "LV2", stepSequencer), transposer (made, "LV2", transpose);

    auto& guard = startRun();
    guard.isOpenGLAvailable = [] { return false; };
    EXPECT_EQ (guard.getReasonToAvoidOwnEditor (sequencer), ExternalEditorGuard::openGLReason);
    EXPECT_TRUE (guard.getReasonToAvoidOwnEditor (transposer).isEmpty());
    guard.isOpenGLAvailable = [] { return true; };
    EXPECT_TRUE (guard.getReasonToAvoidOwnEditor (sequencer).isEmpty());
    EXPECT_EQ (made, 0);
}

} // namespace
} // namespace quarniva::test
