#pragma once

#include "engine/HostedPluginChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quarniva
{

/**
    An external plug-in that runs in a host process of its own (the program's executable
    started with "--host-plugin"), so that whatever the plug-in does wrong ends that
    process only: the program keeps running, the block is shown as crashed and can be
    restarted with the last state it reported.

    Per buffer, the block's MIDI goes to the host through shared memory and the answer is
    awaited only until a deadline (the smaller of half the buffer period and 2 ms): a
    late answer makes that buffer pass nothing from the plug-in and is counted; what it
    held goes out at the start of the next buffer, and input the busy host could not take
    goes to it with the next request, so a late buffer delays notes and loses none. Control
    traffic (load, prepare, state, programs, editor) goes over a socket, in requests the
    calling thread waits for, with a time limit; a host that misses it, or leaves a buffer
    unanswered for longer than hangTimeoutMs, is ended and counts as crashed.

    Parameters are mirrored: the host reports each value in shared memory, a change made
    here is handed over there and applied before the plug-in's next buffer.

    Threads: create, prepareToPlay, releaseResources, state, programs, editor and
    restart on the message thread (state also from any other non-audio thread);
    processBlock on the audio thread, which never allocates, locks or waits past the
    deadline. A reader thread of its own receives the host's messages and notices its end.
*/
class RemotePluginInstance : public juce::AudioPluginInstance,
                             public juce::ChangeBroadcaster,
                             private juce::Timer
{
public:
    static constexpr const char* commandLineSwitch = "--host-plugin";

    ~RemotePluginInstance() override;

    /** Starts a host process for the plug-in and loads it there; null (and why) when the
        process did not start or could not load the plug-in. Message thread. */
    static std::unique_ptr<RemotePluginInstance> create (const juce::PluginDescription& description,
                                                         double sampleRate, int bufferSize, juce::String& error);

    //==============================================================================
    /** Which plug-ins are created here: with out-of-process hosting on, every external
        plug-in except those the user chose to run inside the program. The executable
        that serves as host process defaults to the running one. Message thread. */
    static void setOutOfProcessHosting (bool shouldHostOutside);
    static bool isOutOfProcessHostingOn();
    static void setHostExecutable (const juce::File& executable);
    /** Where the host processes' output goes (what plug-in libraries print); the
        program's own error output by default. */
    static void setHostLogFile (const juce::File& logFile);
    static bool shouldHostOutside (const juce::PluginDescription& description);
    static void setRunsInside (const juce::PluginDescription& description, bool runsInside);
    static bool runsInside (const juce::PluginDescription& description);
    /** The identifiers of the plug-ins that run inside, for the settings. */
    static juce::StringArray getRunInsideIdentifiers();
    static void setRunInsideIdentifiers (const juce::StringArray& identifiers);

    /** For tests: a fixed answer deadline instead of the one the buffer period gives. 0 restores it. */
    static void setAnswerDeadlineForTests (double milliseconds);

    static constexpr int hangTimeoutMs = 3000;
    /** How long the audio thread watches for an answer before it sleeps on it. */
    static constexpr std::int64_t answerSpinNs = 100000;
    static constexpr int controlTimeoutMs = 20000;

    //==============================================================================
    /** False once the host process ended (crashed, killed, hung and ended). */
    bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }

    /** Why the host ended ("crashed with signal 11 (Segmentation fault)", ...); empty while it runs. */
    juce::String getFailure() const;

    /** Starts a new host process, loads the plug-in and restores the last state it
        reported. False (and getFailure says why) when that fails. Message thread; the
        block must be out of processing (the graph's suspendNode) while it restarts. */
    bool restart();

    /** Buffers whose answer came too late and passed nothing. */
    juce::uint64 getLateBufferCount() const noexcept { return lateBuffers.load (std::memory_order_relaxed); }

    /** The host process's id (for tests), -1 when none runs. */
    int getProcessId() const noexcept { return pid.load(); }

    /** Opens the plug-in's own editor (the generic one when it has none) as a window of
        the host process, with this title and top-left corner; the host reports where it
        was when the user closes it. */
    void openEditorWindow (const juce::String& title, juce::Point<int> topLeft);
    void closeEditorWindow();
    bool isEditorWindowOpen() const noexcept { return editorOpen.load(); }
    /** Told the window's last position when the user closed it in the host. Message thread. */
    std::function<void (juce::Point<int>)> onEditorWindowClosed;

    //==============================================================================
    void fillInPluginDescription (juce::PluginDescription& d) const override { d = description; }
    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return takesMidi; }
    bool producesMidi() const override { return givesMidi; }
    /** Whether the plug-in has an editor of its own; it opens in the host (openEditorWindow). */
    bool hasEditor() const override { return pluginHasEditor; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return juce::jmax (1, programNames.size()); }
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override { return programNames[index]; }
    void changeProgramName (int, const juce::String&) override {}
    /** The block's bus layout goes to the plug-in in its host (the configuration window
        changes it while the block is out of processing). Message thread. */
    void processorLayoutsChanged() override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    class Parameter;

    RemotePluginInstance (const juce::PluginDescription&, const juce::AudioProcessor::BusesProperties&);
    static juce::AudioProcessor::BusesProperties busesFor (const juce::PluginDescription&);

    bool startHost (double sampleRate, int bufferSize, juce::String& error);
    void stopHost();
    void readMessages();
    void hostEnded (const juce::String& failure);
    std::unique_ptr<juce::XmlElement> request (const juce::XmlElement& message, int timeoutMs = controlTimeoutMs);
    void handleLoaded (const juce::XmlElement& reply, bool firstLoad);
    void sendLayout();
    void timerCallback() override;

    const juce::PluginDescription description;
    bool takesMidi = true, givesMidi = true, pluginHasEditor = false;
    juce::StringArray programNames;
    int currentProgram = 0;

    std::unique_ptr<HostedPluginChannel> channel;
    int controlSocket = -1;
    std::atomic<int> pid { -1 };
    std::thread reader;
    std::atomic<bool> running { false }, killedForHanging { false }, editorOpen { false };

    // One control request at a time; the reader hands its answer over.
    std::mutex requestLock;
    std::mutex replyLock;
    std::unique_ptr<juce::XmlElement> reply;
    juce::WaitableEvent replyArrived;

    mutable std::mutex failureLock;
    juce::String failure;

    juce::CriticalSection stateLock;
    juce::MemoryBlock lastState;

    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    std::int64_t answerDeadlineNs = 2000000;
    std::uint32_t sentRequests = 0;
    // Audio thread: whether the last request's answer came after its buffer (it is passed
    // on in the next one), and the input of buffers the busy host could not take yet.
    bool answerCameLate = false;
    std::array<std::uint8_t, HostedPluginChannel::eventAreaBytes> heldInput {};
    std::uint32_t heldInputBytes = 0;
    std::atomic<std::int64_t> outstandingSinceNs { 0 };
    std::atomic<juce::uint64> lateBuffers { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (RemotePluginInstance)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RemotePluginInstance)
};

} // namespace quarniva
