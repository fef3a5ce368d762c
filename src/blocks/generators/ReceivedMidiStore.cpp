#include "blocks/generators/ReceivedMidiStore.h"

namespace quarniva
{

ReceivedMidiStore::Ring::Ring (int capacityBytes)
    : size (juce::jmax (headerSize + 1, capacityBytes))
{
    bytes.calloc ((size_t) size);
}

void ReceivedMidiStore::Ring::copyIn (int offset, const void* source, int numBytes) noexcept
{
    const auto at = (start + offset) % size;
    const auto first = juce::jmin (numBytes, size - at);
    std::memcpy (bytes + at, source, (size_t) first);
    std::memcpy (bytes.get(), static_cast<const juce::uint8*> (source) + first, (size_t) (numBytes - first));
}

void ReceivedMidiStore::Ring::copyOut (int offset, void* destination, int numBytes) const noexcept
{
    const auto at = (start + offset) % size;
    const auto first = juce::jmin (numBytes, size - at);
    std::memcpy (destination, bytes + at, (size_t) first);
    std::memcpy (static_cast<juce::uint8*> (destination) + first, bytes.get(), (size_t) (numBytes - first));
}

juce::uint32 ReceivedMidiStore::Ring::readLength (int offset) const noexcept
{
    juce::uint32 length = 0;
    copyOut (offset, &length, headerSize);
    return length;
}

const juce::uint8* ReceivedMidiStore::Ring::contiguous (int offset, int numBytes,
                                                       juce::HeapBlock<juce::uint8>& scratch) const
{
    const auto at = (start + offset) % size;

    if (at + numBytes <= size)
        return bytes + at;

    // A message that wraps round the ring's end is made whole for the reader.
    scratch.malloc ((size_t) numBytes);
    copyOut (offset, scratch.get(), numBytes);
    return scratch.get();
}

void ReceivedMidiStore::Ring::dropOldest() noexcept
{
    const auto length = (int) readLength (0) + headerSize;
    start = (start + length) % size;
    used -= length;
}

int ReceivedMidiStore::Ring::write (const juce::uint8* data, int numBytes) noexcept
{
    const auto needed = numBytes + headerSize;

    if (needed > size)
        return -1;

    int pushedOut = 0;

    for (; size - used < needed; ++pushedOut)
        dropOldest();

    const auto length = (juce::uint32) numBytes;
    copyIn (used, &length, headerSize);
    copyIn (used + headerSize, data, numBytes);
    used += needed;
    return pushedOut;
}

//==============================================================================
ReceivedMidiStore::ReceivedMidiStore (int capacityBytes)
    : capacity (capacityBytes), rings { Ring (capacityBytes), Ring (capacityBytes) }
{
}

void ReceivedMidiStore::add (const juce::uint8* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes <= 0)
        return;

    const juce::SpinLock::ScopedLockType lock (swapLock);
    const auto pushedOut = rings[writing].write (data, numBytes);
    dropped.fetch_add (pushedOut < 0 ? 1 : pushedOut);
}

ReceivedMidiStore::Ring& ReceivedMidiStore::swapRings() noexcept
{
    const juce::SpinLock::ScopedLockType lock (swapLock);
    auto& full = rings[writing];
    writing = 1 - writing;
    return full;
}

} // namespace quarniva
