// The bus configuration window on processors with and without buses, alone and with the
// block in the main window's graph (every change disconnects the block).

#include "AppTestFixture.h"

#include "app/FilterIOConfigurationWindow.h"
#include "support/TestProcessorBase.h"

namespace quarniva::test
{
namespace
{

/** A processor whose output buses can be added and removed, and whose buses take mono or
    stereo, or can be switched off. */
class BusProcessor : public TestProcessorBase
{
public:
    // With withInput the processor gets a stereo main input and a stereo main output; without it,
    // it gets only the stereo output, and the window then builds no input part and is 200 high
    // instead of 360.
    explicit BusProcessor (bool withInput)
        : TestProcessorBase (withInput ? BusesProperties().withInput ("Main In", juce::AudioChannelSet::stereo())
                                                             .withOutput ("Main Out", juce::AudioChannelSet::stereo())
                                          : BusesProperties().withOutput ("Main Out", juce::AudioChannelSet::stereo()))
    {
    }

    const juce::String getName() const override { return "Bus Tester"; }
    // Counts each prepare, so the graph test can tell that the configured block was prepared again
    // while the other BusProcessor was not.
    void prepareToPlay (double, int) override { ++prepared; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    // A layout passes only when every bus, input and output, is disabled, mono or stereo; any
    // other set on any one bus rejects the whole layout.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        auto ok = [] (const juce::AudioChannelSet& set)
        {
            return set.isDisabled() || set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
        };

        for (auto& set : layouts.inputBuses)
            if (! ok (set))
                return false;

        for (auto& set : layouts.outputBuses)
            if (! ok (set))
                return false;

        return true;
    }

    // Buses can be added only on the output side. The count is checked before the add, so with
    // three buses a fourth is allowed and with four the add is refused. Removing is allowed on the
    // output side; keeping the last bus is up to the window, as the next test shows.
    bool canAddBus (bool isInput) const override { return ! isInput && getBusCount (false) < 4; }
    bool canRemoveBus (bool isInput) const override { return ! isInput; }

    int prepared = 0;
};

TEST (FilterIOConfigurationWindowTest, PartsFollowTheBusesTheProcessorHas)
{
    BusProcessor both (true), outputOnly (false);

    {
        FilterIOConfigurationWindow window (both);
        EXPECT_EQ (window.getWidth(), 400);
        EXPECT_EQ (window.getHeight(), 360);
        ASSERT_NE (window.getInputPart(), nullptr);
        ASSERT_NE (window.getOutputPart(), nullptr);
        // Opening the window suspends the processor; leaving the scope destroys the window, and
        // the check after the block expects that to resume it.
        EXPECT_TRUE (both.isSuspended());

        auto& layouts = window.getOutputPart()->getLayouts();
        // The list holds two entries, and id 2 is the one selected for the stereo Main Out bus.
        EXPECT_EQ (layouts.getNumItems(), 2);
        EXPECT_EQ (layouts.getSelectedId(), 2);
        EXPECT_EQ (window.getOutputPart()->getBusName().getText(), "Main Out");
        EXPECT_TRUE (window.getOutputPart()->getEnabledToggle().getToggleState());
    }

    EXPECT_FALSE (both.isSuspended()) << "closing the window resumes processing";

    FilterIOConfigurationWindow window (outputOnly);
    EXPECT_EQ (window.getInputPart(), nullptr);
    EXPECT_EQ (window.getHeight(), 200);
}

TEST (FilterIOConfigurationWindowTest, AddingRemovingAndChoosingBuses)
{
    BusProcessor processor (false);
    FilterIOConfigurationWindow window (processor);
    auto& part = *window.getOutputPart();

    part.removeColumn();
    EXPECT_EQ (processor.getBusCount (false), 1) << "the last bus stays";

    part.addColumn();
    part.addColumn();
    ASSERT_EQ (processor.getBusCount (false), 3);

    // Column ids start at 1 and bus indices at 0, so column 3 is bus 2, the third of the three
    // output buses.
    part.columnSelected (3);
    EXPECT_EQ (part.getCurrentBus(), 2);

    part.removeColumn();
    EXPECT_EQ (processor.getBusCount (false), 2);
    EXPECT_EQ (part.getCurrentBus(), 1) << "the current bus moves to the new last one";

    // Layout and enable changes reach the bus; the toggle shows the bus's real state.
    part.getLayouts().setSelectedId (1, juce::sendNotificationSync);
    // Id 1 in the layout list sets bus 1 to mono, and the bus's last enabled layout shows it.
    EXPECT_EQ (processor.getBus (false, 1)->getLastEnabledLayout(), juce::AudioChannelSet::mono());

    part.getEnabledToggle().setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.getBus (false, 1)->isEnabled());
    EXPECT_FALSE (part.getEnabledToggle().getToggleState());
}

using FilterIOConfigurationInGraphTest = AppFixture;

TEST_F (FilterIOConfigurationInGraphTest, ChangesDisconnectTheBlockAndResumeTheGraph)
{
    startWindow();
    window->toFront (false);

    auto& processorGraph = graph().getGraph();
    auto* plugin = new BusProcessor (false);
    auto* other = new BusProcessor (false);
    auto node = processorGraph.addNode (plugin);
    processorGraph.addNode (other);
    auto* transformer = addBlock (internalType ("MIDI Transformer"));
    ASSERT_NE (node, nullptr);
    ASSERT_NE (transformer, nullptr);

    constexpr int midiPort = AudioProcessorGraph::midiChannelIndex;
    processorGraph.addConnection ({ { node->nodeID, midiPort }, { transformer->nodeID, midiPort } });
    ASSERT_EQ (processorGraph.getConnections().size(), 1u);

    // Lets pending messages run for 50 ms so the graph has settled before its prepare count and
    // prepared state are taken as the baseline.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto otherPrepares = other->prepared;
    const auto graphWasPrepared = processorGraph.isPrepared();

    {
        // Adding a bus to the connected block removes its one MIDI connection; the scope ends the
        // window before the checks below.
        FilterIOConfigurationWindow configuration (*plugin);
        configuration.getOutputPart()->addColumn();
        EXPECT_EQ (processorGraph.getConnections().size(), 0u);
    }

    EXPECT_FALSE (plugin->isSuspended());
    EXPECT_GT (plugin->prepared, 0);

    // Only the configured block stopped: the graph plays on and nothing else re-prepares.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (processorGraph.isPrepared(), graphWasPrepared);
    EXPECT_EQ (other->prepared, otherPrepares);
}

} // namespace
} // namespace quarniva::test
