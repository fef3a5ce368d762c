/*
 * Runs a document with no windows. load reads a document into a FilterGraph, optionally recalling
 * one of its presets, and turns user messages into warning lines. start opens the MIDI devices
 * that the device blocks name, plays the graph through the device manager's audio callback, and
 * wires those blocks to the outputs that are open. Every change broadcast by the document or the
 * device manager rewires them. Outputs are reached through note-tracking wrappers, kept one per
 * device, so stop can release the notes still sounding. Calls go load, start, stop; load and the
 * destructor both stop first, which drops any earlier document.
 */
#include "document/HeadlessSession.h"

#include "document/UserMessages.h"
#include "engine/AudioGraphIOProcessor.h"

namespace quarniva
{

namespace
{
    // The node's processor as a device block of the given type; null for a null node, any other
    // processor or the other device type.
    AudioGraphIOProcessor* asDevice (AudioProcessorGraph::Node* node, AudioGraphIOProcessor::IODeviceType type)
    {
        if (node != nullptr)
            if (auto* device = dynamic_cast<AudioGraphIOProcessor*> (node->getProcessor()))
                if (device->getType() == type)
                    return device;

        return nullptr;
    }
}

HeadlessSession::HeadlessSession (juce::AudioPluginFormatManager& formats, DeviceManager& devices)
    : formatManager (formats),
      deviceManager (devices),
      wiring (devices, [this] (MidiDeviceSystem::Output& device) -> MidiDeviceSystem::Output*
      {
          // One tracker per device object, made on first request and reused by later rewirings, so
          // notes sent before and after a rewire are counted together.
          auto& tracker = trackers[&device];

          if (tracker == nullptr)
              tracker = std::make_unique<NoteTrackingMidiOutput> (device);

          return tracker.get();
      })
{
}

HeadlessSession::~HeadlessSession()
{
    stop();
}

juce::Result HeadlessSession::load (const juce::File& documentFile, const juce::String& preset, juce::StringArray& warnings)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stop();

    const auto quotedPath = "\"" + documentFile.getFullPathName() + "\"";

    if (! documentFile.existsAsFile())
        return juce::Result::fail ("Cannot read the document " + quotedPath + ": no such file");

    auto loaded = std::make_unique<FilterGraph> (formatManager);
    // Nothing is shown here, so the windows the document had open stay closed.
    loaded->setOpensWindowsOnLoad (false);

    // Blocks are created for the rate and size they will run at, when a device is open
    // already; the player prepares them for the device's own when it starts.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        loaded->getGraph().setPlayConfigDetails (0, 0, device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    else
        loaded->getGraph().setPlayConfigDetails (0, 0, 48000.0, 512);

    {
        // Within this scope, each user message becomes one warning line with its newlines
        // flattened. The summary of missing blocks is skipped because the loop after the load
        // names each missing block itself.
        UserMessages::ScopedHandler quiet ([&warnings] (const juce::String& title, const juce::String& message)
        {
            if (title != FilterGraph::missingBlocksTitle)
                warnings.add (title + ": " + message.replace ("\n", " ").trim());
        });

        const auto result = loaded->loadDocument (documentFile);

        // Returning here leaves document null, since stop() already dropped it. The new graph is
        // discarded.
        if (result.failed())
            return juce::Result::fail ("Cannot read the document " + quotedPath + ": " + result.getErrorMessage());

        if (preset.isNotEmpty())
        {
            auto* snapshot = loaded->presets.get (preset);

            if (snapshot == nullptr)
                return juce::Result::fail ("The document " + quotedPath + " has no preset named \"" + preset + "\"");

            const std::unique_ptr<juce::XmlElement> copy (new juce::XmlElement (*snapshot));
            // A recalled preset replaces the graph just loaded. Its missing blocks are then the
            // ones the loop below reports.
            loaded->restoreFromXml (*copy);
        }
    }

    for (const auto& missing : loaded->getMissingBlocks())
        warnings.add ("Block \"" + missing.name + "\" (" + missing.formatName + ") could not be loaded and is left out");

    document = std::move (loaded);
    return juce::Result::ok();
}

bool HeadlessSession::start (juce::StringArray& warnings)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (document == nullptr || running)
        return document != nullptr;

    openDevicesOfBlocks (warnings);

    // The player plays the document's graph. It is added to the device manager's audio callbacks
    // only after it has its processor.
    player.setProcessor (&document->getGraph());
    deviceManager.addAudioCallback (&player);

    // Listening starts before the first wiring, so a change arriving afterwards still leads to a
    // rewire.
    document->addChangeListener (this);
    deviceManager.addChangeListener (this);
    running = true;
    wireDeviceBlocks();

    return true;
}

void HeadlessSession::openDevicesOfBlocks (juce::StringArray& warnings)
{
    auto& system = deviceManager.getMidiDevices();
    const auto inputNames = system.getInputNames();
    const auto outputNames = system.getOutputNames();

    for (auto* node : document->getGraph().getNodes())
    {
        if (auto* input = asDevice (node, AudioGraphIOProcessor::midiInputNode))
        {
            const auto& name = input->getDeviceName();

            // A block naming an input that is not plugged in only gets the first warning. A
            // plugged-in input that is not enabled is enabled, then checked again, and if enabling
            // failed it gets the second warning instead.
            if (! inputNames.contains (name))
                warnings.add ("MIDI input \"" + name + "\" is not connected; its block receives nothing");
            else if (! deviceManager.isMidiInputEnabled (name))
                deviceManager.setMidiInputEnabled (name, true);

            if (inputNames.contains (name) && ! deviceManager.isMidiInputEnabled (name))
                warnings.add ("MIDI input \"" + name + "\" could not be opened");
        }
        else if (auto* output = asDevice (node, AudioGraphIOProcessor::midiOutputNode))
        {
            const auto& name = output->getDeviceName();

            if (! outputNames.contains (name))
                warnings.add ("MIDI output \"" + name + "\" is not connected; what reaches its block is dropped");
            else if (! deviceManager.isMidiOutputEnabled (name))
                deviceManager.setMidiOutputEnabled (name, true);

            if (outputNames.contains (name) && ! deviceManager.isMidiOutputEnabled (name))
                warnings.add ("MIDI output \"" + name + "\" could not be opened");
        }
    }
}

void HeadlessSession::changeListenerCallback (juce::ChangeBroadcaster*)
{
    wireDeviceBlocks();
}

void HeadlessSession::wireDeviceBlocks()
{
    if (! running)
        return;

    wiring.rewire (document->getGraph());

    // Doors to devices the manager no longer has open are in no node any more.
    for (auto it = trackers.begin(); it != trackers.end();)
    {
        // A tracker stays only while the output the manager has open under its name is the very
        // device object it wraps. A closed or reopened device drops it.
        const auto stillOpen = deviceManager.getOpenMidiOutput (it->second->getName()) == it->first;
        it = stillOpen ? std::next (it) : trackers.erase (it);
    }
}

int HeadlessSession::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (document == nullptr)
        return 0;

    // Loaded but never started: there are no listeners, callback or notes to undo.
    if (! running)
    {
        document = nullptr;
        return 0;
    }

    running = false;

    deviceManager.removeChangeListener (this);
    document->removeChangeListener (this);

    // Once the output blocks have let go of the devices, nothing more is sent through the
    // trackers: what they hold is final, and ended here (stopping the player below then
    // finds nothing left to release).
    for (auto* node : document->getGraph().getNodes())
        if (auto* output = asDevice (node, AudioGraphIOProcessor::midiOutputNode))
            output->setOutput (nullptr);

    int releases = 0;

    // The count returned is the total number of note releases sent across all trackers.
    for (auto& [device, tracker] : trackers)
        releases += tracker->sendNoteOffsForSoundingNotes();

    // The player leaves the audio callbacks and the wiring is released before the graph is
    // detached and the document destroyed. The trackers go last because the wiring may still point
    // at them.
    deviceManager.removeAudioCallback (&player);
    wiring.release();
    player.setProcessor (nullptr);
    document = nullptr;
    trackers.clear();

    return releases;
}

// One line for the audio device (or "none"), then one line for each open MIDI input and output.
juce::StringArray HeadlessSession::describeOpenDevices() const
{
    juce::StringArray lines;

    if (auto* device = deviceManager.getCurrentAudioDevice())
        lines.add ("Audio device: " + device->getName() + " (" + device->getTypeName() + "), "
                   + juce::String (device->getCurrentSampleRate(), 0) + " Hz, "
                   + juce::String (device->getCurrentBufferSizeSamples()) + " samples");
    else
        lines.add ("Audio device: none");

    for (const auto& name : deviceManager.getOpenMidiInputNames())
        lines.add ("MIDI input: " + name);

    for (const auto& name : deviceManager.getOpenMidiOutputNames())
        lines.add ("MIDI output: " + name);

    return lines;
}

} // namespace quarniva
