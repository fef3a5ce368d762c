/*
 * Implements the SysEx Operator's audio path, its text sending and its saved list. On the audio
 * thread, processBlock copies each System Exclusive input message into the received store, empties
 * the outgoing queue onto port 1 and passes all input on to port 2. On the message thread, send
 * fills that queue from text, the block's state carries the text, and the saved list lives in the
 * user settings. That list is read again before every change, so several blocks share one list.
 */
#include "blocks/generators/MIDISysEx.h"

#include "blocks/framework/AppSettings.h"
#include "blocks/generators/MIDI.h"
#include "blocks/generators/MIDISysExEditor.h"
#include "blocks/generators/SysExText.h"

namespace quarniva
{

namespace
{
    constexpr const char* sysExTextAttribute = "sysExText";
    constexpr const char* savedSysExTag = "SavedSysEx";
    // The count sits beside the entries, which are stored as key_n and val_n attribute pairs on
    // the same element.
    constexpr const char* savedSysExCountAttribute = "SysExCount";
}

MIDISysEx::MIDISysEx (const BlockType& type) : InternalPlugin (type)
{
}

void MIDISysEx::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    const auto& input = *inBuffers.getUnchecked (0);

    // Only messages whose first byte is F0 (the System Exclusive start) are kept for the editor;
    // every other input message reaches only port 2.
    for (const auto meta : input)
        if (meta.numBytes > 0 && meta.data[0] == 0xf0)
            received.add (meta.data, meta.numBytes);

    // A buffer with no samples has no position for the messages, so they stay queued for the next
    // buffer.
    if (numSamples > 0)
        outgoing.drainInto (*midi[0], 0);

    // Port 2 receives the whole input at its original sample positions, System Exclusive included.
    midi[1]->addEvents (input, 0, numSamples, 0);

    endProcessing (midi, numSamples);
}

bool MIDISysEx::send (const juce::String& text)
{
    // Seconds from the high-resolution millisecond counter; every message of one text shares this
    // timestamp.
    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    juce::Array<juce::MidiMessage> messages;

    for (const auto& bytes : SysExText::toMessages (text))
    {
        // One oversized message refuses the whole text before anything is queued, so a text is
        // never partly sent.
        if ((int) bytes.size() > maxMessageBytes)
            return false;

        messages.add (MIDI::createSysExMessage (bytes.data(), (int) bytes.size(), now));
    }

    // A text that yields no messages counts as sent, and nothing is queued.
    if (messages.isEmpty())
        return true;

    return outgoing.addGroup (messages.begin(), messages.size());
}

//==============================================================================
void MIDISysEx::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (getDefaultStateTag());
    writeParameterAttributes (xml);
    xml.setAttribute (sysExTextAttribute, sysExText);
    copyXmlToBinary (xml, destData);
}

void MIDISysEx::setStateInformation (const void* data, int sizeInBytes)
{
    // The base class restores the parameters first; the text is then read from the same XML.
    InternalPlugin::setStateInformation (data, sizeInBytes);

    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (hasDefaultStateTag (*xml))
            sysExText = xml->getStringAttribute (sysExTextAttribute, sysExText);
}

juce::AudioProcessorEditor* MIDISysEx::createEditor()
{
    // The list is read again so a newly opened editor shows what other blocks saved meanwhile.
    loadSavedSysEx();
    return new MIDISysExEditor (*this);
}

//==============================================================================
void MIDISysEx::loadSavedSysEx()
{
    // Cleared first, so missing settings or a wrong tag leave an empty list rather than a stale
    // one.
    savedSysEx.clear();

    auto* settings = AppSettings::getUserSettings();

    if (settings == nullptr)
        return;

    const auto xml = AppSettings::getXmlValue (*settings, SettingsKeys::sysEx);

    if (xml == nullptr || ! xml->hasTagName (savedSysExTag))
        return;

    // Each entry is two attributes: a count beyond that is not believed.
    const auto count = juce::jmin (xml->getIntAttribute (savedSysExCountAttribute), xml->getNumAttributes());

    for (int n = 0; n < count; ++n)
    {
        const auto key = "key_" + juce::String (n), value = "val_" + juce::String (n);

        // An index with neither attribute is skipped, so a gap does not add an entry with an empty
        // name.
        if (xml->hasAttribute (key) || xml->hasAttribute (value))
            savedSysEx.set (xml->getStringAttribute (key), xml->getStringAttribute (value));
    }
}

void MIDISysEx::writeSavedSysEx()
{
    auto* settings = AppSettings::getUserSettings();

    if (settings == nullptr)
        return;

    juce::XmlElement xml (savedSysExTag);
    xml.setAttribute (savedSysExCountAttribute, savedSysEx.size());

    for (int n = 0; n < savedSysEx.size(); ++n)
    {
        xml.setAttribute ("key_" + juce::String (n), savedSysEx.getAllKeys()[n]);
        xml.setAttribute ("val_" + juce::String (n), savedSysEx.getAllValues()[n]);
    }

    settings->setValue (SettingsKeys::sysEx, &xml);
    // The settings file is written now, so other blocks that read the settings see the change.
    settings->saveIfNeeded();
}

bool MIDISysEx::saveSysEx (const juce::String& entryName)
{
    if (entryName.isEmpty())
        return false;

    // Another editor may have saved since this list was read: start from what is stored.
    loadSavedSysEx();
    savedSysEx.set (entryName, sysExText);
    writeSavedSysEx();
    return true;
}

void MIDISysEx::deleteSysEx (const juce::String& entryName)
{
    loadSavedSysEx();
    // A name that is not in the list leaves the list unchanged, but the list is still written
    // back.
    savedSysEx.remove (juce::StringRef (entryName));
    writeSavedSysEx();
}

} // namespace quarniva
