// Feeds arbitrary bytes to a new curve block as its default settings file ("midiCurve.fxb"
// in the settings folder). A file that is not applied must leave the block exactly as a
// block without a file; one that is applied must give a state that restores into a fresh
// block and saves to the same bytes, and curves that still map every value to a data byte.
// It must never crash, hang or read out of bounds.
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/routing/MidiCurve.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace
{
    struct Harness
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("quarniva-curve-fuzz-" + juce::String ((int) getpid())) };
        std::unique_ptr<juce::ApplicationProperties> store;
        juce::MemoryBlock stateWithoutFile;

        Harness()
        {
            folder.deleteRecursively();
            folder.createDirectory();
            store = quarniva::AppSettings::createStore (folder);
            quarniva::AppSettings::setCurrent (store.get());
            stateWithoutFile = stateOf (*create());
        }

        std::unique_ptr<quarniva::MidiCurve> create() const
        {
            auto block = quarniva::BlockRegistry::create ("MIDI Curve");
            return std::unique_ptr<quarniva::MidiCurve> (dynamic_cast<quarniva::MidiCurve*> (block.release()));
        }

        static juce::MemoryBlock stateOf (juce::AudioProcessor& block)
        {
            juce::MemoryBlock state;
            block.getStateInformation (state);
            return state;
        }
    };

    /** Every velocity and a spread of pitch bends through the block: data bytes only. */
    bool mapsToDataBytes (quarniva::MidiCurve& curve)
    {
        juce::MidiBuffer buffer;
        for (int v = 1; v < 128; ++v)
            buffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) v), v);
        for (int b = 0; b < 16384; b += 257)
            buffer.addEvent (juce::MidiMessage::pitchWheel (1, b), 200);

        juce::AudioBuffer<float> audio (1, 512);
        juce::MidiBuffer* ports[] = { &buffer };
        curve.setRateAndBufferSizeDetails (48000.0, 512);
        curve.processBlock (audio, ports);

        for (const auto meta : buffer)
            for (int i = 1; i < meta.numBytes; ++i)
                if (meta.data[i] >= 0x80)
                    return false;

        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: shutting JUCE down from a static destructor at exit would run after
    // JUCE's own statics are gone.
    static Harness& harness = *new Harness();

    harness.folder.getChildFile ("midiCurve.fxb").replaceWithData (data, size);
    auto curve = harness.create();

    if (curve == nullptr)
        __builtin_trap();

    if (! curve->loadDefaultFxb())
    {
        if (Harness::stateOf (*curve) != harness.stateWithoutFile)
            __builtin_trap();
    }
    else
    {
        const auto saved = Harness::stateOf (*curve);
        auto copy = harness.create();
        copy->setStateInformation (saved.getData(), (int) saved.getSize());

        if (Harness::stateOf (*copy) != saved)
            __builtin_trap();
    }

    if (! mapsToDataBytes (*curve))
        __builtin_trap();

    return 0;
}
