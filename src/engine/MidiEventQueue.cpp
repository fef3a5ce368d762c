/*
 * Implements a byte ring for MIDI records: a juce::AbstractFifo over a zeroed heap block. Each
 * record is a 16-byte Header of time, length and flags, followed by the message bytes. push writes
 * a whole record and publishes it with one finishedWrite, so once a header is ready to read, the
 * whole record is. Reads and writes go through the fifo's two regions because a record may wrap
 * round the end of the block.
 */
#include "engine/MidiEventQueue.h"

namespace quarniva
{

static_assert (sizeof (MidiEventQueue::Header) == 16, "headers are laid out as 16 bytes");

// AbstractFifo leaves one slot unused to tell full from empty, so the extra byte lets
// capacityBytes really fit.
MidiEventQueue::MidiEventQueue (int capacityBytes)
    : fifo (capacityBytes + 1), ring ((size_t) capacityBytes + 1, true)
{
}

bool MidiEventQueue::push (const juce::uint8* data, int numBytes, double timeMs, int flags) noexcept
{
    // Negative lengths and messages too long to ever fit are rejected before free space is looked
    // at.
    if (numBytes < 0 || numBytes > getMaxMessageBytes())
        return false;

    const int total = headerBytes + numBytes;

    // All or nothing: a record that does not fit is not started, so no partial record is ever
    // published.
    if (fifo.getFreeSpace() < total)
        return false;

    const Header header { timeMs, (juce::int32) numBytes, (juce::int32) flags };
    int start1, size1, start2, size2;
    fifo.prepareToWrite (total, start1, size1, start2, size2);
    jassert (size1 + size2 == total);

    // The record as one stream of bytes laid over the (possibly split) free region.
    auto put = [&] (int offset, const void* source, int n)
    {
        auto* src = static_cast<const juce::uint8*> (source);

        for (int done = 0; done < n;)
        {
            const int pos = offset + done;
            // With size1 10, a 16-byte header at offset 0 goes 10 bytes at start1 and the
            // remaining 6 at start2.
            const int chunk = pos < size1 ? juce::jmin (n - done, size1 - pos) : n - done;
            auto* dest = pos < size1 ? ring + start1 + pos : ring + start2 + (pos - size1);
            std::memcpy (dest, src + done, (size_t) chunk);
            done += chunk;
        }
    };

    put (0, &header, headerBytes);
    if (numBytes > 0)
        put (headerBytes, data, numBytes);

    // Published only after every byte is copied, so the consumer never reads a half-written
    // record.
    fifo.finishedWrite (total);
    return true;
}

void MidiEventQueue::copyOut (int offset, void* dest, int numBytes) const noexcept
{
    int start1, size1, start2, size2;
    // The span is measured from the read position and copying starts offset bytes in, so the body
    // at headerBytes is read without moving the read position.
    fifo.prepareToRead (offset + numBytes, start1, size1, start2, size2);
    jassert (size1 + size2 == offset + numBytes);

    auto* out = static_cast<juce::uint8*> (dest);

    for (int done = 0; done < numBytes;)
    {
        const int pos = offset + done;
        const int chunk = pos < size1 ? juce::jmin (numBytes - done, size1 - pos) : numBytes - done;
        const auto* src = pos < size1 ? ring + start1 + pos : ring + start2 + (pos - size1);
        std::memcpy (out + done, src, (size_t) chunk);
        done += chunk;
    }
}

bool MidiEventQueue::peek (Header& header) const noexcept
{
    // Fewer than headerBytes ready means the queue is empty, since records are published whole.
    if (fifo.getNumReady() < headerBytes)
        return false;

    copyOut (0, &header, headerBytes);
    return true;
}

int MidiEventQueue::pop (juce::uint8* dest, int destCapacity) noexcept
{
    Header header;

    if (! peek (header))
        return -1;

    // An empty message or one longer than destCapacity is not copied, but the record is still
    // removed and its length returned.
    if (header.numBytes <= destCapacity && header.numBytes > 0)
        copyOut (headerBytes, dest, header.numBytes);

    fifo.finishedRead (headerBytes + header.numBytes);
    return header.numBytes;
}

void MidiEventQueue::discardNext() noexcept
{
    Header header;

    // On an empty queue this does nothing.
    if (peek (header))
        fifo.finishedRead (headerBytes + header.numBytes);
}

} // namespace quarniva
