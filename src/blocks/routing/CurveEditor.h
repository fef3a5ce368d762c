#pragma once

#include "blocks/framework/CustomLookAndFeel.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/ChannelSlider.h"
#include "blocks/routing/MidiEnvelope.h"

namespace quarniva
{

class MidiCurve;

/**
    The curve block's editor: the curve area, the last transformed message, and the
    switches of what the curve acts on. It follows the block by its change messages (the
    block's own for its values and size, lastMessage for the last message), and can be
    resized from 400 to 1600 pixels each way; the size is kept in the current program.

    The controls are bound to indexed parameters, which ParameterBindings does not take:
    they set them through the parameter objects, notifying the host, and are refreshed
    from the block's change messages.

    Threads: message thread.
*/
class CurveEditor : public InternalPluginEditor,
                    public juce::ChangeListener,
                    public juce::Button::Listener,
                    public juce::Slider::Listener
{
public:
    explicit CurveEditor (MidiCurve& curve);
    ~CurveEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    /** Reads the block's values and size into the controls now. */
    void refreshFromBlock();
    /** Reads the last transformed message now. */
    void refreshLastMessage();

    MidiEnvelope& getEnvelope() noexcept { return envelope; }
    juce::Label& getHelpLabel() noexcept { return help; }

    static const char* const helpText;

private:
    void setupLabel (juce::Label& label, float fontHeight, bool bold);

    /** Toggles with their text on one line in the narrow column. */
    struct ToggleLook : public CustomLookAndFeel
    {
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    };

    MidiCurve& curve;
    MidiEnvelope envelope;
    ToggleLook toggleLook;

    juce::Label lastMessageTitle { "lastMessage", "Last Message" };
    juce::Label inLabel { "in", "In: --" };
    juce::Label outLabel { "out", "Out: --" };
    juce::Label inputsLabel { "inputs", "Inputs" };
    juce::Label channelLabel { "channelLabel", "Channel" };
    ChannelSlider channelSlider;
    juce::ToggleButton velocityButton { "Velocity" };
    juce::ToggleButton ccButton { "CC" };
    juce::Slider ccNumberSlider { "ccNumber" };
    juce::ToggleButton channelPressureButton { "Ch. Press." };
    juce::ToggleButton afterTouchButton { "Poly Aft." };
    juce::TextButton resetButton { "Reset" };
    juce::TextButton helpButton { "Help" };
    juce::Label help { "help", {} };

    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizer { this, &constrainer };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};

} // namespace quarniva
