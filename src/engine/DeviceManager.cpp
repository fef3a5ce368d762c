/*
 * Owns the audio device and the MIDI devices, built on JUCE's device types and on a
 * MidiDeviceSystem wrapped in a JACK layer. A device is chosen by initialise, from saved XML or
 * defaults, and opened through setAudioDeviceSetup, which starts it with a CallbackHandler. The
 * audio thread then sums every registered callback into the outputs under audioCallbackLock, and
 * MIDI input threads hand messages to callbacks under midiCallbackLock. Enabled MIDI outputs are
 * wrapped in a note tracker, and outputs that are not JACK have a send queue behind it; close,
 * panic, timing and drop counts go through these layers. updateXml keeps lastExplicitSettings as
 * the state to save, and a JACK device whose server stops is replaced by a default device while a
 * timer retries the lost one.
 */
#include "engine/DeviceManager.h"

#include "engine/JackAudioIODeviceType.h"
#include "engine/JackMidiDeviceSystem.h"
#include "engine/JuceMidiDeviceSystem.h"
#include "engine/MidiOutputSlot.h"
#include "engine/NoteTrackingMidiOutput.h"
#include "engine/QueuedMidiOutput.h"
#include "engine/VirtualAudioIODeviceType.h"
#include "engine/VirtualAudioIODevice.h"

namespace quarniva
{

namespace
{
    // Every live manager, so that a collector can be unregistered from all of them
    // when its node goes away.
    struct ManagerRegistry
    {
        // Guards managers; the constructor, the destructor and removeMidiInputCallbackEverywhere
        // take it.
        juce::CriticalSection lock;
        juce::Array<DeviceManager*> managers;
    };

    ManagerRegistry& managerRegistry()
    {
        // A function-local static, built on first use by whichever thread gets there first.
        static ManagerRegistry r;
        return r;
    }

    bool deviceListContains (juce::AudioIODeviceType* type, bool isInput, const juce::String& name)
    {
        // Names are trimmed and compared without case, so " Out 1 " matches "out 1".
        for (auto& deviceName : type->getDeviceNames (isInput))
            if (deviceName.trim().equalsIgnoreCase (name.trim()))
                return true;
        return false;
    }

    bool nameIsPresent (const juce::StringArray& systemNames, const juce::String& name)
    {
        // Compares without case but does not trim, unlike deviceListContains.
        for (auto& n : systemNames)
            if (n.equalsIgnoreCase (name))
                return true;
        return false;
    }

    constexpr const char* cannotOpenText =
        "Can't open the audio device!\n\n"
        "This may be because another application is currently using the same device - "
        "if so, you should close any other applications and try again!";
}

//==============================================================================
bool DeviceManager::AudioDeviceSetup::operator== (const AudioDeviceSetup& other) const
{
    // Every field counts, so setups that differ only in channels or in a default flag are unequal,
    // and setAudioDeviceSetup then does not take its early return.
    return outputDeviceName == other.outputDeviceName
        && inputDeviceName == other.inputDeviceName
        && sampleRate == other.sampleRate
        && bufferSize == other.bufferSize
        && inputChannels == other.inputChannels
        && useDefaultInputChannels == other.useDefaultInputChannels
        && outputChannels == other.outputChannels
        && useDefaultOutputChannels == other.useDefaultOutputChannels;
}

//==============================================================================
void DeviceManager::LevelMeter::updateLevel (const float* const* channelData, int numChannels,
                                             int numSamples) noexcept
{
    // Measured only while somebody besides the manager holds the meter.
    if (getReferenceCount() <= 1)
        return;

    // The level is read once, worked on in a local and stored once at the end, so readers only
    // ever see values from whole buffers.
    auto current = level.load();

    for (int s = 0; s < numSamples; ++s)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            if (channelData[c] != nullptr)
                sum += std::abs (channelData[c][s]);

        // The mean absolute sample across channels, divided by the full channel count even when
        // some pointers are null. Example: two channels at 0.5 and -0.3 give a sum of 0.8 and a
        // mean of 0.4.
        const float mean = numChannels > 0 ? sum / (float) numChannels : 0.0f;

        // A peak follower: a larger mean is taken at once. Otherwise the level decays by a factor
        // of 0.99992 per sample, and once it is at or below 0.001 it drops straight to zero.
        if (mean > current)
            current = mean;
        else if (current > 0.001f)
            current *= 0.99992f;
        else
            current = 0.0f;
    }

    level = current;
}

//==============================================================================
class DeviceManager::CallbackHandler : public juce::AudioIODeviceCallback,
                                       public MidiDeviceSystem::InputCallback,
                                       public juce::AudioIODeviceType::Listener
{
public:
    // Each override only forwards to the manager's private handlers, so DeviceManager itself
    // implements none of these interfaces.
    explicit CallbackHandler (DeviceManager& m) : owner (m) {}

    void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        owner.audioDeviceIOCallbackInt (ins, numIns, outs, numOuts, numSamples, context);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { owner.audioDeviceAboutToStartInt (device); }
    void audioDeviceStopped() override { owner.audioDeviceStoppedInt(); }
    void audioDeviceError (const juce::String& message) override { owner.audioDeviceErrorInt (message); }

    void handleIncomingMidiMessage (MidiDeviceSystem::Input& source, const juce::MidiMessage& message) override
    {
        owner.handleIncomingMidiMessageInt (source, message);
    }

    void audioDeviceListChanged() override { owner.audioDeviceListChanged(); }

private:
    DeviceManager& owner;
};

//==============================================================================
DeviceManager::DeviceManager (std::unique_ptr<MidiDeviceSystem> midiSystemToUse)
    : midiSystem (std::make_unique<JackMidiDeviceSystem> (midiSystemToUse != nullptr ? std::move (midiSystemToUse)
                                                                                      : std::make_unique<JuceMidiDeviceSystem>())),
      jackMidi (static_cast<JackMidiDeviceSystem*> (midiSystem.get())),
      callbackHandler (std::make_unique<CallbackHandler> (*this))
{
    // Another program's JACK MIDI ports came or went: devices remembered from the saved
    // set-up open as soon as they exist, and the lists follow.
    jackMidi->onDevicesChanged = [this]
    {
        openRememberedMidiDevices();
        sendChangeMessage();
    };

    // Registering makes this manager visible to removeMidiInputCallbackEverywhere until the
    // destructor removes it.
    auto& r = managerRegistry();
    const juce::ScopedLock sl (r.lock);
    r.managers.add (this);
}

DeviceManager::~DeviceManager()
{
    {
        // Unregistered first, so removeMidiInputCallbackEverywhere never locks this manager's
        // callbacks while they are being torn down.
        auto& r = managerRegistry();
        const juce::ScopedLock sl (r.lock);
        r.managers.removeFirstMatchingValue (this);
    }

    // The audio device first (no more audio callbacks), then the MIDI inputs (their
    // threads call the handler), then the outputs, and only then the handler.
    lostDeviceRetry.reset();
    // The lambda captures this, so it is cleared before the manager's members go.
    jackMidi->onDevicesChanged = nullptr;
    currentAudioDevice.reset();

    // Closing from the back keeps the index passed to closeMidiInput valid as the vector shrinks.
    while (! enabledMidiInputs.empty())
        closeMidiInput ((int) enabledMidiInputs.size() - 1);

    while (! enabledMidiOutputs.empty())
        closeMidiOutput ((int) enabledMidiOutputs.size() - 1);

    // Listeners point at the handler, so they are removed before it is destroyed.
    for (auto* type : availableDeviceTypes)
        type->removeListener (callbackHandler.get());

    callbackHandler.reset();
    availableDeviceTypes.clear();
}

//==============================================================================

void DeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    auto addIfNotNull = [&types] (juce::AudioIODeviceType* type)
    {
        // A type that is not available comes back null and is left out.
        if (type != nullptr)
            types.add (type);
    };

   #if JUCE_MAC
    addIfNotNull (juce::AudioIODeviceType::createAudioIODeviceType_CoreAudio());
   #endif
   #if JUCE_LINUX
    addIfNotNull (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    addIfNotNull (new JackAudioIODeviceType (jackMidi));
   #endif
    // Added last, so openDefaultOfEveryType tries it after every other type.
    addIfNotNull (new VirtualAudioIODeviceType());
}

void DeviceManager::scanDevicesIfNeeded()
{
    if (! listNeedsScanning)
        return;

    // The flag is cleared first, so a rescan happens again only after somebody sets
    // listNeedsScanning.
    listNeedsScanning = false;

    if (availableDeviceTypes.isEmpty())
    {
        createAudioDeviceTypes (availableDeviceTypes);

        for (auto* type : availableDeviceTypes)
        {
            type->addListener (callbackHandler.get());
            // One remembered setup per type, kept at the same index as availableDeviceTypes;
            // lastSetupForType depends on this alignment.
            lastDeviceTypeConfigs.add (new AudioDeviceSetup());
        }

        // The first type becomes current only when the types are first created, so later rescans
        // leave the current type alone.
        if (auto* first = availableDeviceTypes.getFirst())
            currentDeviceType = first->getTypeName();
    }

    for (auto* type : availableDeviceTypes)
        type->scanForDevices();
}

const juce::OwnedArray<juce::AudioIODeviceType>& DeviceManager::getAvailableDeviceTypes()
{
    scanDevicesIfNeeded();
    return availableDeviceTypes;
}

juce::AudioIODeviceType* DeviceManager::findType (const juce::String& typeName) const
{
    for (auto* type : availableDeviceTypes)
        if (type->getTypeName() == typeName)
            return type;
    return nullptr;
}

juce::AudioIODeviceType* DeviceManager::findType (const juce::String& inputName,
                                                  const juce::String& outputName) const
{
    // The first type that lists either name wins; an empty name never matches.
    for (auto* type : availableDeviceTypes)
        if ((inputName.isNotEmpty() && deviceListContains (type, true, inputName))
            || (outputName.isNotEmpty() && deviceListContains (type, false, outputName)))
            return type;
    return nullptr;
}

juce::AudioIODeviceType* DeviceManager::getCurrentDeviceTypeObject() const
{
    // A current type name that matches no type falls back to the first type, or null when there
    // are none.
    if (auto* type = findType (currentDeviceType))
        return type;
    return availableDeviceTypes.getFirst();
}

DeviceManager::AudioDeviceSetup* DeviceManager::lastSetupForType (const juce::String& typeName)
{
    for (int i = 0; i < availableDeviceTypes.size(); ++i)
        if (availableDeviceTypes.getUnchecked (i)->getTypeName() == typeName)
            return lastDeviceTypeConfigs[i];
    return nullptr;
}

//==============================================================================
juce::String DeviceManager::initialise (int numInputChannelsNeeded, int numOutputChannelsNeeded,
                                        const juce::XmlElement* savedState)
{
    JUCE_ASSERT_MESSAGE_THREAD

    numInputChansNeeded = numInputChannelsNeeded;
    numOutputChansNeeded = numOutputChannelsNeeded;
    scanDevicesIfNeeded();

    if (savedState == nullptr || ! savedState->getTagName().equalsIgnoreCase ("DEVICESETUP"))
        return initialiseDefault();

    const auto& xml = *savedState;
    // The saved element itself is kept as the state to write back, even if nothing it names opens.
    lastExplicitSettings = std::make_unique<juce::XmlElement> (xml);

    AudioDeviceSetup setup;

    if (xml.getStringAttribute ("audioDeviceName").isNotEmpty())
    {
        // A single audioDeviceName is used for both sides, and the separate input and output names
        // are then ignored.
        setup.inputDeviceName = setup.outputDeviceName = xml.getStringAttribute ("audioDeviceName");
    }
    else
    {
        setup.inputDeviceName = xml.getStringAttribute ("audioInputDeviceName");
        setup.outputDeviceName = xml.getStringAttribute ("audioOutputDeviceName");
    }

    currentDeviceType = xml.getStringAttribute ("deviceType");

    // When the saved type is unknown, the list is rescanned and the type that lists either saved
    // device name is taken, or else the first type.
    if (findType (currentDeviceType) == nullptr)
    {
        listNeedsScanning = true;
        scanDevicesIfNeeded();

        if (auto* type = findType (setup.inputDeviceName, setup.outputDeviceName))
            currentDeviceType = type->getTypeName();
        else if (auto* first = availableDeviceTypes.getFirst())
            currentDeviceType = first->getTypeName();
    }

    setup.bufferSize = xml.getIntAttribute ("audioDeviceBufferSize", setup.bufferSize);
    setup.sampleRate = xml.getDoubleAttribute ("audioDeviceRate", setup.sampleRate);

    // Channel sets are read as base-2 bit masks. When an attribute is missing, its default flag is
    // set, so setAudioDeviceSetup fills that side from the needed counts instead.
    setup.inputChannels.parseString (xml.getStringAttribute ("audioDeviceInChans", "11"), 2);
    setup.outputChannels.parseString (xml.getStringAttribute ("audioDeviceOutChans", "11"), 2);
    setup.useDefaultInputChannels = ! xml.hasAttribute ("audioDeviceInChans");
    setup.useDefaultOutputChannels = ! xml.hasAttribute ("audioDeviceOutChans");

    // Passed as the user's choice, which ends any wait for a lost device and rewrites the saved
    // state on success.
    auto error = setAudioDeviceSetup (setup, true);

    midiInsFromXml.clear();
    // The saved names are kept, including ones for absent devices, so that updateXml writes them
    // back and openRememberedMidiDevices can open JACK ones when they appear.
    for (auto* child : xml.getChildWithTagNameIterator ("MIDIINPUT"))
        midiInsFromXml.add (child->getStringAttribute ("name"));

    // Saved JACK connections go to the JACK layer before any MIDI device below is opened.
    for (auto* tag : { "MIDIINPUT", "MIDIOUTPUT" })
        for (auto* child : xml.getChildWithTagNameIterator (tag))
            if (child->hasAttribute ("jackConnections"))
                jackMidi->setRememberedConnections (child->getStringAttribute ("name"),
                                                    juce::StringArray::fromLines (child->getStringAttribute ("jackConnections")));

    // Every present input is set to match the saved list, which also closes open inputs the list
    // leaves out.
    for (auto& name : midiSystem->getInputNames())
        setMidiInputEnabled (name, midiInsFromXml.contains (name));

    midiOutsFromXml.clear();
    for (auto* child : xml.getChildWithTagNameIterator ("MIDIOUTPUT"))
        midiOutsFromXml.add (child->getStringAttribute ("name"));

    // Read before the outputs open, so queueForSending gives each new queue the saved timing
    // choice.
    readKeepTimingFromXml (xml);

    for (auto& name : midiSystem->getOutputNames())
        setMidiOutputEnabled (name, midiOutsFromXml.contains (name));

    // A saved set-up that names no device at all leaves the graph without a clock:
    // treat it like one that cannot be opened.
    if (error.isNotEmpty() || currentAudioDevice == nullptr)
    {
        // The device list is rescanned before falling back, so the defaults come from what is
        // present now.
        listNeedsScanning = true;
        scanDevicesIfNeeded();
        error = initialiseDefault();
    }

    return error;
}

void DeviceManager::insertDefaultDeviceNames (AudioDeviceSetup& setup) const
{
    // Only empty names are filled, and only for sides that need channels; the defaults come from
    // the current type.
    if (auto* type = getCurrentDeviceTypeObject())
    {
        if (numOutputChansNeeded > 0 && setup.outputDeviceName.isEmpty())
            setup.outputDeviceName = type->getDeviceNames (false)[type->getDefaultDeviceIndex (false)];

        if (numInputChansNeeded > 0 && setup.inputDeviceName.isEmpty())
            setup.inputDeviceName = type->getDeviceNames (true)[type->getDefaultDeviceIndex (true)];
    }
}

juce::String DeviceManager::initialiseDefault (const juce::String& preferredDefaultDeviceName,
                                               const AudioDeviceSetup* preferredSetup)
{
    JUCE_ASSERT_MESSAGE_THREAD
    scanDevicesIfNeeded();

    AudioDeviceSetup setup;
    if (preferredSetup != nullptr)
        setup = *preferredSetup;

    // Names are matched as wildcards without case. Each type that matches overwrites the names set
    // by earlier types, so the last matching type in the list decides.
    if (preferredDefaultDeviceName.isNotEmpty())
    {
        for (auto* type : availableDeviceTypes)
        {
            for (auto& out : type->getDeviceNames (false))
            {
                if (out.matchesWildcard (preferredDefaultDeviceName, true))
                {
                    setup.outputDeviceName = out;
                    break;
                }
            }

            for (auto& in : type->getDeviceNames (true))
            {
                if (in.matchesWildcard (preferredDefaultDeviceName, true))
                {
                    setup.inputDeviceName = in;
                    break;
                }
            }
        }
    }

    // base keeps the preferred rate, buffer and channels without the inserted default names, for
    // openDefaultOfEveryType to start from.
    auto base = setup;
    insertDefaultDeviceNames (setup);
    auto error = setAudioDeviceSetup (setup, false);

    // Success is judged by an open device rather than by an empty error.
    if (currentAudioDevice != nullptr)
        return error;

    return openDefaultOfEveryType (base);
}

juce::String DeviceManager::openDefaultOfEveryType (const AudioDeviceSetup& baseSetup)
{
    // The default device of the first type that has one and opens; the Virtual
    // device (last in the list) opens everywhere.
    juce::String firstError;

    for (auto* type : availableDeviceTypes)
    {
        currentDeviceType = type->getTypeName();

        auto setup = baseSetup;
        // The names are cleared so that each type is tried with its own default devices.
        setup.inputDeviceName = {};
        setup.outputDeviceName = {};
        insertDefaultDeviceNames (setup);

        // A type with no default device on any wanted side is skipped without an attempt.
        if (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty())
            continue;

        auto error = setAudioDeviceSetup (setup, false);

        if (currentAudioDevice != nullptr)
            return error;

        if (firstError.isEmpty())
            firstError = error;
    }

    // When nothing opened, the current type goes back to the first one instead of staying on the
    // last one tried.
    if (auto* first = availableDeviceTypes.getFirst())
        currentDeviceType = first->getTypeName();

    return firstError;
}

//==============================================================================
double DeviceManager::chooseBestSampleRate (double requestedRate) const
{
    jassert (currentAudioDevice != nullptr);
    const auto rates = currentAudioDevice->getAvailableSampleRates();

    // Tried in order: the requested rate, the device's current rate, the lowest rate of at least
    // 44100, the first one listed, and 44100 when the list is empty. Example: with rates {22050,
    // 48000, 96000}, a request of 44100 and no current rate, the result is 48000.
    if (requestedRate > 0 && rates.contains (requestedRate))
        return requestedRate;

    const auto current = currentAudioDevice->getCurrentSampleRate();
    if (current > 0 && rates.contains (current))
        return current;

    double lowestAbove44 = 0.0;
    for (auto rate : rates)
        if (rate >= 44100.0 && (lowestAbove44 == 0.0 || rate < lowestAbove44))
            lowestAbove44 = rate;

    if (lowestAbove44 > 0.0)
        return lowestAbove44;

    return rates.isEmpty() ? 44100.0 : rates.getFirst();
}

int DeviceManager::chooseBestBufferSize (int requestedSize) const
{
    jassert (currentAudioDevice != nullptr);

    // A size the device does not list, or zero, gives the device's default size.
    if (requestedSize > 0 && currentAudioDevice->getAvailableBufferSizes().contains (requestedSize))
        return requestedSize;

    return currentAudioDevice->getDefaultBufferSize();
}

juce::String DeviceManager::setAudioDeviceSetup (const AudioDeviceSetup& newSetup, bool treatAsChosenDevice)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A device the user chooses while a lost one is waited for ends the wait: the
    // server coming back must not take the user's new choice away.
    if (treatAsChosenDevice && lostSetup != nullptr)
    {
        lostSetup.reset();
        lostDeviceRetry.reset();
    }

    // An identical setup with a device already open changes nothing and reports no error.
    if (newSetup == currentSetup && currentAudioDevice != nullptr)
        return {};

    if (newSetup != currentSetup)
        sendChangeMessage();

    // Stopping ends the callbacks but keeps the device object, so a setup that changes only the
    // rate, buffer or channels reopens the same device below.
    stopDevice();

    // A side with no channels needed is treated as unnamed, whatever the setup says.
    const auto newInputDeviceName = numInputChansNeeded == 0 ? juce::String() : newSetup.inputDeviceName;
    const auto newOutputDeviceName = numOutputChansNeeded == 0 ? juce::String() : newSetup.outputDeviceName;

    auto* type = getCurrentDeviceTypeObject();

    if (type == nullptr || (newInputDeviceName.isEmpty() && newOutputDeviceName.isEmpty()))
    {
        // With nothing to open, the device is deleted and an empty string is returned, so the
        // caller sees no error.
        deleteCurrentDevice();

        if (treatAsChosenDevice)
            updateXml();

        return {};
    }

    juce::String error;

    // A new device object is made only when a name changed or none exists.
    if (currentSetup.inputDeviceName != newInputDeviceName
        || currentSetup.outputDeviceName != newOutputDeviceName
        || currentAudioDevice == nullptr)
    {
        deleteCurrentDevice();
        scanDevicesIfNeeded();

        // By this point the old device is already deleted, so a missing name leaves no device
        // open.
        if (newOutputDeviceName.isNotEmpty() && ! deviceListContains (type, false, newOutputDeviceName))
            return "No such device: " + newOutputDeviceName;

        if (newInputDeviceName.isNotEmpty() && ! deviceListContains (type, true, newInputDeviceName))
            return "No such device: " + newInputDeviceName;

        currentAudioDevice.reset (type->createDevice (newOutputDeviceName, newInputDeviceName));

        if (currentAudioDevice == nullptr)
            error = cannotOpenText;
        else
            error = currentAudioDevice->getLastError();

        if (error.isNotEmpty())
        {
            deleteCurrentDevice();
            return error;
        }

        // Default channels are the first needed ones: two input channels needed select channels 0
        // and 1.
        if (newSetup.useDefaultInputChannels)
        {
            inputChannels.clear();
            inputChannels.setRange (0, numInputChansNeeded, true);
        }

        if (newSetup.useDefaultOutputChannels)
        {
            outputChannels.clear();
            outputChannels.setRange (0, numOutputChansNeeded, true);
        }

        if (newInputDeviceName.isEmpty())
            inputChannels.clear();
        if (newOutputDeviceName.isEmpty())
            outputChannels.clear();
    }

    // Explicit channel sets apply even when the existing device object is kept.
    if (! newSetup.useDefaultInputChannels)
        inputChannels = newSetup.inputChannels;
    if (! newSetup.useDefaultOutputChannels)
        outputChannels = newSetup.outputChannels;

    // A side that is not wanted stays closed, whatever channels a saved set-up names.
    if (newInputDeviceName.isEmpty())
        inputChannels.clear();
    if (newOutputDeviceName.isEmpty())
        outputChannels.clear();

    currentSetup = newSetup;
    currentSetup.inputDeviceName = newInputDeviceName;
    currentSetup.outputDeviceName = newOutputDeviceName;
    // currentSetup records the names actually used, with a rate and buffer the device offers.
    currentSetup.sampleRate = chooseBestSampleRate (newSetup.sampleRate);
    currentSetup.bufferSize = chooseBestBufferSize (newSetup.bufferSize);

    error = currentAudioDevice->open (inputChannels, outputChannels, currentSetup.sampleRate, currentSetup.bufferSize);

    if (error.isEmpty())
    {
        currentDeviceType = currentAudioDevice->getTypeName();
        // Starting hands the device the handler, which leads to audioDeviceAboutToStartInt before
        // the first audio callback.
        currentAudioDevice->start (callbackHandler.get());

        // What the device reports afterwards replaces what was asked for, so currentSetup can
        // differ from newSetup.
        currentSetup.sampleRate = currentAudioDevice->getCurrentSampleRate();
        currentSetup.bufferSize = currentAudioDevice->getCurrentBufferSizeSamples();
        currentSetup.inputChannels = currentAudioDevice->getActiveInputChannels();
        currentSetup.outputChannels = currentAudioDevice->getActiveOutputChannels();

        // Stored per type, so that setCurrentAudioDeviceType can later reopen this setup.
        if (auto* last = lastSetupForType (currentDeviceType))
            *last = currentSetup;

        if (treatAsChosenDevice)
            updateXml();
    }
    else
    {
        // A failed open drops the device and its names, so restartLastAudioDevice will not retry
        // it.
        deleteCurrentDevice();
    }

    return error;
}

void DeviceManager::setCurrentAudioDeviceType (const juce::String& type, bool treatAsChosenDevice)
{
    JUCE_ASSERT_MESSAGE_THREAD
    scanDevicesIfNeeded();

    // An unknown type, or the one already current, does nothing.
    if (findType (type) == nullptr || type == currentDeviceType)
        return;

    closeAudioDevice();
    currentDeviceType = type;

    // Never null here: findType found the type, and the remembered setups are index-aligned with
    // it.
    auto setup = *lastSetupForType (type);
    insertDefaultDeviceNames (setup);
    setAudioDeviceSetup (setup, treatAsChosenDevice);

    sendChangeMessage();
}

void DeviceManager::restartLastAudioDevice()
{
    // Acts only on a device that is closed while its names are kept, as closeAudioDevice leaves
    // things; deleteCurrentDevice clears the names and rules this out.
    if (currentAudioDevice == nullptr
        && (currentSetup.inputDeviceName.isNotEmpty() || currentSetup.outputDeviceName.isNotEmpty()))
    {
        // A copy: the setup is compared with the current one, which must differ.
        auto setup = currentSetup;
        setAudioDeviceSetup (setup, false);
    }
}

void DeviceManager::closeAudioDevice()
{
    // Unlike deleteCurrentDevice, the names in currentSetup survive.
    stopDevice();
    currentAudioDevice.reset();
}

void DeviceManager::stopDevice()
{
    if (currentAudioDevice != nullptr)
        currentAudioDevice->stop();

    // The statistics restart with each stop, so figures from an older device never mix with a new
    // one.
    cpuUsageMs = 0.0;
    xruns = 0;
}

void DeviceManager::deleteCurrentDevice()
{
    currentAudioDevice.reset();
    currentSetup.inputDeviceName = {};
    currentSetup.outputDeviceName = {};
}

//==============================================================================
void DeviceManager::addAudioCallback (juce::AudioIODeviceCallback* callback)
{
    {
        // Null and duplicate callbacks are ignored.
        const juce::ScopedLock sl (audioCallbackLock);
        if (callback == nullptr || callbacks.contains (callback))
            return;
    }

    // Prepared outside the lock and before being added, so the audio thread never calls a callback
    // that has not been told the device is starting.
    if (currentAudioDevice != nullptr)
        callback->audioDeviceAboutToStart (currentAudioDevice.get());

    const juce::ScopedLock sl (audioCallbackLock);
    callbacks.add (callback);
}

void DeviceManager::removeAudioCallback (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;

    bool removed = false;
    {
        const juce::ScopedLock sl (audioCallbackLock);
        removed = callbacks.contains (callback);
        callbacks.removeFirstMatchingValue (callback);
    }

    // Told it stopped only if it was registered and a device exists.
    if (removed && currentAudioDevice != nullptr)
        callback->audioDeviceStopped();
}

void DeviceManager::audioDeviceIOCallbackInt (const float* const* inputChannelData, int numInputChannels,
                                              float* const* outputChannelData, int numOutputChannels,
                                              int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    const juce::ScopedLock sl (audioCallbackLock);

    // Metered under the callback lock, before any callback writes to the outputs.
    inputLevelMeter->updateLevel (inputChannelData, numInputChannels, numSamples);

    if (callbacks.isEmpty())
    {
        // With no callbacks, the outputs are silenced instead of left with whatever the device
        // handed over.
        for (int i = 0; i < numOutputChannels; ++i)
            if (outputChannelData[i] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
    }
    else
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        // Sized at the device start, so this does not allocate.
        tempBuffer.setSize (juce::jmax (1, numOutputChannels), juce::jmax (1, numSamples), false, false, true);

        // The first callback writes straight into the outputs. Each other callback renders into
        // tempBuffer and is added on top, so the outputs end up as the sum of all of them.
        callbacks.getUnchecked (0)->audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels,
                                                                      outputChannelData, numOutputChannels,
                                                                      numSamples, context);

        auto* const* tempChans = tempBuffer.getArrayOfWritePointers();

        // The loop counts down and stops before index 0, which has already run.
        for (int i = callbacks.size(); --i > 0;)
        {
            callbacks.getUnchecked (i)->audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels,
                                                                          tempChans, numOutputChannels,
                                                                          numSamples, context);

            for (int chan = 0; chan < numOutputChannels; ++chan)
                if (auto* dst = outputChannelData[chan])
                    juce::FloatVectorOperations::add (dst, tempChans[chan], numSamples);
        }

        const auto msTaken = juce::Time::getMillisecondCounterHiRes() - start;
        const auto usage = cpuUsageMs.load();
        // An exponential average with weight 0.2: an average of 1.0 ms and a buffer that took 2.0
        // ms give 1.2 ms.
        cpuUsageMs = usage + 0.2 * (msTaken - usage);

        // One over-run is counted for a buffer that took longer than its real-time length: 512
        // samples at 48000 Hz give about 10.67 ms.
        if (msTaken > msPerBlock)
            ++xruns;
    }

    outputLevelMeter->updateLevel (outputChannelData, numOutputChannels, numSamples);
}

void DeviceManager::audioDeviceAboutToStartInt (juce::AudioIODevice* device)
{
    cpuUsageMs = 0.0;
    xruns = 0;

    const auto rate = device->getCurrentSampleRate();
    const auto size = device->getCurrentBufferSizeSamples();

    // The block length is kept from the previous device when this one reports no positive rate or
    // size.
    if (rate > 0.0 && size > 0)
    {
        msPerBlock = size * 1000.0 / rate;
        timeToCpuScale = 1.0 / msPerBlock;
    }

    {
        const juce::ScopedLock sl (audioCallbackLock);

        // Sized to the active output channel count and buffer size, at least 1 each, so the audio
        // callback's setSize normally needs no new memory.
        tempBuffer.setSize (juce::jmax (1, device->getActiveOutputChannels().countNumberOfSetBits()),
                            juce::jmax (1, size));

        // Callbacks are told in reverse order of registration.
        for (int i = callbacks.size(); --i >= 0;)
            callbacks.getUnchecked (i)->audioDeviceAboutToStart (device);
    }

    sendChangeMessage();
}

void DeviceManager::audioDeviceStoppedInt()
{
    cpuUsageMs = 0.0;
    xruns = 0;
    sendChangeMessage();

    const juce::ScopedLock sl (audioCallbackLock);

    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceStopped();
}

void DeviceManager::audioDeviceErrorInt (const juce::String& message)
{
    const juce::ScopedLock sl (audioCallbackLock);

    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceError (message);
}

void DeviceManager::audioDeviceListChanged()
{
    // A JACK device whose server has gone is replaced; any other change only refreshes
    // currentSetup from the device.
    if (JackAudioIODeviceType::isDeviceWithServerGone (currentAudioDevice.get()))
    {
        fallBackFromLostDevice();
        return;
    }

    if (currentAudioDevice != nullptr)
    {
        currentSetup.sampleRate = currentAudioDevice->getCurrentSampleRate();
        currentSetup.bufferSize = currentAudioDevice->getCurrentBufferSizeSamples();
        currentSetup.inputChannels = currentAudioDevice->getActiveInputChannels();
        currentSetup.outputChannels = currentAudioDevice->getActiveOutputChannels();
    }

    sendChangeMessage();
}

double DeviceManager::getCpuUsage() const
{
    // The fraction of the real-time budget in use: an average of 5.33 ms with 10.67 ms per block
    // gives about 0.5.
    return cpuUsageMs * timeToCpuScale;
}

int DeviceManager::getXRunCount() const noexcept
{
    // A device that cannot count over-runs reports -1, which is clamped to 0 before the manager's
    // own count is added.
    const int deviceXruns = currentAudioDevice != nullptr ? currentAudioDevice->getXRunCount() : -1;
    return juce::jmax (0, deviceXruns) + xruns.load();
}

//==============================================================================
void DeviceManager::updateXml()
{
    // The saved state is rebuilt from scratch each time. The buffer size is written only when it
    // differs from the device default, and channel sets only when chosen explicitly.
    lastExplicitSettings = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    auto& xml = *lastExplicitSettings;

    xml.setAttribute ("deviceType", currentDeviceType);
    xml.setAttribute ("audioOutputDeviceName", currentSetup.outputDeviceName);
    xml.setAttribute ("audioInputDeviceName", currentSetup.inputDeviceName);

    if (currentAudioDevice != nullptr)
    {
        xml.setAttribute ("audioDeviceRate", currentAudioDevice->getCurrentSampleRate());

        if (currentAudioDevice->getDefaultBufferSize() != currentAudioDevice->getCurrentBufferSizeSamples())
            xml.setAttribute ("audioDeviceBufferSize", currentAudioDevice->getCurrentBufferSizeSamples());

        if (! currentSetup.useDefaultInputChannels)
            xml.setAttribute ("audioDeviceInChans", currentSetup.inputChannels.toString (2));

        if (! currentSetup.useDefaultOutputChannels)
            xml.setAttribute ("audioDeviceOutChans", currentSetup.outputChannels.toString (2));
    }

    for (auto& input : enabledMidiInputs)
        xml.createNewChildElement ("MIDIINPUT")->setAttribute ("name", input->getName());

    // Saved names of devices that are absent now are written again, so they are not forgotten
    // while unplugged.
    const auto presentInputs = midiSystem->getInputNames();
    for (auto& name : midiInsFromXml)
        if (! nameIsPresent (presentInputs, name))
            xml.createNewChildElement ("MIDIINPUT")->setAttribute ("name", name);

    for (auto& output : enabledMidiOutputs)
        xml.createNewChildElement ("MIDIOUTPUT")->setAttribute ("name", output->getName());

    const auto presentOutputs = midiSystem->getOutputNames();
    for (auto& name : midiOutsFromXml)
        if (! nameIsPresent (presentOutputs, name))
            xml.createNewChildElement ("MIDIOUTPUT")->setAttribute ("name", name);

    writeKeepTimingToXml (xml);
}

std::unique_ptr<juce::XmlElement> DeviceManager::createStateXml() const
{
    // Null until initialise or a user choice has set an explicit state.
    if (lastExplicitSettings == nullptr)
        return {};

    // A copy, so the connections written into it never end up in lastExplicitSettings.
    auto xml = std::make_unique<juce::XmlElement> (*lastExplicitSettings);
    writeJackConnectionsToXml (*xml);
    return xml;
}

void DeviceManager::writeJackConnectionsToXml (juce::XmlElement& xml) const
{
    // Asked for when saved: patchbays connect and disconnect at any time.
    for (auto* tag : { "MIDIINPUT", "MIDIOUTPUT" })
    {
        for (auto* child : xml.getChildWithTagNameIterator (tag))
        {
            const auto name = child->getStringAttribute ("name");

            // Only JACK names have connections, and an empty list leaves the element as it was.
            if (JackMidiDeviceSystem::isJackName (name))
            {
                const auto connections = jackMidi->getConnections (name);
                if (! connections.isEmpty())
                    child->setAttribute ("jackConnections", connections.joinIntoString ("\n"));
            }
        }
    }
}

MidiDeviceSystem& DeviceManager::getMidiDeviceSystem() const noexcept
{
    // The platform system underneath the JACK layer, not the wrapping layer itself.
    return jackMidi->getPlatform();
}

void DeviceManager::openRememberedMidiDevices()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto inputs = midiSystem->getInputNames();
    // Only saved JACK names that are listed now and not yet open are opened. Other saved devices
    // are left alone, and setMidiInputEnabled would skip an open one anyway.
    for (auto& name : midiInsFromXml)
        if (JackMidiDeviceSystem::isJackName (name) && inputs.contains (name) && ! isMidiInputEnabled (name))
            setMidiInputEnabled (name, true);

    const auto outputs = midiSystem->getOutputNames();
    for (auto& name : midiOutsFromXml)
        if (JackMidiDeviceSystem::isJackName (name) && outputs.contains (name) && ! isMidiOutputEnabled (name))
            setMidiOutputEnabled (name, true);
}

//==============================================================================
namespace
{
    struct RetryTimer : public juce::Timer
    {
        // Each tick calls the stored function; the timer is owned by lostDeviceRetry, so resetting
        // it stops the retries.
        explicit RetryTimer (std::function<void()> f) : retry (std::move (f)) {}
        void timerCallback() override { retry(); }
        std::function<void()> retry;
    };
}

void DeviceManager::fallBackFromLostDevice()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto lostName = currentSetup.outputDeviceName.isNotEmpty() ? currentSetup.outputDeviceName
                                                                     : currentSetup.inputDeviceName;
    lostSetup = std::make_unique<AudioDeviceSetup> (currentSetup);
    lostType = currentDeviceType;

    // The user's choice stays what is saved: the fallback is for the time being.
    auto chosen = createStateXml();
    closeAudioDevice();
    listNeedsScanning = true;
    // Opening a default device may rewrite the saved state, so the state taken above is put back
    // afterwards.
    initialiseDefault();
    lastExplicitSettings = std::move (chosen);

    const auto* now = currentAudioDevice.get();
    const auto message = "The " + lostType + " device \"" + lostName + "\" has gone (the JACK server stopped).\n\n"
                       + "The program runs on " + (now != nullptr ? "\"" + now->getName() + "\"" : juce::String ("no device"))
                       + " meanwhile and returns to \"" + lostName + "\" when it is back.";

    lostDeviceRetry = std::make_unique<RetryTimer> ([this] { retryLostDevice(); });
    // Retried once a second until the lost device is back or the user picks another device.
    lostDeviceRetry->startTimer (1000);

    sendChangeMessage();

    if (onAudioDeviceLost != nullptr)
        onAudioDeviceLost (message);
}

void DeviceManager::retryLostDevice()
{
    // Waits until the JACK server runs and the type lists every lost device name again.
    if (lostSetup == nullptr || ! JackAudioIODeviceType::isServerRunning())
        return;

    auto* type = findType (lostType);
    if (type == nullptr)
        return;

    type->scanForDevices();
    const auto& setup = *lostSetup;

    if ((setup.outputDeviceName.isNotEmpty() && ! type->getDeviceNames (false).contains (setup.outputDeviceName))
        || (setup.inputDeviceName.isNotEmpty() && ! type->getDeviceNames (true).contains (setup.inputDeviceName)))
        return;

    auto chosen = createStateXml();
    // Moved out before reopening, so during the attempt no lost setup is pending. It is put back
    // below only if the attempt fails.
    auto wanted = std::move (lostSetup);
    lostDeviceRetry->stopTimer();

    closeAudioDevice();
    currentDeviceType = lostType;

    // The opened device is not treated as a user choice, so the saved state is not rewritten here
    // and is restored from chosen below.
    if (setAudioDeviceSetup (*wanted, false).isNotEmpty())
    {
        // Not yet: keep trying, and keep a device running meanwhile.
        lostSetup = std::move (wanted);
        initialiseDefault();
        lostDeviceRetry->startTimer (1000);
    }
    else
    {
        // On success, the JACK MIDI devices remembered from the saved state are opened as well.
        openRememberedMidiDevices();
    }

    // The fallback period leaves no trace in what is saved.
    lastExplicitSettings = std::move (chosen);
    sendChangeMessage();
}

//==============================================================================
void DeviceManager::setMidiInputEnabled (const juce::String& name, bool enabled)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (enabled == isMidiInputEnabled (name))
        return;

    if (enabled)
    {
        // Only names listed now can open. A failed open leaves the input closed, but the state is
        // still rewritten and listeners notified.
        if (midiSystem->getInputNames().contains (name))
        {
            if (auto input = midiSystem->openInput (name, *callbackHandler))
            {
                enabledMidiInputs.push_back (std::move (input));
                enabledMidiInputs.back()->start();
            }
        }
    }
    else
    {
        // Every open input with that name is closed, scanning from the back so indices stay valid.
        for (int i = (int) enabledMidiInputs.size(); --i >= 0;)
            if (enabledMidiInputs[(size_t) i]->getName() == name)
                closeMidiInput (i);
    }

    updateXml();
    sendChangeMessage();
}

bool DeviceManager::isMidiInputEnabled (const juce::String& name) const
{
    for (auto& input : enabledMidiInputs)
        if (input->getName() == name)
            return true;
    return false;
}

void DeviceManager::closeMidiInput (int index)
{
    // Deleting the device stops its thread; it waits for a delivery in progress, which
    // never waits for the message thread.
    auto input = std::move (enabledMidiInputs[(size_t) index]);
    // Removed from the list before it stops, so name lookups no longer find it.
    enabledMidiInputs.erase (enabledMidiInputs.begin() + index);
    input->stop();
    input.reset();
}

void DeviceManager::setMidiOutputEnabled (const juce::String& name, bool enabled)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (enabled == isMidiOutputEnabled (name))
        return;

    if (enabled)
    {
        if (midiSystem->getOutputNames().contains (name))
        {
            if (auto output = midiSystem->openOutput (name))
            {
                // JACK MIDI writes the audio thread's blocks into the running cycle itself.
                if (! JackMidiDeviceSystem::isJackName (name))
                    output = queueForSending (std::move (output));

                // The layers go device, then queue (for outputs that are not JACK), then tracker
                // outermost, which is why queueOf looks through the tracker.
                enabledMidiOutputs.push_back (trackSoundingNotes (std::move (output)));
                enabledMidiOutputs.back()->startBackgroundThread();
            }
        }
    }
    else
    {
        // Every open output with that name is closed, from the back.
        for (int i = (int) enabledMidiOutputs.size(); --i >= 0;)
            if (enabledMidiOutputs[(size_t) i]->getName() == name)
                closeMidiOutput (i);
    }

    updateXml();
    sendChangeMessage();
}

bool DeviceManager::isMidiOutputEnabled (const juce::String& name) const
{
    for (auto& output : enabledMidiOutputs)
        if (output->getName() == name)
            return true;
    return false;
}

void DeviceManager::closeMidiOutput (int index)
{
    auto output = std::move (enabledMidiOutputs[(size_t) index]);
    enabledMidiOutputs.erase (enabledMidiOutputs.begin() + index);

    // No output node may keep sending through a deleted device, even before the
    // change message has re-wired the nodes.
    // The nodes hold the tracker in front of the queue; nothing should hold the queue
    // itself, but a slot that did must not keep it either.
    MidiOutputSlot::detachEverywhere (output.get());
    // The note-offs come from the tracker before the background thread stops, so they are queued
    // behind what is already waiting.
    MidiOutputSlot::detachEverywhere (queueOf (*output));
    releaseSoundingNotes (*output);
    output->stopBackgroundThread(); // sends what is still queued, the note-offs last
    // Read after the thread has stopped and before the queue goes, then added to the count kept
    // under the device's name.
    keepDroppedCount (*output);
    output.reset();
}

//==============================================================================
std::unique_ptr<MidiDeviceSystem::Output> DeviceManager::queueForSending (std::unique_ptr<MidiDeviceSystem::Output> device)
{
    // The name is read before the device is moved into the queue.
    const auto name = device->getName();
    auto queued = std::make_unique<QueuedMidiOutput> (std::move (device));
    queued->setKeepsTiming (midiOutputsKeepingTiming.contains (name));
    return queued;
}

QueuedMidiOutput* DeviceManager::findQueuedOutput (const juce::String& name) const
{
    // JACK outputs have no queue, so for them the answer is null.
    for (auto& output : enabledMidiOutputs)
        if (output->getName() == name)
            if (auto* queued = queueOf (*output))
                return queued;

    return nullptr;
}

void DeviceManager::keepDroppedCount (MidiDeviceSystem::Output& closing)
{
    // Counts from closed outputs add up per name across repeated open and close cycles.
    if (auto* queued = queueOf (closing))
        if (const auto count = queued->getNumDropped(); count > 0)
            droppedByClosedOutputs.set (closing.getName(), droppedByClosedOutputs[closing.getName()] + count);
}

void DeviceManager::setMidiOutputKeepsTiming (const juce::String& name, bool shouldKeepTiming)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (midiOutputKeepsTiming (name) == shouldKeepTiming)
        return;

    // The choice is stored by name even when no such output is open, and a queue opened later
    // picks it up.
    if (shouldKeepTiming)
        midiOutputsKeepingTiming.add (name);
    else
        midiOutputsKeepingTiming.removeString (name);

    if (auto* queued = findQueuedOutput (name))
        queued->setKeepsTiming (shouldKeepTiming);

    updateXml();
    sendChangeMessage();
}

bool DeviceManager::midiOutputKeepsTiming (const juce::String& name) const
{
    return midiOutputsKeepingTiming.contains (name);
}

int DeviceManager::getNumMidiOutputMessagesDropped (const juce::String& name) const
{
    // Drops from outputs already closed plus those of the open queue with that name.
    int count = droppedByClosedOutputs[name];

    if (auto* queued = findQueuedOutput (name))
        count += queued->getNumDropped();

    return count;
}

bool DeviceManager::waitUntilMidiOutputsSent (int timeoutMs) const
{
    // One deadline for all outputs: each wait gets only the time left, clamped at zero. With a
    // timeout of 100 ms and 70 ms spent on the first output, the second gets 30 ms.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    for (auto& output : enabledMidiOutputs)
        if (auto* queued = queueOf (*output))
            if (! queued->waitUntilSent ((int) juce::jmax ((juce::int64) 0, (juce::int64) end - (juce::int64) juce::Time::getMillisecondCounter())))
                return false;

    return true;
}

void DeviceManager::readKeepTimingFromXml (const juce::XmlElement& xml)
{
    // Set-ups written before the choice existed have no attribute: off.
    midiOutputsKeepingTiming.clear();

    // Names are added once each, whatever the number of elements that repeat them.
    for (auto* child : xml.getChildWithTagNameIterator ("MIDIOUTPUT"))
        if (child->getBoolAttribute ("keepTiming", false))
            midiOutputsKeepingTiming.addIfNotAlreadyThere (child->getStringAttribute ("name"));

    // Applied at once to queues already open.
    for (auto& output : enabledMidiOutputs)
        if (auto* queued = queueOf (*output))
            queued->setKeepsTiming (midiOutputKeepsTiming (output->getName()));
}

void DeviceManager::writeKeepTimingToXml (juce::XmlElement& xml) const
{
    // Only a true choice is written; a missing attribute reads back as off.
    for (auto* child : xml.getChildWithTagNameIterator ("MIDIOUTPUT"))
        if (midiOutputKeepsTiming (child->getStringAttribute ("name")))
            child->setAttribute ("keepTiming", true);
}

std::unique_ptr<MidiDeviceSystem::Output> DeviceManager::trackSoundingNotes (std::unique_ptr<MidiDeviceSystem::Output> device)
{
    // The nodes send through the tracker, so that closing the device, a panic or a
    // replaced graph knows which notes the device has sounding.
    return std::make_unique<NoteTrackingMidiOutput> (std::move (device));
}

NoteTrackingMidiOutput* DeviceManager::trackerOf (MidiDeviceSystem::Output& output)
{
    return dynamic_cast<NoteTrackingMidiOutput*> (&output);
}

QueuedMidiOutput* DeviceManager::queueOf (MidiDeviceSystem::Output& output)
{
    // Looks through the tracker first; a bare queue is also found.
    if (auto* tracker = trackerOf (output))
        return dynamic_cast<QueuedMidiOutput*> (&tracker->getTarget());

    return dynamic_cast<QueuedMidiOutput*> (&output);
}

void DeviceManager::releaseSoundingNotes (MidiDeviceSystem::Output& output)
{
    // Outputs without a tracker get no note-offs.
    if (auto* tracker = trackerOf (output))
        tracker->sendNoteOffsForSoundingNotes();
}

void DeviceManager::panic()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // From this thread the queue takes the messages after what the audio thread has
    // already handed it; the nodes keep sending meanwhile, nothing is dropped.
    for (auto& output : enabledMidiOutputs)
        if (auto* tracker = trackerOf (*output))
            tracker->sendPanic();
}

juce::StringArray DeviceManager::getOpenMidiInputNames() const
{
    juce::StringArray names;
    for (auto& input : enabledMidiInputs)
        names.add (input->getName());
    return names;
}

juce::StringArray DeviceManager::getOpenMidiOutputNames() const
{
    juce::StringArray names;
    for (auto& output : enabledMidiOutputs)
        names.add (output->getName());
    return names;
}

MidiDeviceSystem::Output* DeviceManager::getOpenMidiOutput (const juce::String& name) const
{
    for (auto& output : enabledMidiOutputs)
        if (output->getName() == name)
            return output.get();
    return nullptr;
}

//==============================================================================
void DeviceManager::addMidiInputCallback (const juce::String& name, juce::MidiInputCallback* callback)
{
    // The same name and callback pair can be added twice. An empty name receives messages from
    // every input.
    if (callback == nullptr)
        return;

    const juce::ScopedLock sl (midiCallbackLock);
    midiCallbacks.add ({ name, callback });
}

void DeviceManager::removeMidiInputCallback (const juce::String& name, juce::MidiInputCallback* callback)
{
    for (int i = midiCallbacks.size(); --i >= 0;)
    {
        const auto& info = midiCallbacks.getReference (i);

        // A null callback removes every callback registered under that name.
        if (info.deviceName == name && (callback == nullptr || info.callback == callback))
        {
            const juce::ScopedLock sl (midiCallbackLock);
            midiCallbacks.remove (i);
        }
    }
}

void DeviceManager::removeMidiInputCallbackEverywhere (juce::MidiInputCallback* callback)
{
    if (callback == nullptr)
        return;

    auto& r = managerRegistry();
    // The registry lock is held while each manager's callback lock is taken in turn, so no manager
    // can be destroyed during the sweep.
    const juce::ScopedLock sl (r.lock);

    for (auto* manager : r.managers)
    {
        const juce::ScopedLock ml (manager->midiCallbackLock);

        for (int i = manager->midiCallbacks.size(); --i >= 0;)
            if (manager->midiCallbacks.getReference (i).callback == callback)
                manager->midiCallbacks.remove (i);
    }
}

void DeviceManager::handleIncomingMidiMessageInt (MidiDeviceSystem::Input& source, const juce::MidiMessage& message)
{
    // Active sense messages never reach the callbacks.
    if (message.isActiveSense())
        return;

    const auto sourceName = source.getName();
    // Delivery happens on the input's thread under midiCallbackLock, so a removal waits for any
    // delivery in progress.
    const juce::ScopedLock sl (midiCallbackLock);

    for (auto& info : midiCallbacks)
        if (info.deviceName.isEmpty() || info.deviceName == sourceName)
            info.callback->handleIncomingMidiMessage (source.getJuceInput(), message);
}

} // namespace quarniva
