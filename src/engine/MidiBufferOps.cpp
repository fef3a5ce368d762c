/*
 * Works directly on juce::MidiBuffer's raw data array, whose events are consecutive records of an
 * int32 sample position, a uint16 size and the bytes, sorted by position. copy and clampToBuffer
 * rewrite that array in place. merge and mergeAll build the merged records in scratch's storage
 * and swap it into dest, so dest's old storage becomes scratch for the next call. roomOf asks the
 * allocator for the array's real capacity.
 */
#include "engine/MidiBufferOps.h"

#include <algorithm>
#include <malloc.h>
#include <cstring>
#include <limits>

namespace quarniva::MidiBufferOps
{

namespace
{
    // Appends one record in the buffer's own layout; merge rebuilds dest from these.
    void appendEvent (juce::Array<juce::uint8>& data, const juce::MidiMessageMetadata& event) noexcept
    {
        // The buffer's record: sample position (int32), size (uint16), then the bytes.
        const auto position = (juce::int32) event.samplePosition;
        const auto size = (juce::uint16) event.numBytes;
        data.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
        data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));
        data.addArray (event.data, event.numBytes);
    }

    constexpr int recordHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
}

void copy (const juce::MidiBuffer& source, juce::MidiBuffer& dest) noexcept
{
    // clearQuick keeps the allocation, so copying allocates nothing while dest's storage is large
    // enough.
    dest.data.clearQuick();
    dest.data.addArray (source.data.begin(), source.data.size());
}

void merge (const juce::MidiBuffer& source, juce::MidiBuffer& dest, juce::MidiBuffer& scratch,
            int numSamples) noexcept
{
    // findNextSamplePosition(0) skips source events at negative positions, so only positions 0 to
    // numSamples - 1 are added.
    auto from = source.findNextSamplePosition (0);
    const auto fromEnd = source.cend();

    // With nothing to add, dest is left untouched and no swap happens.
    if (from == fromEnd || (*from).samplePosition >= numSamples)
        return;

    auto& out = scratch.data;
    out.clearQuick();
    // Both full sizes together are an upper bound, so the appends below do not reallocate once
    // scratch has that room.
    out.ensureStorageAllocated (dest.data.size() + source.data.size());

    auto to = dest.cbegin();
    const auto toEnd = dest.cend();

    while (from != fromEnd && (*from).samplePosition < numSamples)
    {
        const auto next = *from;

        // Using <= puts dest's events ahead of a source event at the same position: dest at 0 and
        // 5 plus source at 5 gives dest 0, dest 5, source 5.
        for (; to != toEnd && (*to).samplePosition <= next.samplePosition; ++to)
            appendEvent (out, *to);

        appendEvent (out, next);
        ++from;
    }

    // The rest of dest, including events at or past numSamples, follows the last source event.
    for (; to != toEnd; ++to)
        appendEvent (out, *to);

    dest.swapWith (scratch);
}

void mergeAll (const juce::MidiBuffer* const* sources, int numSources, juce::MidiBuffer& dest,
               juce::MidiBuffer& scratch, int numSamples, Cursor* cursors) noexcept
{
    // Records start at arbitrary byte offsets, so headers are read unaligned.
    auto positionOf = [] (const juce::uint8* record) { return juce::readUnaligned<juce::int32> (record); };
    auto lengthOf = [] (const juce::uint8* record)
    {
        return recordHeaderBytes + (int) juce::readUnaligned<juce::uint16> (record + sizeof (juce::int32));
    };

    // Cursors in a min-heap on (position, rank); dest is rank 0 and keeps every event, the
    // sources give only those from 0 to numSamples - 1.
    int numCursors = 0;
    int total = dest.data.size();

    // dest's cursor has no limit, so events it already held past numSamples are kept.
    auto limitOf = [numSamples] (const Cursor& c) { return c.rank == 0 ? std::numeric_limits<int>::max() : numSamples; };
    auto before = [&] (const Cursor& a, const Cursor& b)
    {
        const auto pa = positionOf (a.record), pb = positionOf (b.record);
        // The reversed comparison makes the heap's top the earliest record. Ties go to the lower
        // rank, so dest, source 0 and source 1 all at position 3 come out as ranks 0, 1, 2.
        return pa != pb ? pa > pb : a.rank > b.rank; // std heaps keep the greatest first
    };

    if (! dest.data.isEmpty())
        cursors[numCursors++] = { dest.data.begin(), dest.data.end(), 0 };

    for (int i = 0; i < numSources; ++i)
    {
        Cursor c { sources[i]->data.begin(), sources[i]->data.end(), i + 1 };

        while (c.record < c.end && positionOf (c.record) < 0)
            c.record += lengthOf (c.record);

        // A source with nothing in range gets no cursor; its whole size is added to total only as
        // an upper bound.
        if (c.record < c.end && positionOf (c.record) < numSamples)
        {
            cursors[numCursors++] = c;
            total += sources[i]->data.size();
        }
    }

    // With dest's cursor alone, dest already is the result.
    if (numCursors == 0 || (numCursors == 1 && cursors[0].rank == 0))
        return; // nothing to add

    auto& out = scratch.data;
    out.clearQuick();
    out.ensureStorageAllocated (total);

    std::make_heap (cursors, cursors + numCursors, before);

    while (numCursors > 0)
    {
        // pop_heap moves the earliest cursor to the last slot; it is advanced there, then pushed
        // back or dropped by shrinking the count.
        std::pop_heap (cursors, cursors + numCursors, before);
        auto& c = cursors[numCursors - 1];
        const int length = lengthOf (c.record);
        out.addArray (c.record, length);
        c.record += length;

        // Sources are sorted, so a source stops at its first event at or past numSamples.
        if (c.record < c.end && positionOf (c.record) < limitOf (c))
            std::push_heap (cursors, cursors + numCursors, before);
        else
            --numCursors;
    }

    dest.swapWith (scratch);
}

void clampToBuffer (juce::MidiBuffer& buffer, int numSamples) noexcept
{
    // numSamples 0 gives last 0, so every event moves to sample 0.
    const auto last = juce::jmax (0, numSamples - 1);
    auto* record = buffer.data.begin();
    auto* const end = buffer.data.end();

    while (record < end)
    {
        juce::int32 position;
        juce::uint16 size;
        // memcpy because record headers may sit at unaligned offsets.
        std::memcpy (&position, record, sizeof (position));
        std::memcpy (&size, record + sizeof (position), sizeof (size));

        // With numSamples 512, position -3 becomes 0 and 600 becomes 511. The records were sorted,
        // so the clamped ones are already at the front or back and the order stays sorted.
        if (position < 0 || position > last)
        {
            position = position < 0 ? 0 : (juce::int32) last;
            std::memcpy (record, &position, sizeof (position));
        }

        record += recordHeaderBytes + size;
    }
}

size_t roomOf (const juce::MidiBuffer& buffer) noexcept
{
    // A MidiBuffer keeps its events in a juce::Array, whose storage comes from malloc
    // and realloc: the allocator knows its size, which the Array does not tell.
    const auto* storage = buffer.data.begin();
    // malloc_usable_size is a glibc call and may report more than was asked for; a buffer with no
    // storage has room 0.
    return storage != nullptr ? malloc_usable_size (const_cast<juce::uint8*> (storage)) : 0;
}

} // namespace quarniva::MidiBufferOps
