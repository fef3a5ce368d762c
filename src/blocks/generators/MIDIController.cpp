/*
 * Runs the Controller block's audio path and its saved state. Each buffer copies every incoming
 * message into the store the editor reads, passes the input unchanged to port 2, and drains
 * messages queued by the editor into port 1 at position 0. The state round-trips the current
 * layout through one XML element whose tag is built from the block's name.
 */
#include "blocks/generators/MIDIController.h"

#include "blocks/generators/MIDIControllerEditor.h"

namespace quarniva
{

MIDIController::MIDIController (const BlockType& type) : InternalPlugin (type)
{
}

void MIDIController::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    const auto& in = *inBuffers.getUnchecked (0);

    for (const auto meta : in)
        input.add (meta.data, meta.numBytes);

    midi[1]->addEvents (in, 0, numSamples, 0);

    // A buffer with no samples leaves the queue untouched, so queued messages wait for the next
    // buffer that has room to place them.
    if (numSamples > 0)
        outgoing.drainInto (*midi[0], 0);

    endProcessing (midi, numSamples);
}

juce::String MIDIController::getStateTag() const
{
    // Spaces are removed from the name, so "MIDI Controller" gives
    // "CUSTOMPLUGINSETTINGSMIDIController".
    return "CUSTOMPLUGINSETTINGS" + name.removeCharacters (" ");
}

void MIDIController::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (getStateTag());
    layouts.writeState (xml);
    copyXmlToBinary (xml, destData);
}

void MIDIController::setStateInformation (const void* data, int sizeInBytes)
{
    InternalPlugin::setStateInformation (data, sizeInBytes);

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
    {
        // A state written by another block type is ignored, leaving the layout and any earlier
        // problem as they were.
        if (! xml->getTagName().equalsIgnoreCase (getStateTag()))
            return;

        // Refused whole: cut short, the surface would lack controls nobody sees missing.
        if (LayoutsModel::countItems (*xml) > LayoutModel::maxItems)
        {
            setStateProblem (name + ": " + TRANS ("the saved layout has more than") + " " + juce::String (LayoutModel::maxItems)
                             + " " + TRANS ("controls and was not loaded"));
            return;
        }

        // Clears a problem left by an earlier refused state.
        setStateProblem ({});

        // The open editor rebuilds its controls only when readState reports that a layout was
        // read.
        if (layouts.readState (*xml))
            if (auto* editor = dynamic_cast<MIDIControllerEditor*> (getActiveEditor()))
                editor->showCurrentLayout();
    }
}

juce::AudioProcessorEditor* MIDIController::createEditor()
{
    // The saved layouts are refreshed before an editor lists them.
    layouts.loadSaved();
    return new MIDIControllerEditor (*this);
}

} // namespace quarniva
