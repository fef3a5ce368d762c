/*
 * One port pin of a block on the canvas. The tooltip is built once at construction from the
 * processor's bus layout. paint draws a triangle plus a label rotated to read upwards, in the lit
 * colour while pin.active is set. Pressing the pin starts a wire through the panel, which also
 * receives the drag and the release. Entering or leaving the pin repaints the enclosing
 * FilterComponent.
 */
#include "app/PinComponent.h"

#include "app/FilterComponent.h"

namespace quarniva
{

GraphEditorPanel::PinComponent::PinComponent (GraphEditorPanel& p, NodeAndChannel pinToShow, bool input, int busIndex)
    : panel (p), graph (p.getGraph()), pin (std::move (pinToShow)), isInput (input), busIdx (busIndex)
{
    juce::AudioProcessor* processor = nullptr;

    // The node may be gone, leaving processor null and the tooltip generic.
    if (auto* node = graph.getGraph().getNodeForId (pin.nodeID))
        processor = node->getProcessor();

    setTooltip (makeTooltip (pin, isInput, processor));
    setSize (20, 60);
}

juce::String GraphEditorPanel::PinComponent::makeTooltip (const NodeAndChannel& pin, bool isInput,
                                                         juce::AudioProcessor* processor)
{
    if (pin.isMIDI())
    {
        // MIDI numbering counts from midiChannelIndex, so a pin at exactly midiChannelIndex shows
        // "1".
        auto text = juce::String (isInput ? "MIDI Input: " : "MIDI Output: ")
                  + juce::String (pin.channelIndex - AudioProcessorGraph::midiChannelIndex + 1);

        if (pin.label.isNotEmpty())
            text << " | " << pin.label;

        return text;
    }

    if (processor != nullptr)
    {
        int busIndex = 0;
        // This splits the absolute channel into a bus and an offset within it; with two stereo
        // buses, channel 3 gives bus 1, offset 1.
        const auto offset = processor->getOffsetInBusBufferForAbsoluteChannelIndex (isInput, pin.channelIndex, busIndex);

        // A missing bus or a negative offset falls through to the numbered text below.
        if (auto* bus = processor->getBus (isInput, busIndex); bus != nullptr && offset >= 0)
            return bus->getName() + ": "
                 + juce::AudioChannelSet::getAbbreviatedChannelTypeName (bus->getCurrentLayout().getTypeOfChannel (offset));
    }

    return juce::String (isInput ? "Main Input: " : "Main Output: ") + juce::String (pin.channelIndex + 1);
}

bool GraphEditorPanel::PinComponent::setLit (bool shouldBeLit)
{
    // An unchanged state skips the repaint, and the false result tells the caller nothing moved.
    if (pin.active == shouldBeLit)
        return false;

    pin.active = shouldBeLit;
    repaint();
    return true;
}

juce::Colour GraphEditorPanel::PinComponent::getCurrentColour() const
{
    if (pin.active)
        return getLitColour();

    return isInput ? getInputColour() : getOutputColour();
}

juce::String GraphEditorPanel::PinComponent::getDisplayText() const
{
    if (pin.shortLabel.isNotEmpty())
        return pin.shortLabel;

    return isInput ? "In" : "Out";
}

void GraphEditorPanel::PinComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    juce::Path triangle;

    // The triangle lies between y 40 and 50: its apex is at the top for an input and at the bottom
    // for an output.
    if (isInput)
        triangle.addTriangle (0.25f * w, 50.0f, 0.5f * w, 40.0f, 0.75f * w, 50.0f);
    else
        triangle.addTriangle (0.25f * w, 40.0f, 0.75f * w, 40.0f, 0.5f * w, 50.0f);

    g.setColour (getCurrentColour());
    g.fillPath (triangle);

    // The label reads upwards from just above the triangle to the pin's top edge; a long
    // one is narrowed a little, then shortened with an ellipsis rather than cut off mid-letter.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, w * 0.5f, h * 0.5f));
    g.setColour (juce::Colours::black);
    g.setFont (font);
    // After the rotation, for the 20 × 60 size set in the constructor, the text box is 38 long and
    // 20 high; 0.75 is the least horizontal squeeze allowed before the ellipsis.
    g.drawFittedText (getDisplayText(), juce::Rectangle<float> (2.0f, w, h - w - 2.0f, w).toNearestInt(),
                      juce::Justification::centredLeft, 1, 0.75f);
}

void GraphEditorPanel::PinComponent::mouseEnter (const juce::MouseEvent&)
{
    if (auto* block = findParentComponentOfClass<FilterComponent>())
        block->repaint();
}

void GraphEditorPanel::PinComponent::mouseExit (const juce::MouseEvent&)
{
    if (auto* block = findParentComponentOfClass<FilterComponent>())
        block->repaint();
}

void GraphEditorPanel::PinComponent::mouseDown (const juce::MouseEvent& e)
{
    // The other end is free (node 0) until the wire is dropped on a pin.
    const NodeAndChannel freeEnd;
    // An input pin is the wire's destination and an output pin its source, with the free end on
    // the other side.
    const auto candidate = isInput ? Connection (freeEnd, pin) : Connection (pin, freeEnd);

    // A port carries at most one wire; an existing one is re-routed by dragging the wire.
    if (panel.isAnyAlreadyConnected (candidate))
    {
        // The refusal is placed in the panel's coordinates, where the press happened.
        panel.showWireRefusal (e.getEventRelativeTo (&panel).position, pinTakenMessage);
        return;
    }

    // Repainting the block before the drag starts lets it redraw for the pressed pin.
    if (auto* block = findParentComponentOfClass<FilterComponent>())
        block->repaint();

    panel.beginConnectorDrag (candidate.source, candidate.destination, e);
}

void GraphEditorPanel::PinComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Drag and release events keep coming to the pin that was pressed, so both are forwarded for
    // the panel to route the wire.
    panel.dragConnector (e);
}

void GraphEditorPanel::PinComponent::mouseUp (const juce::MouseEvent& e)
{
    panel.endDraggingConnector (e);
}

} // namespace quarniva
