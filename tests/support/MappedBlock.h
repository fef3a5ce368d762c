#pragma once

#include "support/TestBlock.h"

namespace quarniva::test
{

/** A test block (one port each way, forwarding) with parameters of the three shapes a
    mapping meets: a continuous "level", a "switch" and a four-item "mode". */
class MappedBlock : public TestBlock
{
public:
    MappedBlock() : TestBlock (1, 1, "Mapped Block")
    {
        level = addBlockParameter<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level",
                                                               juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f);
        toggle = addBlockParameter<juce::AudioParameterBool> (juce::ParameterID { "switch", 1 }, "Switch", false);
        mode = addBlockParameter<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "A", "B", "C", "D" }, 0);
    }

    juce::AudioParameterFloat* level = nullptr;
    juce::AudioParameterBool* toggle = nullptr;
    juce::AudioParameterChoice* mode = nullptr;

    static constexpr int levelIndex = 0, switchIndex = 1, modeIndex = 2;
};

/** A MappedBlock with three programs. */
class ProgramBlock : public MappedBlock
{
public:
    int getNumPrograms() override { return 3; }
    int getCurrentProgram() override { return program; }
    const juce::String getProgramName (int index) override { return "Program " + juce::String (index + 1); }

    void setCurrentProgram (int index) override { program = index; }

    int program = 0;
};

} // namespace quarniva::test
