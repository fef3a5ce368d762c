/*
 * Routes incoming MIDI to up to sixteen zones, copying each message once onto the channel of every
 * zone chosen for it. It also gives the block an editor of note-range rows with a switch per zone.
 * The constructor registers three parameters per zone. processBlock turns the switched-on zones
 * whose ranges hold a note into a sixteen-bit mask, lets noteRoutes settle the final mask, and
 * emits one copy per set bit.
 */
#include "blocks/routing/MIDIZones.h"
#include "blocks/framework/InternalPluginEditor.h"
#include "blocks/routing/NoteRangeRows.h"
#include "blocks/routing/RoutingHelpers.h"

namespace quarniva
{

MIDIZones::MIDIZones (const BlockType& type)
    : InternalPlugin (type)
{
    // Parameter IDs count from 1 ("Ch1Min") while the arrays are indexed from 0, hence i = n - 1.
    for (int n = 1; n <= 16; ++n)
    {
        const auto number = juce::String (n);
        const auto i = (size_t) n - 1;

        minimums[i] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Min", "Channel " + number + " Min", 0, 127, 0);
        maximums[i] = addBlockParameter<juce::AudioParameterInt> ("Ch" + number + "Max", "Channel " + number + " Max", 0, 127, 127);
        switches[i] = addBlockParameter<juce::AudioParameterBool> ("Ch" + number + "Active", "Channel " + number + " Active", false);
    }
}

void MIDIZones::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi)
{
    const auto numSamples = beginProcessing (audio, midi);

    routing::forEachEvent (*inBuffers.getUnchecked (0), [&] (const juce::MidiMessageMetadata& meta)
    {
        const auto status = meta.data[0];

        // System messages (status 0xF0 and above) return without being added to the output, so
        // they are dropped.
        if (status >= 0xf0)
            return;

        const auto isNote = routing::isNoteMessage (meta);
        // note is compared only when isNote is true; non-note messages take every switched-on
        // zone.
        const auto note = isNote ? (int) meta.data[1] : 0;

        // One bit per zone the message goes to; a note-off or a pedal release goes to the
        // zones its note-on or press went to, whatever the zones are now.
        auto chooseZones = [&]
        {
            juce::uint16 zones = 0;

            // Example: zone 0 is switched on with range 0 to 59 and zone 1 with 60 to 127. Note 64
            // sets only bit 1, so zones is 0b10; a controller would set both bits.
            for (size_t zone = 0; zone < 16; ++zone)
                if (switches[zone]->get() && (! isNote || (minimums[zone]->get() <= note && maximums[zone]->get() >= note)))
                    zones = (juce::uint16) (zones | (1u << zone));

            return zones;
        };

        // The chooser is handed over rather than its result, so noteRoutes can return remembered
        // zones for a note-off or pedal release.
        const auto zones = noteRoutes.route (meta, chooseZones);

        for (int zone = 0; zone < 16; ++zone)
            if ((zones >> zone) & 1)
                routing::addOnChannel (*midi[0], meta, zone);
    });

    endProcessing (midi, numSamples);
}

//==============================================================================
class MIDIZones::MIDIZonesEditor : public InternalPluginEditor
{
public:
    explicit MIDIZonesEditor (MIDIZones& block)
        : InternalPluginEditor (block),
          rows (*this, block, "To Ch ", { 60, 75, 320 })
    {
        for (int i = 0; i < 16; ++i)
        {
            // A switched-off zone's range cannot be edited.
            auto* slider = &rows.getSlider (i);
            auto* button = switches.add (new juce::ToggleButton());
            button->setClickingTogglesState (true);
            // The callback enables the zone's range slider only while its switch is on.
            bindings.bind (*button, block.getActiveParameter (i), [slider] (bool on) { slider->setEnabled (on); });
            button->setBounds (410, NoteRangeRows::getRowY (i), 24, 20);
            addAndMakeVisible (button);
        }

        setSize (480, 400);
    }

private:
    NoteRangeRows rows;
    juce::OwnedArray<juce::ToggleButton> switches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MIDIZonesEditor)
};

juce::AudioProcessorEditor* MIDIZones::createEditor()
{
    return new MIDIZonesEditor (*this);
}

} // namespace quarniva
