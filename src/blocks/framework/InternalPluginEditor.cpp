#include "blocks/framework/InternalPluginEditor.h"

#include "blocks/framework/CustomLookAndFeel.h"

namespace quarniva
{

InternalPluginEditor::InternalPluginEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    setLookAndFeel (CustomLookAndFeel::getInstance());
}

InternalPluginEditor::~InternalPluginEditor()
{
    processor.editorBeingDeleted (this);
    setLookAndFeel (nullptr);
}

void InternalPluginEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();

    if (getParentComponent() != nullptr)
        sendLookAndFeelChange();
}

void InternalPluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

} // namespace quarniva
