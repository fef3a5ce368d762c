#pragma once

#include "app/ConnectorComponent.h"
#include "app/FilterComponent.h"
#include "app/GraphEditorPanel.h"
#include "app/PinComponent.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "document/FilterGraph.h"
#include "document/UserMessages.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace quarniva::test
{

/** The framework loads the X libraries when the first window opens and unloads them at
    shut-down. What those libraries keep for the display would then look leaked to the
    leak checker (it can no longer see the libraries' own data): keep them loaded. */
inline void keepWindowSystemLibrariesLoaded()
{
    static const bool loaded = []
    {
        for (auto* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                            "libXrender.so.1", "libXrandr.so.2" })
            dlopen (name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);

        return true;
    }();

    juce::ignoreUnused (loaded);
}

/** Presses, drags and releases the mouse on a component that sits on the desktop, through
    its window peer: the framework then finds the component under the mouse, tracks the
    drag and delivers the events exactly as it does for a real mouse. Positions are in the
    top-level component's coordinates. */
class SyntheticMouse
{
public:
    explicit SyntheticMouse (juce::Component& topLevel) : top (topLevel) {}

    void move (juce::Point<float> position) { send (position, {}); }

    void press (juce::Point<float> position,
                juce::ModifierKeys buttons = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        // Every press is far from the last one in time, so no two make a double click.
        clock += 2000;
        held = buttons;
        send (position, buttons);
    }

    void dragTo (juce::Point<float> position, int steps = 8)
    {
        const auto start = last;

        for (int i = 1; i <= steps; ++i)
            send (start + (position - start) * ((float) i / (float) steps), held);
    }

    void release (juce::Point<float> position)
    {
        send (position, held);
        held = {};
        send (position, {});
    }

    void click (juce::Point<float> position,
                juce::ModifierKeys buttons = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
    {
        press (position, buttons);
        release (position);
    }

    void doubleClick (juce::Point<float> position)
    {
        press (position);
        release (position);
        clock += 50;
        held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        send (position, held);
        release (position);
    }

    /** Press at one point, drag in steps to another, release there. */
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        move (from);
        press (from);
        dragTo (to);
        release (to);
    }

private:
    void send (juce::Point<float> position, juce::ModifierKeys buttons)
    {
        auto* peer = top.getPeer();
        jassert (peer != nullptr);
        clock += 10;
        last = position;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                clock);
    }

    juce::Component& top;
    juce::ModifierKeys held;
    juce::Point<float> last;
    static inline juce::int64 clock = juce::Time::currentTimeMillis();
};

/** A document with the internal block format, an editor panel of 1200 by 800 pixels on it,
    settings in a temporary folder, and the document's warnings recorded instead of shown. */
class EditorFixture : public ::testing::Test
{
protected:
    using NodeID = AudioProcessorGraph::NodeID;
    using Connection = AudioProcessorGraph::Connection;

    EditorFixture()
    {
        formats.addFormat (new InternalPluginFormat());
        document = std::make_unique<FilterGraph> (formats);
        document->setOpensWindowsOnLoad (false);
        panel = std::make_unique<GraphEditorPanel> (*document);
        panel->setSize (1200, 800);
    }

    ~EditorFixture() override
    {
        if (panel->isOnDesktop())
            panel->removeFromDesktop();

        panel.reset();
        document.reset();
    }

    /** Lets the change messages of the graph and the document arrive. */
    static void pump (int milliseconds = 30)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    AudioProcessorGraph& graph() { return document->getGraph(); }
    juce::UndoManager& undo() { return panel->getUndoManager(); }

    static juce::PluginDescription describe (const juce::String& blockName)
    {
        auto* type = BlockRegistry::find (blockName);
        jassert (type != nullptr);
        return type->getDescription();
    }

    /** Places a block through the document (not undoable) with its centre at the given
        fractions of the panel, and waits until the panel shows it. */
    NodeID place (const juce::String& blockName, juce::Point<double> position)
    {
        bool done = false;
        NodeID id = 0;
        document->addPlugin (describe (blockName), position, 0,
                             [&] (FilterGraph::Node* node) { done = true; id = node != nullptr ? node->nodeID : 0; });

        for (int i = 0; i < 100 && ! done; ++i)
            pump (10);

        pump();
        EXPECT_NE (id, 0u) << blockName;
        return id;
    }

    /** Adds a processor that is no catalogue type (a test block) directly to the graph. */
    NodeID placeProcessor (juce::AudioProcessor* processor, juce::Point<double> position)
    {
        auto node = graph().addNode (processor);
        EXPECT_NE (node, nullptr);
        node->properties.set (GraphEditorPanel::xProp, position.x);
        node->properties.set (GraphEditorPanel::yProp, position.y);
        pump();
        panel->updateComponents (-1);
        return node->nodeID;
    }

    void connect (NodeID source, int sourcePort, NodeID dest, int destPort)
    {
        graph().addConnection (wire (source, sourcePort, dest, destPort));
        pump();
    }

    static Connection wire (NodeID source, int sourcePort, NodeID dest, int destPort, int tension = 0)
    {
        const auto colour = juce::Colours::darkcyan;
        return Connection ({ source, AudioProcessorGraph::midiChannelIndex + sourcePort },
                           { dest, AudioProcessorGraph::midiChannelIndex + destPort }, tension, &colour);
    }

    GraphEditorPanel::FilterComponent& block (NodeID id)
    {
        auto* component = panel->getComponentForNode (id);
        jassert (component != nullptr);
        return *component;
    }

    /** Panel coordinates of a pin's centre. */
    juce::Point<float> pinCentre (NodeID id, int port, bool isInput)
    {
        return block (id).getPinPos (AudioProcessorGraph::midiChannelIndex + port, isInput);
    }

    /** Where the mouse goes to pick a pin: a little below its centre, as a user grabs it. */
    juce::Point<float> grabPoint (NodeID id, int port, bool isInput)
    {
        return pinCentre (id, port, isInput) + juce::Point<float> (0.0f, 10.0f);
    }

    /** Where a dragged wire end is released to land on a pin (the panel looks for the pin
        a little above the mouse). */
    juce::Point<float> dropPoint (NodeID id, int port, bool isInput)
    {
        return pinCentre (id, port, isInput) + juce::Point<float> (0.0f, GraphEditorPanel::pinSearchOffset);
    }

    /** Puts the panel on the desktop so that mouse events can be delivered to it. */
    void showOnDesktop()
    {
        keepWindowSystemLibrariesLoaded();
        panel->setTopLeftPosition (0, 0);
        panel->addToDesktop (0);
        panel->setVisible (true);
        pump (50);
    }

    juce::String documentXml() { return document->createXml()->toString(); }

    ScopedTestSettings settings;
    juce::AudioPluginFormatManager formats;
    std::vector<juce::String> warnings;
    UserMessages::ScopedHandler warningRecorder { [this] (const juce::String& title, const juce::String& text)
                                                  { warnings.push_back (title + ": " + text); } };
    std::unique_ptr<FilterGraph> document;
    std::unique_ptr<GraphEditorPanel> panel;
};

} // namespace quarniva::test
