/*
 * Builds the catalogue of internal types and turns a name and a category into a live instance. The
 * two device categories are checked first and give graph I/O nodes; any other category falls
 * through to a lookup of the block registry by name. The same category test chooses the help text
 * and the icon a row shows.
 */
#include "blocks/framework/InternalPluginFormat.h"

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/IconFactory.h"
#include "engine/AudioGraphIOProcessor.h"

namespace quarniva
{

namespace
{
    const juce::String midiInputCategory ("MIDI Input");
    const juce::String midiOutputCategory ("MIDI Output");

    bool isDeviceCategory (const juce::String& category)
    {
        return category == midiInputCategory || category == midiOutputCategory;
    }
}

void InternalPluginFormat::getAllTypes (juce::OwnedArray<juce::PluginDescription>& results)
{
    // Each description is copied, so results owns its entries and the format keeps its own arrays.
    for (auto* d : midiInputDescriptions)
        results.add (new juce::PluginDescription (*d));

    for (auto* d : midiOutputDescriptions)
        results.add (new juce::PluginDescription (*d));

    for (auto& type : BlockRegistry::getTypes())
        results.add (new juce::PluginDescription (type.getDescription()));
}

std::unique_ptr<juce::AudioPluginInstance> InternalPluginFormat::createInstance (const juce::String& name,
                                                                                 const juce::String& category,
                                                                                 double sampleRate, int blockSize)
{
    std::unique_ptr<juce::AudioPluginInstance> instance;

    // The category decides the kind of node; for a device the name picks the device, for anything
    // else it picks the registry row.
    if (category == midiInputCategory)
        instance = std::make_unique<AudioGraphIOProcessor> (AudioGraphIOProcessor::midiInputNode, name, sampleRate);
    else if (category == midiOutputCategory)
        instance = std::make_unique<AudioGraphIOProcessor> (AudioGraphIOProcessor::midiOutputNode, name, sampleRate);
    else
        instance = BlockRegistry::create (name);

    // A failed registry lookup leaves instance null, and it is returned as it is, with no rate
    // set.
    if (instance != nullptr)
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);

    return instance;
}

void InternalPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                                 int initialBufferSize, PluginCreationCallback callback)
{
    auto instance = createInstance (description.name, description.category, initialSampleRate, initialBufferSize);
    // A non-null instance goes with an empty error, and a null one with creationError.
    const juce::String error (instance != nullptr ? juce::String() : juce::String (creationError));
    callback (std::move (instance), error);
}

juce::String InternalPluginFormat::getHelp (const juce::String& name, const juce::String& category)
{
    // Device rows carry no help text of their own, so their category serves as their help.
    if (isDeviceCategory (category))
        return category;

    if (auto* type = BlockRegistry::find (name))
        return type->help;

    return name;
}

void InternalPluginFormat::paint (juce::Graphics& g, const juce::String& name,
                                  juce::Rectangle<int> bounds, const juce::String& category)
{
    // The background uses whatever colour the caller set; the text colour is set only after this
    // fill.
    g.fillRect (bounds);

    // Beside the icon, within the box: a long name wraps, and what still does not fit
    // ends in an ellipsis rather than being cut off at the box's edge.
    g.setColour (juce::Colours::black);
    // Trimming 32 pixels leaves room for the 24-pixel icon placed 4 pixels in. The text may take
    // up to 3 lines, and a minimum scale of 1.0 means it is never squeezed sideways.
    g.drawFittedText (name.toUpperCase(), bounds.withTrimmedLeft (32).withTrimmedTop (1).withTrimmedRight (2),
                      juce::Justification::topLeft, 3, 1.0f);

    // Device and External rows share one icon per category; block rows look up their icon by name.
    const auto iconKey = isDeviceCategory (category) || category == "External" ? category : name;

    // A key with no icon leaves the row with text only.
    if (auto* icon = IconFactory::getIcon (iconKey))
    {
        icon->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, 24.0f, 24.0f)
                                 .translated ((float) bounds.getX() + 4.0f, (float) bounds.getY() + 4.0f),
                          juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

} // namespace quarniva
