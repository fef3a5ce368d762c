// Controls bound to parameters: they set them, follow them without waiting for the poll,
// and outlive nothing. The layout check that every block editor passes, shown to catch
// each fault it looks for.
#include "blocks/framework/InternalPlugin.h"
#include "blocks/framework/ParameterBindings.h"
#include "support/LayoutCheck.h"

#include <gtest/gtest.h>

using namespace quarniva;
using namespace quarniva::test;

namespace
{
    /** Counts change gestures, as a host would. */
    struct GestureCounter : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        // Starting gestures count in begun and ending gestures in ended.
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
        int changes = 0, begun = 0, ended = 0;
    };

    /** Parameters belong to a block, as they do under an editor. */
    struct ParameterHolder : public InternalPlugin
    {
        // No MIDI ports and no labels; the using-declaration makes the protected addBlockParameter
        // callable here.
        ParameterHolder() : InternalPlugin ("Holder", 0, 0, {}, {}, {}, {}) {}
        using InternalPlugin::addBlockParameter;
    };
}

TEST (ParameterBindings, ASliderShowsItsParameterInTheParametersUnitsAndSetsIt)
{
    ParameterHolder holder;
    auto& target = *holder.addBlockParameter<juce::AudioParameterInt> ("target", "Target", 1, 16, 5);
    juce::Slider slider;
    slider.setRange (1.0, 16.0, 1.0);

    ParameterBindings bindings;
    bindings.bind (slider, target);
    // Binding shows the parameter's current value at once.
    EXPECT_EQ (slider.getValue(), 5.0);

    // A restore or the audio thread moves the parameter: one refresh shows it.
    target = 12;
    // Setting the parameter directly leaves the slider alone until refresh copies the value over.
    EXPECT_EQ (slider.getValue(), 5.0);
    bindings.refresh();
    EXPECT_EQ (slider.getValue(), 12.0);

    GestureCounter host;
    target.addListener (&host);
    slider.setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (target.get(), 3);
    // A slider change sets the parameter and reaches its listeners once.
    EXPECT_EQ (host.changes, 1);

    slider.setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (host.changes, 1) << "an unchanged value is not sent again";
    target.removeListener (&host);
}

TEST (ParameterBindings, AButtonClickSetsItsParameterInOneGestureAndShowsItsState)
{
    ParameterHolder holder;
    auto& active = *holder.addBlockParameter<juce::AudioParameterBool> ("active", "Active", false);
    juce::ToggleButton button;
    juce::Slider dependent;
    std::vector<bool> shown;

    ParameterBindings bindings;
    // The callback receives the state each time the shown state changes, starting once at bind;
    // here it enables a dependent control.
    bindings.bind (button, active, [&] (bool on) { shown.push_back (on); dependent.setEnabled (on); });
    EXPECT_EQ (shown, std::vector<bool> { false }) << "the state is shown once when bound";
    EXPECT_FALSE (dependent.isEnabled());

    GestureCounter host;
    active.addListener (&host);
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);   // clicks arrive asynchronously
    EXPECT_TRUE (active.get());
    EXPECT_EQ (host.begun, 1);
    // One click gives one begin and one end gesture around the change.
    EXPECT_EQ (host.ended, 1);
    EXPECT_TRUE (dependent.isEnabled());

    active = false;
    bindings.refresh();
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (dependent.isEnabled());
    // false when bound, true after the click, and false after the refresh.
    EXPECT_EQ (shown, (std::vector<bool> { false, true, false }));

    bindings.refresh();
    EXPECT_EQ (shown.size(), 3u) << "an unchanged state is not shown again";
    active.removeListener (&host);
}

TEST (ParameterBindings, AListsItemsStandForTheParametersValuesFromTheStartOfItsRange)
{
    ParameterHolder holder;
    // The int range is 8 to 14 with a default of 11; items are added in order from 8, so item i
    // has ID 8 + i and stands for that value.
    auto& type = *holder.addBlockParameter<juce::AudioParameterInt> ("type", "Type", 8, 14, 11);
    auto& choice = *holder.addBlockParameter<juce::AudioParameterChoice> ("choice", "Choice", juce::StringArray { "a", "b", "c" }, 1);
    juce::ComboBox typeBox, choiceBox;

    for (int id = 8; id <= 14; ++id)
        typeBox.addItem (juce::String (id), id);
    // The choice items take IDs from 1, while the parameter's index counts from 0.
    choiceBox.addItemList ({ "a", "b", "c" }, 1);

    ParameterBindings bindings;
    bindings.bind (typeBox, type);
    bindings.bind (choiceBox, choice);
    // The int box shows the value through the item ID, and the choice box shows the index through
    // the item position.
    EXPECT_EQ (typeBox.getSelectedId(), 11);
    EXPECT_EQ (choiceBox.getSelectedItemIndex(), 1);

    type = 14;
    choice = 2;
    bindings.refresh();
    EXPECT_EQ (typeBox.getSelectedId(), 14);
    EXPECT_EQ (choiceBox.getSelectedItemIndex(), 2);

    GestureCounter host;
    type.addListener (&host);
    typeBox.setSelectedId (9, juce::sendNotificationSync);
    choiceBox.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (type.get(), 9);
    EXPECT_EQ (choice.getIndex(), 0);
    EXPECT_EQ (host.begun, 1);
    // Only type carries the counter, and one selection change gives one gesture.
    EXPECT_EQ (host.ended, 1);

    // ID 0 clears the selection, so no item stands for a value.
    typeBox.setSelectedId (0, juce::sendNotificationSync);
    EXPECT_EQ (type.get(), 9) << "an empty selection leaves the parameter alone";
    type.removeListener (&host);
}

TEST (ParameterBindings, PollOnlyWhenBoundAndSurviveControlsDeletedFirst)
{
    ParameterHolder holder;
    auto& channel = *holder.addBlockParameter<juce::AudioParameterInt> ("channel", "Channel", 1, 16, 1);
    // The constructor argument is the interval that getPollInterval reports.
    ParameterBindings bindings (33);
    EXPECT_EQ (bindings.getPollInterval(), 33);

    {
        juce::Slider slider;
        slider.setRange (1.0, 16.0, 1.0);
        bindings.bind (slider, channel);
    }

    channel = 7;
    bindings.refresh();   // the slider is gone: nothing to show, nothing to crash on
    // size still counts the binding after its slider is gone, so size counts bindings, not live
    // controls.
    EXPECT_EQ (bindings.size(), 1);
}

//==============================================================================
namespace
{
    // what names the case, build fills the window, and holds is the result layoutHolds should
    // give.
    struct LayoutCase
    {
        const char* what;
        std::function<void (juce::Component& window, juce::OwnedArray<juce::Component>& children)> build;
        bool holds;
    };

    // Creates a C, hands ownership to owned, sets its bounds, shows it in parent, and returns it
    // for further setup.
    template <typename C>
    C& addChild (juce::Component& parent, juce::OwnedArray<juce::Component>& owned, juce::Rectangle<int> bounds)
    {
        auto* c = new C();
        owned.add (c);
        c->setBounds (bounds);
        parent.addAndMakeVisible (c);
        return *c;
    }
}

TEST (LayoutCheck, FindsControlsOutsideOverlappingAndLabelsCutOff)
{
    using Children = juce::OwnedArray<juce::Component>;

    const std::vector<LayoutCase> cases {
        { "two sliders side by side, a label with room", [] (juce::Component& w, Children& c)
          {
              // In the 300 x 100 window the sliders span x 100 to 250, and the label is 200 px
              // wide for "Channel".
              addChild<juce::Slider> (w, c, { 100, 10, 150, 20 });
              addChild<juce::Slider> (w, c, { 100, 40, 150, 20 });
              addChild<juce::Label> (w, c, { 10, 70, 200, 20 }).setText ("Channel", juce::dontSendNotification);
          }, true },
        { "a slider past the right edge", [] (juce::Component& w, Children& c)
          {
              // 200 + 150 = 350 goes past the window's width of 300.
              addChild<juce::Slider> (w, c, { 200, 10, 150, 20 });
          }, false },
        { "two buttons overlapping", [] (juce::Component& w, Children& c)
          {
              addChild<juce::ToggleButton> (w, c, { 10, 10, 40, 20 });
              // The first button spans x 10 to 50 and the second starts at 45, so they overlap by
              // 5 px.
              addChild<juce::ToggleButton> (w, c, { 45, 10, 40, 20 });
          }, false },
        { "a hidden control may overlap", [] (juce::Component& w, Children& c)
          {
              addChild<juce::ToggleButton> (w, c, { 10, 10, 40, 20 });
              // The second button overlaps as before, but it is hidden.
              addChild<juce::ToggleButton> (w, c, { 45, 10, 40, 20 }).setVisible (false);
          }, true },
        { "a label too narrow for its text", [] (juce::Component& w, Children& c)
          {
              // 40 px is too narrow for this text.
              addChild<juce::Label> (w, c, { 10, 10, 40, 20 }).setText ("Velocity remapping range", juce::dontSendNotification);
          }, false },
        { "a label attached left of a slider that leaves it no room", [] (juce::Component& w, Children& c)
          {
              auto& slider = addChild<juce::Slider> (w, c, { 30, 10, 200, 20 });
              // The label's bounds are left empty; attaching it on the left of the slider places
              // it before x 30, where only 30 px remain.
              auto& label = addChild<juce::Label> (w, c, {});
              label.setText ("Channel range", juce::dontSendNotification);
              label.attachToComponent (&slider, true);
          }, false },
        { "a control outside a panel inside the window", [] (juce::Component& w, Children& c)
          {
              auto& panel = addChild<juce::Component> (w, c, { 0, 0, 150, 100 });
              // The slider's bounds are in the panel's coordinates: it reaches x 200, past the
              // panel's width of 150, though still inside the window.
              addChild<juce::Slider> (panel, c, { 100, 10, 100, 20 });
          }, false },
    };

    for (auto& test : cases)
    {
        juce::Component window;
        window.setSize (300, 100);
        Children children;
        test.build (window, children);

        // The result converts to bool, and message() explains the outcome in the failure output.
        EXPECT_EQ ((bool) layoutHolds (window), test.holds) << test.what << ": " << layoutHolds (window).message();

        // Labels are detached and the window emptied while every child still exists; children was
        // declared after window, so it is destroyed first at the end of each pass.
        for (auto* child : children)
            if (auto* label = dynamic_cast<juce::Label*> (child))
                label->attachToComponent (nullptr, false);
        window.removeAllChildren();
    }
}
