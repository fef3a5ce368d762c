#include "engine/QueuedMidiOutput.h"

#if JUCE_LINUX
 #include <semaphore.h>
 #include <sys/prctl.h>
 #include <time.h>
 #include <cerrno>
#endif

namespace quarniva
{

namespace
{
    constexpr int timedFlag = 1;

    double nowMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }
}

//==============================================================================
/** The sending thread and the wake-up signal the audio thread gives it. On Linux the
    signal is a POSIX semaphore, whose post neither blocks nor takes a lock. */
class QueuedMidiOutput::Sender : public juce::Thread
{
public:
    explicit Sender (QueuedMidiOutput& o) : juce::Thread ("MIDI output " + o.getName()), owner (o)
    {
       #if JUCE_LINUX
        sem_init (&semaphore, 0, 0);
       #endif
    }

    ~Sender() override
    {
        stopThread (5000);
       #if JUCE_LINUX
        sem_destroy (&semaphore);
       #endif
    }

    void post() noexcept
    {
       #if JUCE_LINUX
        sem_post (&semaphore);
       #else
        event.signal();
       #endif
    }

    /** Waits for a post or until the time has passed. */
    void waitFor (double ms) noexcept
    {
       #if JUCE_LINUX
        timespec deadline;
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        const auto ns = (long long) (ms * 1.0e6);
        deadline.tv_sec += (time_t) (ns / 1000000000LL);
        deadline.tv_nsec += (long) (ns % 1000000000LL);
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {}
       #else
        event.wait ((int) std::ceil (ms));
       #endif
    }

    /** Sleeps for a short time as precisely as the system allows. */
    static void sleepPrecisely (double ms) noexcept
    {
       #if JUCE_LINUX
        timespec duration { 0, (long) (ms * 1.0e6) };
        nanosleep (&duration, nullptr);
       #else
        juce::Thread::sleep (juce::jmax (0, (int) ms));
       #endif
    }

    void run() override
    {
       #if JUCE_LINUX
        // The default timer slack of 50 us would be most of the jitter of timed sending.
        prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
       #endif
        owner.runSender();
    }

private:
    QueuedMidiOutput& owner;
   #if JUCE_LINUX
    sem_t semaphore;
   #else
    juce::WaitableEvent event;
   #endif
};

//==============================================================================
QueuedMidiOutput::QueuedMidiOutput (std::unique_ptr<MidiDeviceSystem::Output> d, int capacityBytes)
    : device (std::move (d)), queue (capacityBytes)
{
    jassert (device != nullptr);
    scratch.malloc ((size_t) queue.getMaxMessageBytes());
    batch.ensureSize (4096);
    sender = std::make_unique<Sender> (*this);
}

QueuedMidiOutput::~QueuedMidiOutput()
{
    stopBackgroundThread();
}

juce::String QueuedMidiOutput::getName() const
{
    return device->getName();
}

void QueuedMidiOutput::sendBlockOfMessages (const juce::MidiBuffer& buffer, const MidiDeviceSystem::BlockTiming& timing)
{
    if (buffer.isEmpty())
        return;

    const bool timed = keepTiming.load() && timing.sampleRate > 0.0;
    const double msPerSample = timing.sampleRate > 0.0 ? 1000.0 / timing.sampleRate : 0.0;
    const double bufferStartMs = timing.blockTimeMs + (timed ? timing.numSamples * msPerSample : 0.0);
    int pushed = 0;

    for (const auto meta : buffer)
    {
        const double timeMs = timed ? bufferStartMs + meta.samplePosition * msPerSample : timing.blockTimeMs;

        if (queue.push (meta.data, meta.numBytes, timeMs, timed ? timedFlag : 0))
            ++pushed;
        else
            dropped.fetch_add (1);
    }

    if (pushed > 0)
    {
        mainPushed.fetch_add (pushed);
        sender->post();
    }
}

void QueuedMidiOutput::sendBlockOfMessagesNow (const juce::MidiBuffer& buffer)
{
    sendBlockOfMessagesAfter (buffer, -1);
}

void QueuedMidiOutput::sendBlockOfMessagesAfter (const juce::MidiBuffer& buffer, juce::int64 handedOver)
{
    if (buffer.isEmpty())
        return;

    {
        const std::lock_guard<std::mutex> sl (sideLock);

        // Sent after everything the audio thread handed over before it (or before the
        // count the caller took); never before what the side queue holds already.
        auto after = handedOver >= 0 ? juce::jmin (handedOver, mainPushed.load()) : mainPushed.load();

        if (! sideQueue.empty())
            after = juce::jmax (after, sideQueue.back().afterMain);

        for (const auto meta : buffer)
        {
            sideQueue.push_back ({ meta.getMessage(), after });
            sidePushed.fetch_add (1);
        }
    }

    if (sender->isThreadRunning())
        sender->post();
    else
        sendDueMessages (true); // no thread yet (or any more): the caller sends
}

void QueuedMidiOutput::startBackgroundThread()
{
    if (! sender->isThreadRunning())
        sender->startThread (juce::Thread::Priority::highest);
}

void QueuedMidiOutput::stopBackgroundThread()
{
    if (sender->isThreadRunning())
    {
        sender->signalThreadShouldExit();
        sender->post();
        sender->stopThread (5000); // the thread sends what is queued before it ends
    }

    // Whatever is still queued now was never started on: send it from here (unless a
    // sending thread that had to be ended still holds the sending side).
    {
        std::unique_lock<std::mutex> senderGone (sendingLock, std::try_to_lock);
        if (senderGone.owns_lock())
        {
            senderGone.unlock();
            sendDueMessages (true);
        }
    }

    const auto unsent = (mainPushed.load() + sidePushed.load()) - numSent.load();
    if (unsent > 0)
        dropped.fetch_add ((int) unsent);
}

bool QueuedMidiOutput::waitUntilSent (int timeoutMs) const
{
    const auto end = nowMs() + timeoutMs;

    while (numSent.load() < mainPushed.load() + sidePushed.load())
    {
        if (nowMs() > end)
            return false;
        juce::Thread::sleep (1);
    }

    return true;
}

//==============================================================================
void QueuedMidiOutput::runSender()
{
    while (! sender->threadShouldExit())
    {
        if (sendDueMessages (false))
            continue;

        MidiEventQueue::Header head;

        if (queue.peek (head) && (head.flags & timedFlag) != 0)
        {
            const auto waitMs = head.timeMs - nowMs();

            if (waitMs > 1.5)
                sender->waitFor (waitMs - 1.0); // woken early by new messages; the rest precisely
            else if (waitMs > 0.0)
                Sender::sleepPrecisely (waitMs);
        }
        else
        {
            sender->waitFor (100.0);
        }
    }

    sendDueMessages (true);
}

bool QueuedMidiOutput::sendDueMessages (bool sendEverything)
{
    const std::lock_guard<std::mutex> senderOnly (sendingLock);

    const auto now = nowMs();
    batch.clear();
    int count = 0;

    for (;;)
    {
        MidiEventQueue::Header head;
        const bool haveMain = queue.peek (head);
        const bool mainDue = haveMain && (sendEverything || (head.flags & timedFlag) == 0 || head.timeMs <= now);

        bool sideDue = false;
        {
            const std::lock_guard<std::mutex> sl (sideLock);

            if (! sideQueue.empty() && mainPopped >= sideQueue.front().afterMain)
            {
                batch.addEvent (sideQueue.front().message, 0);
                sideQueue.pop_front();
                sideDue = true;
            }
        }

        if (sideDue)
        {
            ++count;
            continue;
        }

        if (! mainDue)
            break;

        const int numBytes = queue.pop (scratch, queue.getMaxMessageBytes());
        ++mainPopped;
        ++count;

        if (numBytes > 0)
            batch.addEvent (scratch, numBytes, 0);
    }

    if (count == 0)
        return false;

    if (! batch.isEmpty())
        device->sendBlockOfMessagesNow (batch);

    numSent.fetch_add (count);
    return true;
}

} // namespace quarniva
