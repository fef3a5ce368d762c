/*
 * Shares one block of memory between the program and a plug-in host process, moves MIDI through it
 * and carries the control messages over a socket. The program side creates an anonymous memory
 * file and constructs a Shared in it; the host side maps the same file from its descriptor. Events
 * travel as packed records written by appendEvents and read back by readEvents. waitWhileEqual and
 * wake form the futex handshake on the counter words. sendMessage and receiveMessage frame XML
 * over a stream socket with a length prefix.
 */
#include "engine/HostedPluginChannel.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarniva
{

// FUTEX_WAIT and FUTEX_WAKE act on a raw 32-bit word, so the atomic must be exactly that word with
// no hidden lock.
static_assert (std::atomic<std::uint32_t>::is_always_lock_free, "futex words must be plain words");
static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t), "futex words must be plain words");

HostedPluginChannel::HostedPluginChannel()
{
    // Close-on-exec: only the host it is handed to gets it.
    fd = ::memfd_create ("quarniva-plugin-host", MFD_CLOEXEC);

    // On failure shared stays null, so isValid() reports it; an fd already opened is still closed
    // by the destructor.
    if (fd < 0 || ::ftruncate (fd, (off_t) sizeof (Shared)) != 0)
        return;

    auto* memory = ::mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (memory != MAP_FAILED)
        shared = new (memory) Shared();
}

HostedPluginChannel::HostedPluginChannel (int fileDescriptor)
    : fd (fileDescriptor)
{
    // The size must match the program's, since both sides map sizeof (Shared) bytes of the same
    // file.
    auto* memory = ::mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    // The program constructed the block; here it is only mapped.
    if (memory != MAP_FAILED)
        shared = static_cast<Shared*> (memory);
}

HostedPluginChannel::~HostedPluginChannel()
{
    if (shared != nullptr)
        ::munmap (shared, sizeof (Shared));

    if (fd >= 0)
        ::close (fd);
}

bool HostedPluginChannel::appendEvents (const juce::MidiBuffer& midi, std::uint8_t* area, std::uint32_t& bytes,
                                        std::uint32_t capacity, int position) noexcept
{
    std::uint32_t used = bytes;
    bool all = true;

    for (const auto metadata : midi)
    {
        const auto size = (std::uint32_t) metadata.numBytes;

        // A record is an 8-byte header plus the event bytes. For example, a 3-byte event at used
        // 65530 needs 65541 bytes, more than the 65536 capacity, so it is skipped. The loop goes
        // on, so a later, smaller event can still fit.
        if (used + 8 + size > capacity)
        {
            all = false;
            continue;
        }

        const std::int32_t at = position >= 0 ? position : metadata.samplePosition;
        std::memcpy (area + used, &at, 4);
        std::memcpy (area + used + 4, &size, 4);
        std::memcpy (area + used + 8, metadata.data, size);
        used += 8 + size;
    }

    bytes = used;
    return all;
}

void HostedPluginChannel::readEvents (const std::uint8_t* area, std::uint32_t bytes, juce::MidiBuffer& midi, int atPosition) noexcept
{
    std::uint32_t read = 0;
    // Clamps a count read from shared memory to the area's size, so no read goes past the array.
    bytes = juce::jmin (bytes, (std::uint32_t) eventAreaBytes);

    while (read + 8 <= bytes)
    {
        std::int32_t position;
        std::uint32_t size;
        std::memcpy (&position, area + read, 4);
        std::memcpy (&size, area + read + 4, 4);

        // The header was read, but a size reaching past the counted bytes ends the loop rather
        // than adding a partial event. The subtraction cannot wrap, because the loop condition
        // keeps read + 8 <= bytes.
        if (size > bytes - read - 8)
            break;

        midi.addEvent (area + read + 8, (int) size, atPosition >= 0 ? atPosition : position);
        read += 8 + size;
    }
}

void HostedPluginChannel::wake (std::atomic<std::uint32_t>& word) noexcept
{
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

std::uint32_t HostedPluginChannel::waitWhileEqual (std::atomic<std::uint32_t>& word, std::uint32_t value,
                                                   std::int64_t deadlineNs, std::int64_t spinNs) noexcept
{
    if (spinNs > 0)
    {
        const auto spinUntil = juce::jmin (deadlineNs, nowNs() + spinNs);

        do
        {
            // Reads the word 64 times between clock reads, so most of the spin is spent watching
            // the word rather than asking the time.
            for (int i = 0; i < 64; ++i)
            {
                if (const auto current = word.load (std::memory_order_acquire); current != value)
                    return current;

               #if defined (__x86_64__) || defined (__i386__)
                __builtin_ia32_pause();
               #endif
            }
        }
        while (nowNs() < spinUntil);
    }

    // The word is checked again after every return from FUTEX_WAIT, whether it was woken, timed
    // out or interrupted. A change made before the call makes FUTEX_WAIT return at once, so no
    // wake is lost.
    for (;;)
    {
        const auto current = word.load (std::memory_order_acquire);

        if (current != value)
            return current;

        const auto remaining = deadlineNs - nowNs();

        if (remaining <= 0)
            return current;

        // The futex timeout is relative. For example, 1500000000 ns remaining becomes 1 s and
        // 500000000 ns.
        timespec timeout { (time_t) (remaining / 1000000000), (long) (remaining % 1000000000) };
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT, value, &timeout, nullptr, 0);
    }
}

std::int64_t HostedPluginChannel::nowNs() noexcept
{
    timespec now;
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    // For example, 2 s and 500 ns give 2000000500.
    return (std::int64_t) now.tv_sec * 1000000000 + now.tv_nsec;
}

namespace
{
    bool writeAll (int socket, const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE.
            const auto sent = ::send (socket, bytes, size, MSG_NOSIGNAL);

            if (sent < 0 && errno == EINTR)
                continue;

            if (sent <= 0)
                return false;

            bytes += sent;
            size -= (size_t) sent;
        }

        return true;
    }

    bool readAll (int socket, void* data, size_t size)
    {
        auto* bytes = static_cast<char*> (data);

        while (size > 0)
        {
            const auto got = ::recv (socket, bytes, size, 0);

            if (got < 0 && errno == EINTR)
                continue;

            // A return of 0 means the peer closed the socket before the whole size arrived.
            if (got <= 0)
                return false;

            bytes += got;
            size -= (size_t) got;
        }

        return true;
    }

    // A state of a few hundred megabytes is not a plug-in's state.
    constexpr std::uint32_t largestMessage = 256u * 1024u * 1024u;
}

bool HostedPluginChannel::sendMessage (int socket, const juce::XmlElement& message)
{
    const auto text = message.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    const auto length = (std::uint32_t) text.size();
    // The frame is the 4-byte length in the machine's byte order, then the text without a
    // terminator.
    return writeAll (socket, &length, sizeof (length)) && writeAll (socket, text.data(), text.size());
}

std::unique_ptr<juce::XmlElement> HostedPluginChannel::receiveMessage (int socket)
{
    std::uint32_t length = 0;

    // A length above the limit is refused before any memory is allocated for it.
    if (! readAll (socket, &length, sizeof (length)) || length > largestMessage)
        return {};

    juce::MemoryBlock text (length);

    if (! readAll (socket, text.getData(), length))
        return {};

    return juce::parseXML (text.toString());
}

} // namespace quarniva
