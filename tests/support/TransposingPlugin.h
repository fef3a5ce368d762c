#pragma once

#include "support/PlainProcessor.h"

namespace quarniva::test
{

/** Stands in for an external plug-in (not a block) that changes notes: it moves every
    note-on and note-off up three semitones. Switched off, it passes MIDI on unchanged,
    as hosted plug-ins do. Audio thread: processBlock; it changes the bytes in place. */
class TransposingPlugin : public PlainProcessor
{
public:
    static constexpr int interval = 3;

    TransposingPlugin() : PlainProcessor (true, true, 0, 0) {}

    const juce::String getName() const override { return "Transposing Plug-in"; }

    using PlainProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        for (const auto meta : midi)
        {
            auto* data = const_cast<juce::uint8*> (meta.data);

            if (meta.numBytes == 3 && (data[0] & 0xe0) == 0x80)
                data[1] = (juce::uint8) ((data[1] + interval) & 0x7f);
        }
    }
};

} // namespace quarniva::test
