/*
 * Implements the keyboard block and its editor. Keys pressed in the on-screen MidiKeyboardState
 * reach handleNoteOn and handleNoteOff, which queue messages that processBlock emits on
 * generatedOutput at the start of a buffer. Note messages arriving at the input go to thruOutput.
 * The notes they hold down are tracked as one 16-bit channel mask per note, with a version
 * counter. The editor's timer polls that counter and repaints, so held input notes light their
 * keys. Key width and lowest key are saved only when they differ from the defaults.
 */
#include "blocks/generators/MIDIKeyboard.h"
#include "blocks/framework/InternalPluginEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace quarniva
{

MIDIKeyboard::MIDIKeyboard (const BlockType& type)
    : InternalPlugin (type)
{
    // Registered for the block's whole life, so on-screen key changes reach handleNoteOn and
    // handleNoteOff whether or not an editor is open.
    onScreenState.addListener (this);
}

MIDIKeyboard::~MIDIKeyboard()
{
    onScreenState.removeListener (this);
}

//==============================================================================
void MIDIKeyboard::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (getDefaultStateTag());
    writeParameterAttributes (xml);

    // Default values are left out of the XML. setStateInformation falls back to the same defaults,
    // so an absent attribute restores them.
    if (! juce::approximatelyEqual (keyWidth, defaultKeyWidth))
        xml.setAttribute ("keyWidth", (double) keyWidth);

    if (lowestKey != defaultLowestKey)
        xml.setAttribute ("lowestKey", lowestKey);

    copyXmlToBinary (xml, destData);
}

void MIDIKeyboard::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    // A state that does not parse, or that has another tag, is ignored and the current settings
    // stay.
    if (xml == nullptr || ! hasDefaultStateTag (*xml))
        return;

    readParameterAttributes (*xml);
    setKeyWidth ((float) xml->getDoubleAttribute ("keyWidth", defaultKeyWidth));
    setLowestKey (xml->getIntAttribute ("lowestKey", defaultLowestKey));
}

void MIDIKeyboard::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int noteNumber, float velocity)
{
    // Not written to any buffer here: the next processBlock that has samples emits the queued
    // message at sample 0.
    queue.add (juce::MidiMessage::noteOn (midiChannel, noteNumber, velocity));
}

void MIDIKeyboard::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int noteNumber, float velocity)
{
    queue.add (juce::MidiMessage::noteOff (midiChannel, noteNumber, velocity));
}

//==============================================================================
bool MIDIKeyboard::isInputNoteOn (int midiChannel, int noteNumber) const noexcept
{
    // channel runs from 1 to 16 and selects bit channel - 1. Channel 3 with note 60 tests mask 4
    // of inputNotes[60]; anything out of range is false.
    return juce::isPositiveAndBelow (noteNumber, 128) && juce::isPositiveAndBelow (midiChannel - 1, 16)
        && (inputNotes[(size_t) noteNumber].load (std::memory_order_relaxed) & (1u << (midiChannel - 1))) != 0;
}

bool MIDIKeyboard::isInputNoteOnAnyChannel (int noteNumber) const noexcept
{
    // Any set bit means at least one channel holds the note.
    return juce::isPositiveAndBelow (noteNumber, 128)
        && inputNotes[(size_t) noteNumber].load (std::memory_order_relaxed) != 0;
}

void MIDIKeyboard::switchInputNote (int channelIndex, int noteNumber, bool on) noexcept
{
    auto& bits = inputNotes[(size_t) noteNumber];
    const auto mask = (juce::uint16) (1u << channelIndex);
    // channelIndex runs from 0 to 15. For channel index 0 and note 60, turning on sets bit 0 of
    // inputNotes[60] and turning off clears it; the bits of other channels stay as they were.
    const auto old = bits.load (std::memory_order_relaxed);
    bits.store ((juce::uint16) (on ? (old | mask) : (old & ~mask)), std::memory_order_relaxed);
    // The version rises on every switch, even one that leaves the bits unchanged. Readers only
    // compare it for change.
    inputNotesVersion.fetch_add (1, std::memory_order_release);
}

void MIDIKeyboard::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    // With no samples the queue is not drained in this buffer.
    if (numSamples > 0)
        queue.drainInto (*midi[generatedOutput], 0);

    auto& thru = *midi[thruOutput];

    for (const auto meta : *inBuffers.getUnchecked (0))
    {
        // Only three-byte messages are considered, so two-byte messages such as program changes
        // never reach thru.
        if (meta.numBytes < 3)
            continue;

        const auto status = meta.data[0];
        const auto type = status & 0xf0;
        const auto channelIndex = status & 0x0f;
        // Masking to 7 bits keeps data1 within 0 to 127, the range of inputNotes.
        const auto data1 = meta.data[1] & 0x7f;
        const auto data2 = meta.data[2] & 0x7f;
        const auto noteOff = (juce::uint8) (0x80 | channelIndex);

        // A note-on with velocity above 0 is recorded and passed through unchanged.
        if (type == 0x90 && data2 > 0)
        {
            switchInputNote (channelIndex, data1, true);
            thru.addEvent (meta.data, 3, meta.samplePosition);
        }
        else if (type == 0x80 || type == 0x90)
        {
            // A note-off, or a note-on with velocity 0, passes only while that note is held on
            // that channel, so a repeated release is dropped. It goes out as a 0x80 note-off with
            // the same velocity: 0x92 60 0 becomes 0x82 60 0.
            if (isInputNoteOn (channelIndex + 1, data1))
            {
                switchInputNote (channelIndex, data1, false);
                const juce::uint8 bytes[] { noteOff, (juce::uint8) data1, (juce::uint8) data2 };
                thru.addEvent (bytes, 3, meta.samplePosition);
            }
        }
        else if (type == 0xb0 && data1 == 123)
        {
            // Controller 123 itself is not passed on; instead, each note held on its channel gets
            // a note-off with velocity 0. Other three-byte messages, such as other controllers or
            // pitch bend, never reach thru.
            for (int note = 0; note < 128; ++note)
            {
                if (isInputNoteOn (channelIndex + 1, note))
                {
                    switchInputNote (channelIndex, note, false);
                    const juce::uint8 bytes[] { noteOff, (juce::uint8) note, 0 };
                    thru.addEvent (bytes, 3, meta.samplePosition);
                }
            }
        }
    }

    endProcessing (midi, numSamples);
}

//==============================================================================
namespace
{
    /** The on-screen keyboard, which also lights the keys the block's input holds down. */
    class KeyboardWithInputNotes : public juce::MidiKeyboardComponent
    {
    public:
        explicit KeyboardWithInputNotes (MIDIKeyboard& owner)
            : juce::MidiKeyboardComponent (owner.getOnScreenState(), horizontalKeyboard),
              block (owner)
        {
        }

        void drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                            bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour) override
        {
            // A key draws as down when the on-screen state holds it or when any input channel
            // does.
            juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown || block.isInputNoteOnAnyChannel (note),
                                                        isOver, lineColour, textColour);
        }

        void drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area,
                            bool isDown, bool isOver, juce::Colour fillColour) override
        {
            juce::MidiKeyboardComponent::drawBlackNote (note, g, area, isDown || block.isInputNoteOnAnyChannel (note),
                                                        isOver, fillColour);
        }

        /** Redraws when the input's notes changed since the last call. */
        void followInputNotes()
        {
            const auto version = block.getInputNotesVersion();

            // shownVersion starts at 0, so notes that changed before the editor opened make the
            // first poll repaint.
            if (version != shownVersion)
            {
                shownVersion = version;
                repaint();
            }
        }

    private:
        MIDIKeyboard& block;
        juce::uint32 shownVersion = 0;
    };
}

class MIDIKeyboard::MIDIKeyboardEditor : public InternalPluginEditor,
                                         private juce::Slider::Listener,
                                         private juce::Timer
{
public:
    explicit MIDIKeyboardEditor (MIDIKeyboard& owner)
        : InternalPluginEditor (owner), block (owner), keyboard (owner)
    {
        const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);

        for (auto* label : { &keyWidthLabel, &scrollLabel })
        {
            label->setJustificationType (juce::Justification::centredRight);
            addAndMakeVisible (label);
        }

        keyWidthSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        keyWidthSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        keyWidthSlider.setRange (10.0, 100.0);
        keyWidthSlider.addListener (this);
        addAndMakeVisible (keyWidthSlider);

        scrollSlider.setSliderStyle (juce::Slider::LinearHorizontal);
        scrollSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        scrollSlider.setRange (0.0, 127.0);
        // The starting scroll position; replaced below when the block holds a lowest key other
        // than the default.
        scrollSlider.setValue (3.0, juce::dontSendNotification);
        scrollSlider.addListener (this);
        addAndMakeVisible (scrollSlider);

        keyboard.setKeyWidth (block.getKeyWidth());
        // The keyboard takes the block's stored width and lowest key. The sliders move only when
        // these differ from the defaults, and without notification, so no listener call writes
        // back into the block.
        keyboard.setLowestVisibleKey (block.getLowestKey());
        if (! juce::approximatelyEqual (block.getKeyWidth(), defaultKeyWidth))
            keyWidthSlider.setValue (block.getKeyWidth(), juce::dontSendNotification);
        if (block.getLowestKey() != defaultLowestKey)
            scrollSlider.setValue (block.getLowestKey(), juce::dontSendNotification);
        keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, background.brighter (0.4f));
        keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, background.darker (0.4f));
        keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, juce::Colours::lightpink.withAlpha ((juce::uint8) 0x33));
        keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::Colours::darkmagenta.withAlpha ((juce::uint8) 0x4c));
        addAndMakeVisible (keyboard);

        setResizable (true, true);
        setResizeLimits (300, 100, 800, 400);
        setSize (600, 160);
        // At 25 Hz, input notes are checked every 40 ms.
        startTimerHz (25);
    }

    ~MIDIKeyboardEditor() override
    {
        stopTimer();

        // A key still held with the mouse or the computer keyboard would never be
        // released once the keyboard is gone.
        block.getOnScreenState().allNotesOff (0);
    }

    void paint (juce::Graphics& g) override
    {
        const auto background = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        g.fillAll (background.darker (0.4f));
    }

    void resized() override
    {
        const auto w = getWidth(), h = getHeight();
        const auto b = juce::jmax (0, w - 10), d = juce::jmax (0, h - 10);
        const auto labelWidth = juce::jmin (b, 60);
        const auto rowHeight = juce::jmin (d, 40);
        // At 600 by 160: b = 590, d = 150, labels are 60 wide, rows 40 high and half = 240. The
        // width slider is 240 wide; the scroll label starts at x 305 and the scroll slider at x
        // 365, 230 wide. The keyboard fills 590 by 110 from y 45.
        const auto half = (w - 120) / 2;

        keyWidthLabel.setBounds (5, 5, labelWidth, rowHeight);
        const auto s1 = juce::jmin (half, b - labelWidth);
        keyWidthSlider.setBounds (labelWidth + 5, 5, s1, rowHeight);
        const auto f = b - labelWidth - s1;
        const auto g = juce::jmin (f, 60);
        scrollLabel.setBounds (labelWidth + s1 + 5, 5, g, rowHeight);
        scrollSlider.setBounds (labelWidth + s1 + 5 + g, 5, juce::jmin (half, f - g), rowHeight);
        keyboard.setBounds (5, rowHeight + 5, b, d - rowHeight);
    }

private:
    void timerCallback() override { keyboard.followInputNotes(); }

    void sliderValueChanged (juce::Slider* slider) override
    {
        if (slider == &keyWidthSlider)
        {
            const auto width = (float) keyWidthSlider.getValue();
            // The keyboard is reset only when the width differs, but the block stores the width
            // either way.
            if (! juce::approximatelyEqual (keyboard.getKeyWidth(), width))
                keyboard.setKeyWidth (width);

            block.setKeyWidth (width);
        }
        else
        {
            keyboard.setLowestVisibleKey ((int) scrollSlider.getValue());
            // The block stores the key the keyboard accepted rather than the slider's raw value.
            block.setLowestKey (keyboard.getLowestVisibleKey());
        }
    }

    MIDIKeyboard& block;
    juce::Label keyWidthLabel { "keyWidthLabel", "Key width:" };
    juce::Label scrollLabel { "scrollLabel", "Scroll:" };
    juce::Slider keyWidthSlider, scrollSlider;
    KeyboardWithInputNotes keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIKeyboardEditor)
};

juce::AudioProcessorEditor* MIDIKeyboard::createEditor()
{
    // As with any AudioProcessor::createEditor, the caller owns the returned editor.
    return new MIDIKeyboardEditor (*this);
}

} // namespace quarniva
