#include "blocks/routing/CurveTransferBank.h"

namespace quarniva
{

CurveTransferBank::CurveTransferBank()
{
    for (auto& slot : slots)
        slot.store (nullptr);
}

CurveTransferBank::~CurveTransferBank()
{
    // The block is gone from the graph: nothing reads any more.
    for (auto& slot : slots)
        delete slot.exchange (nullptr);
}

void CurveTransferBank::publish (int program, std::unique_ptr<const CurveTransfer> transfer)
{
    jassert (juce::isPositiveAndBelow (program, numPrograms));
    std::unique_ptr<const CurveTransfer> old (slots[(size_t) (program & (numPrograms - 1))].exchange (transfer.release()));

    // All sequentially consistent: a reading that begins after the exchange finds the new
    // transfer; one that began before it is either seen here as under way, or over.
    const auto done = readingsDone.load();

    if (old != nullptr && reading.load())
        retired.push_back ({ std::move (old), done });

    collectGarbage();
}

void CurveTransferBank::collectGarbage()
{
    if (retired.empty())
        return;

    const auto done = readingsDone.load();
    const auto busy = reading.load();

    // A retired transfer may be held only by the reading that was under way when it was
    // retired; once any reading has ended since, it is free. With no reading under way
    // now, none can hold it either (new readings find the new transfers).
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const Retired& r) { return ! busy || done > r.readingsDoneWhenRetired; }),
                   retired.end());
}

} // namespace quarniva
