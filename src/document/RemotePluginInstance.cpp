/*
 * Runs a plug-in in a separate host process and presents it to the rest of the program as an
 * ordinary plug-in instance. startHost launches the process with a shared-memory channel and one
 * end of a socket pair. Control messages (load, layout, state, programs, editor, parameter text)
 * travel over the socket as XML through request, which serialises callers and waits for the REPLY
 * that the reader thread drops into a shared slot. Audio buffers exchange MIDI through shared
 * memory and counters without waiting past a deadline, and parameter values pass through per-slot
 * atomics that a 50 ms timer polls; the same timer kills a host whose buffer stays unanswered.
 * When the host dies the reader records why and broadcasts a change, and restart launches a fresh
 * host and replays the layout and the last known state.
 */
#include "document/RemotePluginInstance.h"

#include "engine/ProgramProcess.h"

#include <cerrno>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarniva
{

namespace
{
    // Process-wide hosting settings, shared by every instance: whether plug-ins go to a separate
    // process, which executable and log to use, and the identifiers of plug-ins kept in this
    // process.
    struct Hosting
    {
        bool outside = false;
        juce::File executable;
        juce::File logFile;
        juce::StringArray runInside;
    };

    Hosting& hosting()
    {
        // A function-local static, so the settings exist on first use whatever the order of static
        // initialisation.
        static Hosting h;
        return h;
    }

    // Overrides the audio answer deadline in milliseconds when above zero; at zero prepareToPlay
    // derives the deadline from the block length.
    std::atomic<double> deadlineForTestsMs { 0.0 };

    // State travels as a base64 attribute of an XML message, so binary plug-in state survives the
    // text channel.
    juce::String stateToText (const juce::MemoryBlock& state) { return state.toBase64Encoding(); }

    juce::MemoryBlock textToState (const juce::String& text)
    {
        juce::MemoryBlock state;
        state.fromBase64Encoding (text);
        return state;
    }
}

//==============================================================================
/** A parameter of the plug-in in the host: its value is the one the host reports, a
    change made here is handed to the host through shared memory. */
class RemotePluginInstance::Parameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    // Reads its description from a PARAMETER child of the host's LOAD reply; a missing "steps"
    // gives 0x7fffffff, and the starting value is the one the host reported.
    Parameter (RemotePluginInstance& o, int i, const juce::XmlElement& info)
        : owner (o), index (i),
          name (info.getStringAttribute ("name")),
          label (info.getStringAttribute ("label")),
          defaultValue ((float) info.getDoubleAttribute ("default")),
          steps (info.getIntAttribute ("steps", 0x7fffffff)),
          discrete (info.getBoolAttribute ("discrete")),
          boolean (info.getBoolAttribute ("boolean")),
          lastSeen ((float) info.getDoubleAttribute ("value"))
    {
        cached.store (lastSeen);
    }

    float getValue() const override { return cached.load (std::memory_order_relaxed); }

    // Only parameters whose index has a shared-memory slot reach the host; past maxParameters, or
    // with no channel, the value just stays in cached.
    void setValue (float newValue) override
    {
        cached.store (newValue, std::memory_order_relaxed);

        if (owner.channel == nullptr || index >= HostedPluginChannel::maxParameters)
            return;

        auto& slot = owner.channel->get().parameters[index];
        // The value is stored before both counters are raised with release ordering, so a host
        // that sees a raised count also sees the new value; the per-slot and global counters let
        // the host notice a request without scanning every slot.
        slot.requested.store (newValue, std::memory_order_relaxed);
        slot.requestCount.fetch_add (1, std::memory_order_release);
        owner.channel->get().parameterRequests.fetch_add (1, std::memory_order_release);
    }

    /** Message thread: takes over what the host reported and tells the listeners. */
    void poll()
    {
        if (owner.channel == nullptr || index >= HostedPluginChannel::maxParameters)
            return;

        const auto reported = owner.channel->get().parameters[index].reported.load (std::memory_order_relaxed);

        // Only a value that differs from the last report is passed on, so a setValue made here is
        // not echoed back to the listeners as a fresh change.
        if (reported != lastSeen)
        {
            lastSeen = reported;
            cached.store (reported, std::memory_order_relaxed);
            sendValueChangedMessageToListeners (reported);
        }
    }

    // Pushes the cached value through setValue again, giving the host the value this side holds.
    void resendToHost() { setValue (getValue()); }

    juce::String getParameterID() const override { return juce::String (index); }
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName (int maximumStringLength) const override { return name.substring (0, maximumStringLength); }
    juce::String getLabel() const override { return label; }
    int getNumSteps() const override { return steps; }
    bool isDiscrete() const override { return discrete; }
    bool isBoolean() const override { return boolean; }
    /** What the plug-in says, asked in its host; the number itself once the host has
        ended. The last answer is kept: an editor asks for the same value on every paint.
        Message thread. */
    juce::String getText (float value, int maximumLength) const override
    {
        // The cached text is reused only for the same value; a failed request returns the value
        // rounded to three decimals and caches nothing, so the next call asks again.
        if (value != textValue || text.isEmpty())
        {
            juce::XmlElement message ("PARAMETERTEXT");
            message.setAttribute ("index", index);
            message.setAttribute ("value", value);

            const auto answer = owner.request (message, hangTimeoutMs);

            if (answer == nullptr || ! answer->hasAttribute ("text"))
                return juce::String (value, 3).substring (0, maximumLength);

            textValue = value;
            text = answer->getStringAttribute ("text");
        }

        return text.substring (0, maximumLength);
    }

    float getValueForText (const juce::String& wanted) const override
    {
        juce::XmlElement message ("PARAMETERTEXT");
        message.setAttribute ("index", index);
        message.setAttribute ("text", wanted);

        if (const auto answer = owner.request (message, hangTimeoutMs); answer != nullptr && answer->hasAttribute ("value"))
            return (float) answer->getDoubleAttribute ("value");

        // Without an answer the text is read as a plain number and clamped to 0..1, so "1.7" gives
        // 1.0 and non-numeric text gives 0.
        return juce::jlimit (0.0f, 1.0f, wanted.getFloatValue());
    }

private:
    RemotePluginInstance& owner;
    // Starts at -1, outside the normalised range, and text starts empty, so the first getText
    // always asks the host; both are mutable because getText is const.
    mutable float textValue = -1.0f;
    mutable juce::String text;
    const int index;
    const juce::String name, label;
    const float defaultValue;
    const int steps;
    const bool discrete, boolean;
    // The last value taken from the host, touched only by poll on the message thread.
    float lastSeen;
    // Shared between setValue, poll and getValue, hence atomic.
    std::atomic<float> cached { 0.0f };
};

//==============================================================================
void RemotePluginInstance::setOutOfProcessHosting (bool shouldHostOutside) { hosting().outside = shouldHostOutside; }
bool RemotePluginInstance::isOutOfProcessHostingOn()                      { return hosting().outside; }
void RemotePluginInstance::setHostExecutable (const juce::File& executable) { hosting().executable = executable; }
void RemotePluginInstance::setHostLogFile (const juce::File& logFile)       { hosting().logFile = logFile; }

// A plug-in goes to the separate process only when hosting outside is on and the plug-in has not
// been marked to run inside.
bool RemotePluginInstance::shouldHostOutside (const juce::PluginDescription& d)
{
    return hosting().outside && ! runsInside (d);
}

void RemotePluginInstance::setRunsInside (const juce::PluginDescription& d, bool inside)
{
    // The identifier is removed before it is added again, so the list never holds duplicates.
    auto& list = hosting().runInside;
    list.removeString (d.createIdentifierString());

    if (inside)
        list.add (d.createIdentifierString());
}

bool RemotePluginInstance::runsInside (const juce::PluginDescription& d)
{
    return hosting().runInside.contains (d.createIdentifierString());
}

juce::StringArray RemotePluginInstance::getRunInsideIdentifiers()                 { return hosting().runInside; }
void RemotePluginInstance::setRunInsideIdentifiers (const juce::StringArray& ids) { hosting().runInside = ids; }
void RemotePluginInstance::setAnswerDeadlineForTests (double ms)                  { deadlineForTestsMs = ms; }

//==============================================================================
juce::AudioProcessor::BusesProperties RemotePluginInstance::busesFor (const juce::PluginDescription& description)
{
    juce::AudioProcessor::BusesProperties buses;

    // A description with zero channels on one side gets no bus on that side; a stereo output gives
    // a single two-channel "Output" bus.
    if (description.numInputChannels > 0)
        buses.addBus (true, "Input", juce::AudioChannelSet::canonicalChannelSet (description.numInputChannels));

    if (description.numOutputChannels > 0)
        buses.addBus (false, "Output", juce::AudioChannelSet::canonicalChannelSet (description.numOutputChannels));

    return buses;
}

RemotePluginInstance::RemotePluginInstance (const juce::PluginDescription& d, const juce::AudioProcessor::BusesProperties& buses)
    : juce::AudioPluginInstance (buses), description (d)
{
}

RemotePluginInstance::~RemotePluginInstance()
{
    stopTimer();
    stopHost();
}

std::unique_ptr<RemotePluginInstance> RemotePluginInstance::create (const juce::PluginDescription& description,
                                                                    double sampleRate, int bufferSize, juce::String& error)
{
    // Returns null when the host cannot be started or does not load the plug-in, leaving the
    // reason in error; the 50 ms timer polls parameters and watches for a hung host.
    JUCE_ASSERT_MESSAGE_THREAD
    std::unique_ptr<RemotePluginInstance> instance (new RemotePluginInstance (description, busesFor (description)));

    if (! instance->startHost (sampleRate, bufferSize, error))
        return {};

    instance->startTimer (50);
    return instance;
}

bool RemotePluginInstance::startHost (double sampleRate, int bufferSize, juce::String& error)
{
    auto newChannel = std::make_unique<HostedPluginChannel>();
    int sockets[2];

    // The socket pair is created close-on-exec so that later child processes do not inherit it.
    if (! newChannel->isValid() || ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        error = TRANS ("The plug-in host process could not be started.");
        return false;
    }

    auto executable = hosting().executable;

    if (executable == juce::File())
        executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    // With no log file set, the host writes to this process's standard error.
    const auto log = hosting().logFile != juce::File() ? hosting().logFile : juce::File ("/proc/self/fd/2");
    const auto newPid = ProgramProcess::start ({ executable.getFullPathName(), commandLineSwitch }, log,
                                               { newChannel->getFileDescriptor(), sockets[1] });
    ::close (sockets[1]);

    // The parent's copy of the child's socket end is closed before this check, so the reader sees
    // end-of-file once the host exits instead of being kept open by its own copy.
    if (newPid <= 0)
    {
        ::close (sockets[0]);
        error = TRANS ("The plug-in host process could not be started.");
        return false;
    }

    channel = std::move (newChannel);
    controlSocket = sockets[0];
    pid = newPid;
    // Counters and flags from an earlier host are reset before the reader starts, so a restarted
    // host does not see stale requests, held MIDI or an old hang.
    sentRequests = 0;
    answerCameLate = false;
    heldInputBytes = 0;
    outstandingSinceNs = 0;
    killedForHanging = false;
    {
        const std::lock_guard<std::mutex> sl (failureLock);
        failure = {};
    }
    // running must be true before the LOAD request, since request returns at once when it is
    // false.
    running = true;
    reader = std::thread ([this] { readMessages(); });

    juce::XmlElement load ("LOAD");
    load.addChildElement (description.createXml().release());
    load.setAttribute ("rate", sampleRate);
    load.setAttribute ("block", bufferSize);

    const auto loaded = request (load);

    if (loaded == nullptr || ! loaded->getBoolAttribute ("ok"))
    {
        // When no reply came, the reader may already have recorded why the host ended; getFailure
        // supplies that reason.
        error = loaded != nullptr ? loaded->getStringAttribute ("error") : getFailure();

        if (error.isEmpty())
            error = TRANS ("The plug-in host process did not load the plug-in.");

        stopHost();
        return false;
    }

    // Parameters and program names are built only on the first load; a restart keeps the existing
    // objects and refreshes only the MIDI, program and editor flags.
    handleLoaded (*loaded, getParameters().isEmpty() && programNames.isEmpty());
    return true;
}

void RemotePluginInstance::handleLoaded (const juce::XmlElement& loaded, bool firstLoad)
{
    // Missing MIDI attributes default to true, so a plug-in is assumed to take and give MIDI
    // unless the host says otherwise.
    takesMidi = loaded.getBoolAttribute ("acceptsMidi", true);
    givesMidi = loaded.getBoolAttribute ("producesMidi", true);
    currentProgram = loaded.getIntAttribute ("program");
    pluginHasEditor = loaded.getBoolAttribute ("hasEditor");

    if (! firstLoad)
        return;

    int index = 0;

    // Parameter indexes follow the order of the PARAMETER children, and the host uses the same
    // numbering for shared-memory slots and text requests.
    for (auto* child : loaded.getChildWithTagNameIterator ("PARAMETER"))
        addHostedParameter (std::make_unique<Parameter> (*this, index++, *child));

    for (auto* child : loaded.getChildWithTagNameIterator ("PROGRAM"))
        programNames.add (child->getStringAttribute ("name"));
}

void RemotePluginInstance::processorLayoutsChanged()
{
    sendLayout();
}

void RemotePluginInstance::sendLayout()
{
    if (! isRunning())
        return;

    juce::XmlElement message ("LAYOUT");
    // Only the first bus on each side is sent; a side without a bus is sent as zero channels.
    message.setAttribute ("inputs", getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0);
    message.setAttribute ("outputs", getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0);
    request (message);
}

void RemotePluginInstance::stopHost()
{
    // pid is taken to -1 first, so the reader, woken by the shutdown, finds no pid and returns
    // without reporting a deliberate stop as a failure.
    const auto ending = pid.exchange (-1);

    if (controlSocket >= 0)
    {
        // The host ends when its socket closes; the reader wakes with it.
        ::shutdown (controlSocket, SHUT_RDWR);
    }

    if (ending > 0)
    {
        int status = 0;

        // Waits up to 100 × 10 ms, about one second, for the host to exit on its own before
        // killing it.
        for (int i = 0; i < 100 && ::waitpid (ending, &status, WNOHANG) == 0; ++i)
            juce::Thread::sleep (10);

        // A child already reaped in the loop makes waitpid return -1 rather than 0, so only a host
        // still running is killed.
        if (::waitpid (ending, &status, WNOHANG) == 0)
        {
            ::kill (ending, SIGKILL);
            ::waitpid (ending, &status, 0);
        }
    }

    // The reader is joined before the socket is closed, so it never reads from a descriptor number
    // that could be reused.
    if (reader.joinable())
        reader.join();

    if (controlSocket >= 0)
        ::close (controlSocket);

    controlSocket = -1;
    running = false;
    editorOpen = false;
}

void RemotePluginInstance::readMessages()
{
    // Runs on the reader thread until the socket closes or a message cannot be read.
    while (auto message = HostedPluginChannel::receiveMessage (controlSocket))
    {
        if (message->hasTagName ("REPLY"))
        {
            {
                const std::lock_guard<std::mutex> sl (replyLock);
                // Only one request waits at a time, so a single slot holds the reply; the lock
                // keeps request from reading it half-moved.
                reply = std::move (message);
            }
            replyArrived.signal();
        }
        else if (message->hasTagName ("EDITORCLOSED"))
        {
            const juce::Point<int> where (message->getIntAttribute ("x"), message->getIntAttribute ("y"));
            editorOpen = false;
            juce::WeakReference<RemotePluginInstance> weakThis (this);

            // The callback runs on the message thread, and the weak reference makes it do nothing
            // once the instance is gone.
            juce::MessageManager::callAsync ([weakThis, where]
            {
                if (auto* self = weakThis.get())
                    if (self->onEditorWindowClosed)
                        self->onEditorWindowClosed (where);
            });
        }
    }

    // The socket closed: the host ended, or is being stopped.
    const auto ended = pid.load();

    if (ended <= 0)
        return;

    int status = 0;

    // The ended host is reaped, with the wait retried when a signal interrupts it.
    while (::waitpid (ended, &status, 0) < 0 && errno == EINTR) {}

    pid = -1;
    // A host ended by request or timerCallback is reported as having stopped answering, not with
    // the signal that killed it.
    hostEnded (killedForHanging ? TRANS ("stopped answering and was ended")
                                : ProgramProcess::describeEnd (status));
}

void RemotePluginInstance::hostEnded (const juce::String& why)
{
    {
        const std::lock_guard<std::mutex> sl (failureLock);
        failure = why;
    }

    running = false;
    editorOpen = false;
    // Wakes a request still waiting, so it sees running is false and returns at once instead of
    // waiting out its timeout.
    replyArrived.signal();

    juce::WeakReference<RemotePluginInstance> weakThis (this);

    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* self = weakThis.get())
            self->sendChangeMessage();
    });
}

juce::String RemotePluginInstance::getFailure() const
{
    const std::lock_guard<std::mutex> sl (failureLock);
    return failure;
}

std::unique_ptr<juce::XmlElement> RemotePluginInstance::request (const juce::XmlElement& message, int timeoutMs)
{
    // Serialises requests from every thread, since the single reply slot and event belong to one
    // request at a time.
    const std::lock_guard<std::mutex> one (requestLock);

    if (! running.load())
        return {};

    {
        const std::lock_guard<std::mutex> sl (replyLock);
        // A reply left over from an earlier request is cleared before sending, so it is not taken
        // as this message's answer.
        reply.reset();
    }

    replyArrived.reset();

    if (! HostedPluginChannel::sendMessage (controlSocket, message))
        return {};

    const auto started = juce::Time::getMillisecondCounter();

    for (;;)
    {
        // Waits in 50 ms slices so that a host ending or the timeout is noticed even if no signal
        // arrives.
        replyArrived.wait (50);

        {
            const std::lock_guard<std::mutex> sl (replyLock);

            if (reply != nullptr)
                return std::move (reply);
        }

        if (! running.load())
            return {};

        // The elapsed time is computed by unsigned subtraction of the counter, which stays correct
        // when the counter wraps.
        if ((int) (juce::Time::getMillisecondCounter() - started) > timeoutMs)
        {
            // A host that does not answer is ended; the reader reports it.
            killedForHanging = true;

            if (const auto hung = pid.load(); hung > 0)
                ::kill (hung, SIGKILL);

            return {};
        }
    }
}

bool RemotePluginInstance::restart()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopHost();

    juce::String error;

    // A host started before any prepareToPlay uses 48000 Hz and 512 samples.
    if (! startHost (preparedRate > 0.0 ? preparedRate : 48000.0, preparedBlockSize > 0 ? preparedBlockSize : 512, error))
    {
        {
            const std::lock_guard<std::mutex> sl (failureLock);
            failure = error;
        }
        sendChangeMessage();
        return false;
    }

    // A new host begins with the plug-in's own layout: it gets the block's again.
    sendLayout();

    // The state is copied under the lock and sent outside it, because setStateInformation takes
    // stateLock itself.
    juce::MemoryBlock state;
    {
        const juce::ScopedLock sl (stateLock);
        state = lastState;
    }

    if (state.getSize() > 0)
        setStateInformation (state.getData(), (int) state.getSize());

    // Polling after the restore passes the restored values to listeners without waiting for the
    // next timer tick.
    for (auto* parameter : getParameters())
        if (auto* remote = dynamic_cast<Parameter*> (parameter))
            remote->poll();

    sendChangeMessage();
    // The host may have ended while restoring the state, so success is judged by whether it still
    // runs.
    return isRunning();
}

//==============================================================================
void RemotePluginInstance::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedRate = sampleRate;
    preparedBlockSize = samplesPerBlock;

    // The deadline is half a block's period, capped at 2 ms: 512 samples at 48000 Hz give 5.33 ms,
    // so 2 ms; 64 samples give 0.67 ms. jmax keeps a zero rate from dividing by zero.
    const auto halfPeriodNs = (std::int64_t) (0.5e9 * samplesPerBlock / juce::jmax (1.0, sampleRate));
    answerDeadlineNs = deadlineForTestsMs > 0.0 ? (std::int64_t) (deadlineForTestsMs * 1.0e6)
                                                : juce::jmin (halfPeriodNs, (std::int64_t) 2000000);

    juce::XmlElement prepare ("PREPARE");
    prepare.setAttribute ("rate", sampleRate);
    prepare.setAttribute ("block", samplesPerBlock);
    request (prepare);
}

void RemotePluginInstance::releaseResources()
{
    request (juce::XmlElement ("RELEASE"));
}

void RemotePluginInstance::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // The buffer is cleared before every path, so each early return leaves silence in it.
    audio.clear();

    if (! running.load (std::memory_order_acquire) || channel == nullptr)
    {
        midi.clear();
        return;
    }

    auto& shared = channel->get();

    // Still working on an earlier buffer: this one passes nothing from the plug-in and
    // waits for no one. Its input is held for the next request, at that buffer's start,
    // so that no note-off on its way into the plug-in is lost.
    if (shared.responseCount.load (std::memory_order_acquire) != sentRequests)
    {
        lateBuffers.fetch_add (1, std::memory_order_relaxed);
        // This buffer's events are added to the held input at time 0, up to the held buffer's
        // capacity, and nothing from the plug-in goes out.
        HostedPluginChannel::appendEvents (midi, heldInput.data(), heldInputBytes, (std::uint32_t) heldInput.size(), 0);
        midi.clear();
        return;
    }

    shared.numSamples = audio.getNumSamples();
    std::uint32_t requestBytes = heldInputBytes;
    // The held events go first in the request, then this buffer's own events are added after them.
    std::memcpy (shared.request, heldInput.data(), requestBytes);
    heldInputBytes = 0;
    HostedPluginChannel::appendEvents (midi, shared.request, requestBytes);
    shared.requestBytes = requestBytes;
    midi.clear();

    // What the plug-in answered to a buffer that came back late goes out now, at this
    // buffer's start and before anything newer: its note-offs are not lost either.
    if (answerCameLate)
    {
        HostedPluginChannel::readEvents (shared.response, shared.responseBytes, midi, 0);
        answerCameLate = false;
    }

    const auto sent = HostedPluginChannel::nowNs();
    // The send time lets timerCallback tell how long a buffer has gone unanswered.
    outstandingSinceNs.store (sent, std::memory_order_relaxed);
    // Raised with release ordering after the sample count and events are written, so the host
    // reading the new count sees them; wake then rouses a host that sleeps on it.
    shared.requestCount.store (++sentRequests, std::memory_order_release);
    HostedPluginChannel::wake (shared.requestCount);

    // Most answers come within tens of microseconds: watched for, not slept on.
    const auto answered = HostedPluginChannel::waitWhileEqual (shared.responseCount, sentRequests - 1,
                                                               sent + answerDeadlineNs, answerSpinNs);

    // An unanswered buffer leaves outstandingSinceNs set, so the timer can still kill a host that
    // never answers it.
    if (answered != sentRequests)
    {
        lateBuffers.fetch_add (1, std::memory_order_relaxed);
        // The next buffer sends the late answer's events first, as they are still in the shared
        // response.
        answerCameLate = true;
        return;
    }

    outstandingSinceNs.store (0, std::memory_order_relaxed);
    HostedPluginChannel::readEvents (shared.response, shared.responseBytes, midi);
}

void RemotePluginInstance::timerCallback()
{
    for (auto* parameter : getParameters())
        if (auto* remote = dynamic_cast<Parameter*> (parameter))
            remote->poll();

    // A buffer left unanswered for this long: the host hangs.
    const auto since = outstandingSinceNs.load (std::memory_order_relaxed);

    // A hang needs a send time, a running host, and unequal counters: the host has not answered
    // the last buffer within hangTimeoutMs.
    if (since != 0 && isRunning() && channel != nullptr
        && channel->get().responseCount.load() != channel->get().requestCount.load()
        && HostedPluginChannel::nowNs() - since > (std::int64_t) hangTimeoutMs * 1000000)
    {
        killedForHanging = true;

        if (const auto hung = pid.load(); hung > 0)
            ::kill (hung, SIGKILL);
    }
}

//==============================================================================
void RemotePluginInstance::setCurrentProgram (int index)
{
    juce::XmlElement message ("PROGRAM");
    message.setAttribute ("index", index);

    // The current program changes only when the host answered; without a reply it stays as it was.
    if (request (message) != nullptr)
        currentProgram = index;
}

void RemotePluginInstance::getStateInformation (juce::MemoryBlock& destination)
{
    if (const auto answer = request (juce::XmlElement ("GETSTATE")))
    {
        const juce::ScopedLock sl (stateLock);
        // Every state the host reports is cached, so a later call can still answer after the host
        // has ended.
        lastState = textToState (answer->getStringAttribute ("state"));
    }

    // A host that ended leaves the last state it reported.
    const juce::ScopedLock sl (stateLock);
    destination = lastState;
}

void RemotePluginInstance::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size is treated as zero.
    juce::MemoryBlock state (data, (size_t) juce::jmax (0, sizeInBytes));
    juce::XmlElement message ("SETSTATE");
    message.setAttribute ("state", stateToText (state));

    // What the plug-in made of it is what it reports; if the restore ended the host,
    // the state given is kept, so that saving loses none of the user's settings.
    if (request (message) != nullptr)
    {
        // The state is fetched back at once, so lastState holds the plug-in's own version of what
        // it was given.
        juce::MemoryBlock reported;
        getStateInformation (reported);
        return;
    }

    const juce::ScopedLock sl (stateLock);
    lastState = state;
}

void RemotePluginInstance::openEditorWindow (const juce::String& title, juce::Point<int> topLeft)
{
    juce::XmlElement message ("OPENEDITOR");
    message.setAttribute ("title", title);
    message.setAttribute ("x", topLeft.x);
    message.setAttribute ("y", topLeft.y);

    // With no reply the open flag is left as it was; otherwise it follows the host's "ok".
    if (const auto answer = request (message))
        editorOpen = answer->getBoolAttribute ("ok");
}

void RemotePluginInstance::closeEditorWindow()
{
    request (juce::XmlElement ("CLOSEEDITOR"));
    // The flag is cleared even when the host does not answer.
    editorOpen = false;
}

} // namespace quarniva
