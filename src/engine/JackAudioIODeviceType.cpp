/*
 * Presents a JACK server's other clients as audio devices and runs one of them through a JUCE
 * callback. Scanning groups audio port names by client, and each client name becomes one input or
 * output device. A Device opens its own JACK client and registers one port for each audio port of
 * the chosen clients. open() activates that client and connects the ports one to one. The process
 * callback hands JACK's port buffers to the AudioIODeviceCallback under callbackLock, between the
 * MIDI system's beginCycle and endCycle. When the server shuts down, the device is flagged and the
 * type's listeners are told on the message thread. That goes through a shared atomic pointer the
 * type clears when it is destroyed.
 */
#include "engine/JackAudioIODeviceType.h"

#include "engine/JackMidiDeviceSystem.h"

#include <jack/jack.h>

namespace quarniva
{

namespace
{
    /** The short names of a client's audio ports that send (isSending) or take audio. */
    juce::StringArray audioPortsOf (jack_client_t* client, const juce::String& clientName, bool isSending)
    {
        juce::StringArray names;

        // An empty client name yields no ports, which is how a device with only an input or only
        // an output ends up with no ports on the other side.
        if (client == nullptr || clientName.isEmpty())
            return names;

        if (auto* found = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                          isSending ? JackPortIsOutput : JackPortIsInput))
        {
            for (auto** name = found; *name != nullptr; ++name)
            {
                const juce::String full (*name);
                // Only the part of the full name before the first colon is compared, so it must
                // equal the client name exactly. The full name is kept because jack_connect needs
                // it.
                if (full.upToFirstOccurrenceOf (":", false, false) == clientName)
                    names.add (full);
            }

            jack_free (found);
        }

        return names;
    }

    jack_client_t* openClient (const char* name)
    {
        jack_status_t status {};
        // JackNoStartServer means asking for a client never launches a server; with none running,
        // the result is null.
        return jack_client_open (name, JackNoStartServer, &status);
    }

    void quietLibrary()
    {
        // A missing server is an ordinary case, not one for the console.
        static const bool done = []
        {
            jack_set_error_function ([] (const char*) {});
            jack_set_info_function ([] (const char*) {});
            return true;
        }();
        (void) done;
    }
}

//==============================================================================
class JackAudioIODeviceType::Device : public juce::AudioIODevice
{
public:
    Device (JackAudioIODeviceType& owner, const juce::String& inName, const juce::String& outName)
        : juce::AudioIODevice (outName.isEmpty() ? inName : outName, "JACK"),
          inputName (inName), outputName (outName), midi (owner.midi), typeAlive (owner.alive)
    {
        client = openClient (clientName);

        if (client == nullptr)
        {
            lastError = "No JACK client running";
            return;
        }

        // Input channels come from the input client's sending ports, and output channels go to the
        // output client's receiving ports. Port i of this client pairs with entry i of these
        // lists.
        inputSources = audioPortsOf (client, inputName, true);
        outputTargets = audioPortsOf (client, outputName, false);

        for (int i = 0; i < inputSources.size(); ++i)
            inputPorts.add (jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        for (int i = 0; i < outputTargets.size(); ++i)
            outputPorts.add (jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

        // Rate and size are read once here, and the available-rate and buffer-size lists report
        // only these values.
        sampleRate = (double) jack_get_sample_rate (client);
        bufferSize = (int) jack_get_buffer_size (client);
    }

    ~Device() override
    {
        close();

        if (client != nullptr)
            jack_client_close (client);
    }

    bool hasServerGone() const noexcept { return serverGone.load(); }

    juce::StringArray getOutputChannelNames() override { return shortNames (outputTargets); }
    juce::StringArray getInputChannelNames() override { return shortNames (inputSources); }

    juce::Array<double> getAvailableSampleRates() override
    {
        if (client == nullptr)
            return {};
        return { sampleRate };
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        if (client == nullptr)
            return {};
        return { bufferSize };
    }

    int getDefaultBufferSize() override { return bufferSize; }
    int getCurrentBufferSizeSamples() override { return client != nullptr ? bufferSize : 0; }
    double getCurrentSampleRate() override { return client != nullptr ? sampleRate : 0.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    int getXRunCount() const noexcept override { return xruns.load(); }
    bool isOpen() override { return isOpenFlag; }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double, int) override
    {
        if (client == nullptr)
        {
            lastError = "No JACK client running";
            return lastError;
        }

        close();
        lastError.clear();
        xruns = 0;

        // Everything the process callback reads is settled before the client is active.
        activeInputs.clear();
        activeOutputs.clear();
        activeInputPorts.clearQuick();
        activeOutputPorts.clearQuick();

        // Channel bit i selects registered port i. The active lists are packed, so the process
        // callback walks only the chosen ports and builds channel arrays with no gaps.
        for (int i = 0; i < inputPorts.size(); ++i)
            if (inputChannels[i] && inputPorts[i] != nullptr)
            {
                activeInputs.setBit (i);
                activeInputPorts.add (inputPorts[i]);
            }

        for (int i = 0; i < outputPorts.size(); ++i)
            if (outputChannels[i] && outputPorts[i] != nullptr)
            {
                activeOutputs.setBit (i);
                activeOutputPorts.add (outputPorts[i]);
            }

        inChannels.calloc ((size_t) activeInputPorts.size() + 1);
        outChannels.calloc ((size_t) activeOutputPorts.size() + 1);

        // Callbacks must be set before jack_activate, since JACK may call process as soon as the
        // client is active.
        jack_set_process_callback (client, processCallback, this);
        jack_set_xrun_callback (client, xrunCallback, this);
        jack_on_info_shutdown (client, shutdownCallback, this);

        // The MIDI system gets the client before activation and is told afterwards. If activation
        // fails, it is detached again and told the server is still there.
        if (midi != nullptr)
            midi->attachClient (client);

        if (jack_activate (client) != 0)
        {
            if (midi != nullptr)
                midi->detachClient (false);

            lastError = "Cannot activate the JACK client";
            return lastError;
        }

        isOpenFlag = true;

        if (midi != nullptr)
            midi->clientActivated();

        const juce::String ownName (jack_get_client_name (client));

        // jack_connect needs an active client, so connections are made only after activation. A
        // failed connection is not reported.
        for (int i = 0; i < inputPorts.size(); ++i)
            if (activeInputs[i])
                jack_connect (client, inputSources[i].toRawUTF8(), jack_port_name (inputPorts[i]));

        for (int i = 0; i < outputPorts.size(); ++i)
            if (activeOutputs[i])
                jack_connect (client, jack_port_name (outputPorts[i]), outputTargets[i].toRawUTF8());

        return {};
    }

    void close() override
    {
        // Stopping first means the callback has left process() and been told it stopped before the
        // client is taken down.
        stop();

        if (! isOpenFlag)
            return;

        isOpenFlag = false;

        // The MIDI ports first: their connections are remembered while they still exist.
        if (midi != nullptr)
            midi->detachClient (serverGone.load());

        // When the server is gone, the client must not be deactivated against it; only the flag
        // and the MIDI detach run.
        if (! serverGone.load())
            jack_deactivate (client);
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpenFlag || newCallback == nullptr)
            return;

        // audioDeviceAboutToStart is called outside the lock, and only for a new callback.
        // Restarting with the same one swaps nothing.
        if (newCallback != callback)
            newCallback->audioDeviceAboutToStart (this);

        const juce::ScopedLock sl (callbackLock);
        callback = newCallback;
    }

    void stop() override
    {
        juce::AudioIODeviceCallback* old = nullptr;

        {
            // Once the lock is released, process() can no longer be inside the old callback,
            // because it calls the callback while holding the lock. That makes audioDeviceStopped
            // safe to call after it.
            const juce::ScopedLock sl (callbackLock);
            old = callback;
            callback = nullptr;
        }

        if (old != nullptr)
            old->audioDeviceStopped();
    }

private:
    static juce::StringArray shortNames (const juce::StringArray& fullNames)
    {
        juce::StringArray names;
        for (auto& name : fullNames)
            names.add (name.fromFirstOccurrenceOf (":", false, false));
        return names;
    }

    static int processCallback (jack_nframes_t numFrames, void* arg)
    {
        static_cast<Device*> (arg)->process (numFrames);
        return 0;
    }

    void process (jack_nframes_t numFrames) noexcept
    {
        if (midi != nullptr)
            midi->beginCycle (numFrames);

        const int numIns = activeInputPorts.size(), numOuts = activeOutputPorts.size();

        // Port buffers are fetched every cycle, for numFrames, because JACK's buffer pointers are
        // valid only within one process call.
        for (int i = 0; i < numIns; ++i)
            inChannels[i] = static_cast<float*> (jack_port_get_buffer (activeInputPorts.getUnchecked (i), numFrames));

        for (int i = 0; i < numOuts; ++i)
            outChannels[i] = static_cast<float*> (jack_port_get_buffer (activeOutputPorts.getUnchecked (i), numFrames));

        {
            const juce::ScopedLock sl (callbackLock);

            if (callback != nullptr)
            {
                callback->audioDeviceIOCallbackWithContext (inChannels, numIns, outChannels, numOuts,
                                                            (int) numFrames, {});
            }
            else
            {
                // With no callback, the outputs are cleared so the ports send silence rather than
                // stale data.
                for (int i = 0; i < numOuts; ++i)
                    juce::FloatVectorOperations::clear (outChannels[i], (int) numFrames);
            }
        }

        if (midi != nullptr)
            midi->endCycle();
    }

    static int xrunCallback (void* arg)
    {
        // Counted on JACK's thread and reset to zero by open().
        ++static_cast<Device*> (arg)->xruns;
        return 0;
    }

    static void shutdownCallback (jack_status_t, const char*, void* arg)
    {
        // JACK's thread, and the server is gone: tell the type's listeners (the device
        // manager) on the message thread.
        auto* self = static_cast<Device*> (arg);
        self->serverGone = true;

        // The shared pointer is copied into the closure, so the atomic outlives this device. The
        // type nulls it in its destructor, so a late call finds no type and does nothing.
        auto typeFlag = self->typeAlive;
        juce::MessageManager::callAsync ([typeFlag]
        {
            if (auto* type = typeFlag->load())
                type->callDeviceChangeListeners();
        });
    }

    const juce::String inputName, outputName;
    JackMidiDeviceSystem* midi;
    std::shared_ptr<std::atomic<JackAudioIODeviceType*>> typeAlive;

    jack_client_t* client = nullptr;
    juce::StringArray inputSources, outputTargets;
    juce::Array<jack_port_t*> inputPorts, outputPorts, activeInputPorts, activeOutputPorts;
    juce::HeapBlock<float*> inChannels, outChannels;
    juce::BigInteger activeInputs, activeOutputs;
    double sampleRate = 0.0;
    int bufferSize = 0;
    bool isOpenFlag = false;
    juce::String lastError;

    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<int> xruns { 0 };
    std::atomic<bool> serverGone { false };

    friend class JackAudioIODeviceType;
};

//==============================================================================
JackAudioIODeviceType::JackAudioIODeviceType (JackMidiDeviceSystem* midiToUse)
    : juce::AudioIODeviceType ("JACK"),
      midi (midiToUse),
      alive (std::make_shared<std::atomic<JackAudioIODeviceType*>> (this))
{
    quietLibrary();
}

JackAudioIODeviceType::~JackAudioIODeviceType()
{
    // Any shutdown notice still queued for the message thread sees null and skips the listener
    // call.
    alive->store (nullptr);
}

bool JackAudioIODeviceType::isDeviceWithServerGone (juce::AudioIODevice* device)
{
    auto* jack = dynamic_cast<Device*> (device);
    return jack != nullptr && jack->hasServerGone();
}

bool JackAudioIODeviceType::isServerRunning()
{
    quietLibrary();

    // The probe client is closed again at once; only whether it could be opened matters.
    if (auto* client = openClient ("Quarniva Plexadra probe"))
    {
        jack_client_close (client);
        return true;
    }

    return false;
}

void JackAudioIODeviceType::scanForDevices()
{
    hasScanned = true;
    inputNames.clear();
    outputNames.clear();

    auto* client = openClient ("Quarniva Plexadra scan");
    if (client == nullptr)
        return;

    auto collect = [client] (juce::StringArray& names, unsigned long flags)
    {
        if (auto* found = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags))
        {
            for (auto** name = found; *name != nullptr; ++name)
            {
                const auto owner = juce::String (*name).upToFirstOccurrenceOf (":", false, false);
                // Clients whose names start with clientName are left out. That covers the clients
                // this type's own devices open.
                if (! owner.startsWith (clientName))
                    names.addIfNotAlreadyThere (owner);
            }

            jack_free (found);
        }
    };

    // Input devices are clients with sending audio ports, and output devices are clients with
    // receiving ones. addIfNotAlreadyThere keeps one entry per client, however many ports it has.
    collect (inputNames, JackPortIsOutput);
    collect (outputNames, JackPortIsInput);
    jack_client_close (client);
}

juce::StringArray JackAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int JackAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int JackAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* d = dynamic_cast<Device*> (device))
        return (asInput ? inputNames : outputNames).indexOf (asInput ? d->inputName : d->outputName);

    return -1;
}

juce::AudioIODevice* JackAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName)
{
    const auto inIndex = inputNames.indexOf (inputDeviceName);
    const auto outIndex = outputNames.indexOf (outputDeviceName);

    if (inIndex < 0 && outIndex < 0)
        return nullptr;

    // An unknown name on one side becomes an empty name, so that side gets no ports.
    auto device = std::make_unique<Device> (*this, inIndex >= 0 ? inputDeviceName : juce::String(),
                                            outIndex >= 0 ? outputDeviceName : juce::String());
    // A client that could not be opened makes the device useless, so the unique_ptr deletes it and
    // null is returned.
    if (device->client == nullptr)
        return nullptr;

    return device.release();
}

} // namespace quarniva
