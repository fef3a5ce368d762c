#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace quarniva
{

/**
    The memory a plug-in host process shares with the program, and the two waits that
    carry one buffer of MIDI there and back.

    The program writes a buffer's events into the request area, raises requestCount and
    wakes the host; the host processes, writes the events its plug-in produced into the
    response area, sets responseCount to the request it answers and wakes the program.
    Both waits are futexes on the shared words, so each side sleeps in the kernel and a
    wait can end at a deadline. Parameters are kept here too, one slot each: the value
    the plug-in last reported, and a value the program asks for with its own counter.

    Threads: one program thread (the audio thread) sends and waits; one host thread
    answers. The parameter slots are read and written from any thread, lock-free.
    Nothing here allocates or locks.
*/
class HostedPluginChannel
{
public:
    static constexpr int eventAreaBytes = 64 * 1024;
    static constexpr int maxParameters = 1024;

    struct ParameterSlot
    {
        std::atomic<float> reported { 0.0f };
        std::atomic<float> requested { 0.0f };
        std::atomic<std::uint32_t> requestCount { 0 };
    };

    struct Shared
    {
        std::atomic<std::uint32_t> requestCount { 0 };
        std::atomic<std::uint32_t> responseCount { 0 };
        std::atomic<std::uint32_t> parameterRequests { 0 };
        std::atomic<std::uint32_t> quit { 0 };
        std::int32_t numSamples = 0;
        std::uint32_t requestBytes = 0;
        std::uint32_t responseBytes = 0;
        std::uint8_t request[eventAreaBytes];
        std::uint8_t response[eventAreaBytes];
        ParameterSlot parameters[maxParameters];
    };

    /** Creates the anonymous shared memory (program side); check isValid(). */
    HostedPluginChannel();

    /** Maps memory made by the other side, given its file descriptor (host side). */
    explicit HostedPluginChannel (int fileDescriptor);

    ~HostedPluginChannel();

    bool isValid() const noexcept { return shared != nullptr; }
    int getFileDescriptor() const noexcept { return fd; }
    Shared& get() noexcept { return *shared; }

    /** Writes a MIDI buffer into an area of `capacity` bytes, after the `bytes` already
        there: each event as its sample position, its size and its bytes, and `bytes`
        grows by what was written. Events that do not fit are left out; returns false if
        any was. With a position of 0 or more, every event is written at that position. */
    static bool appendEvents (const juce::MidiBuffer& midi, std::uint8_t* area, std::uint32_t& bytes,
                              std::uint32_t capacity = eventAreaBytes, int position = -1) noexcept;

    /** appendEvents into an empty area. */
    static bool writeEvents (const juce::MidiBuffer& midi, std::uint8_t* area, std::uint32_t& bytes) noexcept
    {
        bytes = 0;
        return appendEvents (midi, area, bytes);
    }

    /** Adds the events of an area to a MIDI buffer; with a position of 0 or more, every
        event at that position. */
    static void readEvents (const std::uint8_t* area, std::uint32_t bytes, juce::MidiBuffer& midi,
                            int position = -1) noexcept;

    /** Wakes whoever waits on the word. */
    static void wake (std::atomic<std::uint32_t>& word) noexcept;

    /** Sleeps while the word still holds the value, at most until the monotonic time
        given in nanoseconds (clock_gettime CLOCK_MONOTONIC). Returns the value read last.
        With spinNs, it first watches the word that long without sleeping: an answer that
        comes within it is seen at once, not after the scheduler wakes the caller. */
    static std::uint32_t waitWhileEqual (std::atomic<std::uint32_t>& word, std::uint32_t value,
                                         std::int64_t deadlineNs, std::int64_t spinNs = 0) noexcept;

    static std::int64_t nowNs() noexcept;

    /** The control messages beside the shared memory (state, parameters, programs,
        windows): one XML element each over a stream socket, its length first. Never on
        the audio thread. receiveMessage blocks; it returns null when the other side
        closed the socket or sent something unreadable. */
    static bool sendMessage (int socket, const juce::XmlElement& message);
    static std::unique_ptr<juce::XmlElement> receiveMessage (int socket);

private:
    int fd = -1;
    Shared* shared = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HostedPluginChannel)
};

} // namespace quarniva
