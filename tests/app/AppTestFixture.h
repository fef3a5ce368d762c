#pragma once

// A main window built as the application builds it, on a test settings store and a
// device manager with a fake audio card and loopback MIDI devices.

#include "app/MainHostWindow.h"
#include "app/GraphEditorPanel.h"
#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/KnobLookAndFeel.h"
#include "blocks/framework/VerticalToggleButton.h"
#include "document/UserMessages.h"
#include "support/MessageLoop.h"
#include "support/ScopedTestSettings.h"
#include "support/TestDeviceManager.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarniva::test
{

class AppFixture : public ::testing::Test
{
protected:
    ScopedTestSettings settings;
    juce::ApplicationCommandManager commands;
    std::unique_ptr<MainHostWindow> window;
    TestDeviceManager* devices = nullptr;
    juce::StringArray warnings;
    UserMessages::ScopedHandler messageHandler { [this] (const juce::String& title, const juce::String& text)
                                                 { warnings.add (title + ": " + text); } };

    /** Saves a device set-up that opens these MIDI devices at start-up. */
    void saveOpenMidiDevices (const juce::StringArray& inputs, const juce::StringArray& outputs)
    {
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "Fake");
        setup.setAttribute ("audioOutputDeviceName", "Fake Card");
        setup.setAttribute ("audioInputDeviceName", "Fake Card");

        for (auto& name : inputs)
            setup.createNewChildElement ("MIDIINPUT")->setAttribute ("name", name);

        for (auto& name : outputs)
            setup.createNewChildElement ("MIDIOUTPUT")->setAttribute ("name", name);

        settings.getUserSettings().setValue (SettingsKeys::audioDeviceState, &setup);
    }

    /** Builds the window; the loopback system lists these devices (open or not). */
    void startWindow (const juce::StringArray& inputs = {}, const juce::StringArray& outputs = {})
    {
        FakeAudioIODeviceType::DeviceShape card;
        card.name = "Fake Card";
        auto manager = std::make_unique<TestDeviceManager> (TestDeviceManager::fakeTypes ({ card }));

        for (auto& name : inputs)
            manager->getLoopback().addInput (name);

        for (auto& name : outputs)
            manager->getLoopback().addOutput (name);

        // The test runner is no plug-in host program: plug-ins load inside it unless a test
        // says otherwise (the host processes have tests of their own).
        if (! settings.getUserSettings().containsKey (SettingsKeys::pluginsInOwnProcesses))
            settings.getUserSettings().setValue (SettingsKeys::pluginsInOwnProcesses, false);

        devices = manager.get();
        window = std::make_unique<MainHostWindow> (commands, std::move (manager));
        commands.registerAllCommandsForTarget (window.get());
        window->onQuitApproved = [this] { ++quitsApproved; };
        pump (50);
    }

    void TearDown() override
    {
        window = nullptr;
        pump (20);

        // As the application's shut-down does.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        KnobLookAndFeel::deleteInstance();
        VerticalToggleButton::deleteInstance();
        CustomLookAndFeel::deleteInstance();
    }

    static void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        return test::pumpUntil (condition, timeoutMs);
    }

    GraphDocumentComponent& holder() { return *window->getGraphDocumentComponent(); }
    FilterGraph& graph() { return *holder().getGraph(); }
    GraphEditorPanel& panel() { return *holder().getGraphPanel(); }

    const juce::PluginDescription& internalType (const juce::String& category, int which = 0)
    {
        for (auto* type : window->getInternalTypes())
            if (type->category == category && which-- == 0)
                return *type;

        throw std::runtime_error ("no such type");
    }

    const juce::PluginDescription& internalTypeNamed (const juce::String& name)
    {
        for (auto* type : window->getInternalTypes())
            if (type->name == name)
                return *type;

        throw std::runtime_error ("no such type");
    }

    /** Adds a block of the type directly to the document and waits for it. */
    AudioProcessorGraph::Node* addBlock (const juce::PluginDescription& type, juce::Point<double> position = { 0.5, 0.5 })
    {
        AudioProcessorGraph::Node* added = nullptr;
        bool done = false;
        graph().addPlugin (type, position, 0, [&] (AudioProcessorGraph::Node* node) { added = node; done = true; });
        pumpUntil ([&] { return done; });
        return added;
    }

    juce::StringArray knownNames() const
    {
        juce::StringArray names;

        for (auto& type : window->getKnownPluginList().getTypes())
            names.add (type.name + " [" + type.category + "]");

        return names;
    }

    int quitsApproved = 0;
};

} // namespace quarniva::test
