#pragma once

#include "blocks/routing/CurveTransfer.h"

#include <atomic>
#include <memory>
#include <vector>

namespace quarniva
{

/**
    The prepared transfers of all 128 programs of a curve block, handed to the audio
    thread one slot at a time: a program change arriving with the audio can switch to any
    program at once, with nothing left to build.

    The message thread builds a program's transfer and publishes it in its slot; the audio
    thread reads slots only between beginReading() and endReading(). A replaced transfer is
    freed on the message thread, at once when no reading is under way, otherwise once the
    reading that may hold it has ended (collectGarbage, or the next publish).

    Threads:
    - publish, collectGarbage, the destructor: message thread.
    - beginReading, get, endReading: the audio thread (one at a time); no allocation, no lock.
*/
class CurveTransferBank
{
public:
    static constexpr int numPrograms = 128;

    CurveTransferBank();
    ~CurveTransferBank();

    void publish (int program, std::unique_ptr<const CurveTransfer> transfer);

    /** Frees the replaced transfers the audio thread can no longer hold. */
    void collectGarbage();

    int getNumRetired() const noexcept { return (int) retired.size(); }

    void beginReading() noexcept   { reading.store (true); }
    void endReading() noexcept     { readingsDone.fetch_add (1); reading.store (false); }

    /** The transfer of a program; never null once every slot was published. */
    const CurveTransfer* get (int program) const noexcept
    {
        return slots[(size_t) (program & (numPrograms - 1))].load();
    }

    /** RAII for one reading on the audio thread. */
    struct ScopedReading
    {
        explicit ScopedReading (CurveTransferBank& b) noexcept : bank (b)  { bank.beginReading(); }
        ~ScopedReading() noexcept                                            { bank.endReading(); }
        CurveTransferBank& bank;
    };

private:
    struct Retired
    {
        std::unique_ptr<const CurveTransfer> transfer;
        juce::uint64 readingsDoneWhenRetired;
    };

    std::atomic<const CurveTransfer*> slots[numPrograms];
    std::atomic<bool> reading { false };
    std::atomic<juce::uint64> readingsDone { 0 };
    std::vector<Retired> retired;

    JUCE_DECLARE_NON_COPYABLE (CurveTransferBank)
};

} // namespace quarniva
