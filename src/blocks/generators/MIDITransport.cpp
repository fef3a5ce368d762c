/*
 * Implements the MIDI Transport block. Editor buttons turn a Command into its single status byte
 * and queue it. processBlock then empties the queue onto output port 1, at sample 0 of the next
 * buffer that has samples. The queue is the only state shared between the message thread and the
 * audio thread.
 */
#include "blocks/generators/MIDITransport.h"
#include "blocks/framework/InternalPluginEditor.h"

namespace quarniva
{

MIDITransport::MIDITransport (const BlockType& type)
    : InternalPlugin (type)
{
}

bool MIDITransport::send (Command command)
{
    // The enum's value is the status byte itself; play, for example, gives FA, sent as a one-byte
    // message.
    const auto byte = (juce::uint8) command;
    return queue.add (&byte, 1);
}

void MIDITransport::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // A buffer without samples has no position to put them at: they wait for the next.
    if (numSamples > 0)
        queue.drainInto (*midi[0], 0);

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDITransport::MIDITransportEditor : public InternalPluginEditor
{
public:
    explicit MIDITransportEditor (MIDITransport& owner)
        : InternalPluginEditor (owner), block (owner)
    {
        // Each button queues only its own command, on the message thread, through the block's
        // send.
        play.onClick = [this] { block.send (Command::play); };
        pause.onClick = [this] { block.send (Command::pause); };
        resume.onClick = [this] { block.send (Command::resume); };
        reset.onClick = [this] { block.send (Command::systemReset); };

        for (auto* button : buttons)
            addAndMakeVisible (button);

        setSize (340, 50);
    }

    void paint (juce::Graphics& g) override
    {
        const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        // The background colour is darkened by 0.4 and fills the whole editor.
        g.fillAll (background.darker (0.4f));
    }

    void resized() override
    {
        // Four 70 px buttons 76 px apart span 298 px, centred in a 300 px strip. At 340 by 50, the
        // first button sits at x 20 and y 13.
        for (int i = 0; i < (int) std::size (buttons); ++i)
            buttons[i]->setBounds ((getWidth() - 300) / 2 + i * 76, (getHeight() - 24) / 2, 70, 24);
    }

private:
    MIDITransport& block;
    juce::TextButton play { "Play" }, pause { "Pause" }, resume { "Continue" }, reset { "Reset" };
    juce::TextButton* buttons[4] { &play, &pause, &resume, &reset };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDITransportEditor)
};

juce::AudioProcessorEditor* MIDITransport::createEditor()
{
    return new MIDITransportEditor (*this);
}

} // namespace quarniva
