/*
 * Adapts the numbered entries of an IndexedParameterSource to JUCE parameters, forwarding each
 * call to the source with the entry's index.
 */
#include "blocks/framework/IndexedParameter.h"

namespace quarniva
{

float IndexedParameterSource::getIndexedValueForText (int, const juce::String& text) const
{
    // Out-of-range numbers are pinned: "1.5" gives 1, and text that is not a number reads as 0.
    return juce::jlimit (0.0f, 1.0f, text.getFloatValue());
}

IndexedParameter::IndexedParameter (IndexedParameterSource& sourceToUse, int indexToUse)
    : juce::AudioProcessorParameterWithID (juce::ParameterID (sourceToUse.getIndexedParameterName (indexToUse), 1),
                                           sourceToUse.getIndexedParameterName (indexToUse)),
      source (sourceToUse),
      index (indexToUse)
{
}

juce::String IndexedParameter::getText (float value, int maximumLength) const
{
    const auto text = source.getIndexedText (index, value);
    // A positive maximumLength cuts the text; zero or less keeps it whole.
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

int IndexedParameter::getNumSteps() const
{
    return isBoolean() ? 2 : juce::AudioProcessor::getDefaultNumParameterSteps();
}

} // namespace quarniva
