#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quarniva
{

/**
    The side of a block that keeps its parameters as a plain numbered list of values 0 to 1
    (the curve's 103 point and switch values, the monitor's settings): names, texts and
    defaults by index. IndexedParameter carries each entry as a parameter object, so the
    host, its automation and the generic editor see them.

    Threads: getIndexedValue from any thread (it must read without locking);
    setIndexedValue from the message thread only; the rest from any thread.
*/
class IndexedParameterSource
{
public:
    virtual ~IndexedParameterSource() = default;

    virtual int getNumIndexedParameters() const = 0;
    virtual juce::String getIndexedParameterName (int index) const = 0;
    virtual float getIndexedDefaultValue (int index) const = 0;

    virtual float getIndexedValue (int index) const = 0;
    virtual void setIndexedValue (int index, float value) = 0;

    /** The text of a value of this entry (not necessarily its current one). */
    virtual juce::String getIndexedText (int index, float value) const = 0;
    /** The value a typed text stands for; by default the text read as a plain 0 to 1 number. */
    virtual float getIndexedValueForText (int index, const juce::String& text) const;

    /** Switches show as toggles in the generic editor. */
    virtual bool isIndexedSwitch (int) const { return false; }
};

/**
    One entry of an IndexedParameterSource as a parameter object: its identifier and name
    are the entry's name; its value, text and default are the source's. setValue goes
    through the source, which pins, stores and applies the value as the block does for
    its own edits.
*/
class IndexedParameter : public juce::AudioProcessorParameterWithID
{
public:
    IndexedParameter (IndexedParameterSource& source, int index);

    int getIndex() const noexcept { return index; }

    float getValue() const override                 { return source.getIndexedValue (index); }
    void setValue (float newValue) override         { source.setIndexedValue (index, newValue); }
    float getDefaultValue() const override          { return source.getIndexedDefaultValue (index); }
    juce::String getText (float value, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override { return source.getIndexedValueForText (index, text); }
    bool isBoolean() const override                 { return source.isIndexedSwitch (index); }
    int getNumSteps() const override;

private:
    IndexedParameterSource& source;
    const int index;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IndexedParameter)
};

} // namespace quarniva
