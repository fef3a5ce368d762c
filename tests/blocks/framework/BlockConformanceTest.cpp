// Every registered block passes the same checks; types whose block is not built yet are
// skipped. The second half proves that the checks catch the faults they look for.
#include "support/BlockConformance.h"

#include "blocks/generators/MIDIExpression.h"
#include "blocks/generators/MIDIScript.h"
#include "blocks/routing/MIDIMap.h"
#include "support/LockCounter.h"
#include "blocks/framework/BlockStateWatch.h"
#include "blocks/framework/InternalPluginEditor.h"

#include <gtest/gtest.h>

#include <mutex>

#include <iostream>

using namespace quarniva;
using namespace quarniva::test;

namespace
{
    // The names come out in the registry's order, and each one becomes one parameter of the
    // EveryBlock tests.
    std::vector<juce::String> allTypeNames()
    {
        std::vector<juce::String> names;
        for (auto& type : BlockRegistry::getTypes())
            names.push_back (type.name);
        return names;
    }

    std::string testNameOf (const ::testing::TestParamInfo<juce::String>& info)
    {
        // gtest accepts only letters, digits and underscores in a parameter name, so spaces are
        // removed: a name such as "MIDI Map" becomes "MIDIMap".
        return info.param.removeCharacters (" ").toStdString();
    }

    /** For blocks whose state decides their work: the heaviest state they accept. */
    juce::MemoryBlock hardStateFor (const BlockType& type)
    {
        juce::MemoryBlock state;
        // A throw-away block is configured only so that its state can be captured.
        auto block = type.create();

        if (auto* script = dynamic_cast<MIDIScript*> (block.get()))
        {
            // Loops at the budget, every byte of the message summed, randomness, sends.
            script->compileScript ("for (var n := 0; n < 100000; n += 1) { a := a + rnd() % 3; };"
                                   "b := sum (raw);"
                                   "send (status, data1, (rnd() % 127) + 1);");
        }
        else if (auto* expression = dynamic_cast<MIDIExpression*> (block.get()))
        {
            expression->setExpressionTexts ("rnd() % 128", "for (var n := 0; n < 100000; n += 1) { a := rnd() % 128; }; a");
        }
        else if (auto* map = dynamic_cast<MIDIMap*> (block.get()))
        {
            MIDIMap::MappingsModel longest;

            // The list has maxMappings entries. The first value cycles 0 to 3 and the second 1 to
            // 128, so for example i = 129 gives {1, 2}.
            for (int i = 0; i < MIDIMap::maxMappings; ++i)
                longest.push_back ({ i % 4, 1 + i % 128 });

            map->setMappings (longest);
        }
        else
        {
            // Any other type gets an empty block, so it carries no heavy state.
            return state;
        }

        // The state is captured after the set-up, so it includes the script, the expressions or
        // the mappings.
        block->getStateInformation (state);
        return state;
    }

    class EveryBlock : public ::testing::TestWithParam<juce::String>
    {
    protected:
        void SetUp() override
        {
            // A name with no entry in the registry fails the test. ASSERT also stops SetUp before
            // the skip check below.
            type = BlockRegistry::find (GetParam());
            ASSERT_NE (type, nullptr);

            if (! type->isAvailable())
                GTEST_SKIP() << type->name << " is not built yet";
        }

        const BlockType* type = nullptr;
    };
}

// One test per block (each test is a process of its own under CTest); every check says
// which rule it found broken.
TEST_P (EveryBlock, PassesTheConformanceChecks)
{
    EXPECT_TRUE (BlockConformance::portsAndLabels (*type)) << "ports and labels";
    EXPECT_TRUE (BlockConformance::stateRoundTrip (*type)) << "state round trip";
    EXPECT_TRUE (BlockConformance::foreignStateIgnored (*type)) << "state of another block";
    EXPECT_TRUE (BlockConformance::bypassSwallowsEverything (*type)) << "bypass";
    EXPECT_TRUE (BlockConformance::activityDecays (*type)) << "activity values";
    EXPECT_TRUE (BlockConformance::editorOpensAndCloses (*type)) << "editor";
    EXPECT_TRUE (BlockConformance::editorLayoutHolds (*type)) << "editor layout";
    EXPECT_TRUE (BlockConformance::editorEditsAreKept (*type)) << "edits in the editor";

    // A type that gives a reason for allocating skips both allocation checks, and the reason is
    // printed instead.
    if (type->allocationReason.isEmpty())
    {
        EXPECT_TRUE (BlockConformance::noAllocationWhileProcessing (*type)) << "allocation while processing";
        EXPECT_TRUE (BlockConformance::noAllocationOrLockUnderHardInputs (*type, hardStateFor (*type)))
            << "allocation or lock under hard inputs";
    }
    else
    {
        std::cout << type->name << " allocates by design: " << type->allocationReason << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P (Registry, EveryBlock, ::testing::ValuesIn (allTypeNames()), testNameOf);

//==============================================================================
namespace
{
    /** A well-behaved block: two inputs merged to output 0, a copy on output 2, two parameters. */
    class GoodBlock : public InternalPlugin
    {
    public:
        explicit GoodBlock (const BlockType& type) : InternalPlugin (type)
        {
            // Two hosted parameters: gain from 0 to 2 with default 1, and channel from 1 to 16
            // with default 1.
            addHostedParameter (std::make_unique<juce::AudioParameterFloat> ("gain", "Gain", juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f));
            addHostedParameter (std::make_unique<juce::AudioParameterInt> ("channel", "Channel", 1, 16, 1));
        }

        using InternalPlugin::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            const auto n = audio.getNumSamples();
            // The call with true covers the 2 inputs before processing. The call with false at the
            // end covers the 3 outputs. StickyLightsBlock leaves out the second call, and
            // activityDecays catches that.
            processStatuses (midi, 2, n, true);
            takeInputEvents (midi, n);
            // inBuffers holds what takeInputEvents collected. Output 1 is never written, so it
            // stays empty.
            midi[0]->addEvents (*inBuffers[0], 0, n, 0);
            midi[0]->addEvents (*inBuffers[1], 0, n, 0);
            midi[2]->addEvents (*inBuffers[0], 0, n, 0);
            processStatuses (midi, 3, n, false);
        }
    };

    struct AllocatingBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            GoodBlock::processBlock (audio, midi);
            // Each event adds to the vector, so the heap grows on the processing path.
            // noAllocationWhileProcessing catches this at 881.
            for (const auto m : *midi[0])
                history.push_back (m.getMessage());   // grows without end
        }
        std::vector<juce::MidiMessage> history;
    };

    /** Fine with short messages, but reads every event as a juce::MidiMessage, which
        allocates for a long one (a SysEx). */
    struct SysExCopyingBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            // This runs before GoodBlock's processing, on the events the caller put in buffer 0.
            for (const auto meta : *midi[0])
                longest = juce::jmax (longest, meta.getMessage().getRawDataSize());

            GoodBlock::processBlock (audio, midi);
        }
        int longest = 0;
    };

    struct MutexBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            // Locking here makes the hard-input check fail, and its message names
            // pthread_mutex_lock (see 894).
            const std::lock_guard<std::mutex> guard (lock);
            GoodBlock::processBlock (audio, midi);
        }
        std::mutex lock;
    };

    struct CriticalSectionBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            // A second kind of lock that the hard-input check must also catch (895).
            const juce::ScopedLock sl (lock);
            GoodBlock::processBlock (audio, midi);
        }
        juce::CriticalSection lock;
    };

    struct CLibraryRandomBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            GoodBlock::processBlock (audio, midi);
            // Calling std::rand on the processing path has to fail the hard-input check (896).
            lastRandom = std::rand();
        }
        int lastRandom = 0;
    };

    struct MiscountingBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        // Built with makeType (1) at 880, the block's row says 1 input while the block reports 2.
        int getNumMidiIns() const override { return 2; }   // whatever its row says
    };

    struct ForgetfulBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        // All state is dropped, so parameters changed before a save come back at their defaults.
        void setStateInformation (const void*, int) override {}
    };

    struct TagBlindBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        void setStateInformation (const void* data, int size) override
        {
            // Any XML is accepted here, with no check of its tag, so another block's parameters
            // get read in. EditedBlock checks the tag, for contrast.
            if (auto xml = getXmlFromBinary (data, size))
                readParameterAttributes (*xml);
        }
    };

    /** Saves its parameters as raw floats behind a marker; with carefulAboutOthers false it
        takes any bytes as its own. */
    template <bool carefulAboutOthers>
    struct RawStateBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        // Written first, so that a careful reader can tell its own state from other bytes.
        static constexpr juce::uint32 marker = 0x52415721;

        void getStateInformation (juce::MemoryBlock& destData) override
        {
            juce::MemoryOutputStream out (destData, false);
            // The layout is 4 bytes of marker and then 4 bytes per parameter: 12 bytes for the two
            // parameters.
            out.writeInt ((int) marker);
            for (auto* parameter : getParameters())
                out.writeFloat (parameter->getValue());
        }

        void setStateInformation (const void* data, int size) override
        {
            juce::MemoryInputStream in (data, (size_t) size, false);
            // With carefulAboutOthers false, the && short-circuits and the marker is not even
            // consumed, so the floats are read from the first byte onward.
            if (carefulAboutOthers && (juce::uint32) in.readInt() != marker)
                return;
            for (auto* parameter : getParameters())
                if (! in.isExhausted())
                    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, in.readFloat()));
        }
    };

    struct LeakyBypassBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlockBypassed;
        void processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            processStatuses (midi, 2, audio.getNumSamples(), true);   // lights the inputs, passes everything on
        }
    };

    struct StickyLightsBlock : public GoodBlock
    {
        using GoodBlock::GoodBlock;
        using GoodBlock::processBlock;
        void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer** midi) override
        {
            // Forgets to update its output activity.
            const auto n = audio.getNumSamples();
            processStatuses (midi, 2, n, true);
            takeInputEvents (midi, n);
            // Only output 0 is filled, and the output activity call is missing.
            midi[0]->addEvents (*inBuffers[0], 0, n, 0);
        }
    };

    //==============================================================================
    /** Keeps a note typed in its editor and a view width set by a slider. The flags make
        the faults the editor check looks for. */
    enum EditedBlockFault
    {
        noFault = 0,
        // The values are bit flags: 3 would turn on both faults.
        forgetsToSaveWidth = 1,
        forgetsToReadWidth = 2
    };

    template <int faults>
    class EditedBlock : public GoodBlock
    {
    public:
        using GoodBlock::GoodBlock;

        void getStateInformation (juce::MemoryBlock& destData) override
        {
            juce::XmlElement xml (getDefaultStateTag());
            writeParameterAttributes (xml);
            xml.setAttribute ("note", note);
            if ((faults & forgetsToSaveWidth) == 0)
                xml.setAttribute ("width", width);
            copyXmlToBinary (xml, destData);
        }

        void setStateInformation (const void* data, int size) override
        {
            // The tag check rejects the state of other blocks, unlike TagBlindBlock.
            if (auto xml = getXmlFromBinary (data, size); xml != nullptr && hasDefaultStateTag (*xml))
            {
                readParameterAttributes (*xml);
                note = xml->getStringAttribute ("note");
                if ((faults & forgetsToReadWidth) == 0)
                    width = xml->getIntAttribute ("width", 16);
            }
        }

        bool hasEditor() const override { return true; }

        juce::AudioProcessorEditor* createEditor() override { return new Editor (*this); }

        struct Editor : public InternalPluginEditor
        {
            explicit Editor (EditedBlock& b) : InternalPluginEditor (b), block (b)
            {
                text.onTextChange = [this] { block.note = text.getText(); };
                slider.setRange (10.0, 100.0, 1.0);
                // dontSendNotification stops onValueChange from firing while the saved width is
                // shown. The range 10 to 100 applies only to what the slider sets.
                slider.setValue (block.width, juce::dontSendNotification);
                slider.onValueChange = [this] { block.width = (int) slider.getValue(); };
                panic.setClickingTogglesState (true);
                // The toggle is handed to BlockStateWatch::markNotSaved. EditedBlock's state has
                // no field for it.
                BlockStateWatch::markNotSaved (panic);

                for (auto* c : std::initializer_list<juce::Component*> { &text, &slider, &panic })
                    addAndMakeVisible (c);

                // The three 30-pixel rows from resized take 90 of the 100 pixels.
                setSize (300, 100);
            }

            void resized() override
            {
                text.setBounds (0, 0, 300, 30);
                slider.setBounds (0, 30, 300, 30);
                panic.setBounds (0, 60, 100, 30);
            }

            EditedBlock& block;
            juce::TextEditor text;
            juce::Slider slider;
            juce::TextButton panic { "Panic" };
        };

        juce::String note;
        int width = 16;
    };

    template <typename Block>
    BlockType makeType (int numIns = 2)
    {
        BlockType t;
        t.name = "Good Block";
        // The number of inputs can be changed so that a row can disagree with the block's own
        // count, as at 880.
        t.numIns = numIns;
        t.numOuts = 3;
        t.inLabels = { "In A", "In B" };
        t.outLabels = { "Merged", "Nothing", "Copy of A" };
        t.inShortLabels = { "A", "B" };
        t.outShortLabels = { "M", "N" };
        t.help = "A block for checking the checks";
        // makeBlock<Block> is the factory the checks call to build each block they test.
        t.factory = makeBlock<Block>;
        return t;
    }
}

TEST (BlockConformanceChecks, AWellBehavedBlockPassesEveryCheck)
{
    const auto type = makeType<GoodBlock>();
    EXPECT_TRUE (BlockConformance::portsAndLabels (type));
    EXPECT_TRUE (BlockConformance::stateRoundTrip (type));
    EXPECT_TRUE (BlockConformance::foreignStateIgnored (type));
    EXPECT_TRUE (BlockConformance::bypassSwallowsEverything (type));
    EXPECT_TRUE (BlockConformance::activityDecays (type));
    EXPECT_TRUE (BlockConformance::noAllocationWhileProcessing (type));
    EXPECT_TRUE (BlockConformance::noAllocationOrLockUnderHardInputs (type));
    EXPECT_TRUE (BlockConformance::editorOpensAndCloses (type));
    EXPECT_TRUE (BlockConformance::editorEditsAreKept (makeType<EditedBlock<noFault>>()));

    // A state that is not XML is checked against other blocks' states.
    EXPECT_TRUE (BlockConformance::foreignStateIgnored (makeType<RawStateBlock<true>>()));
}

TEST (BlockConformanceChecks, EachCheckCatchesItsFault)
{
    EXPECT_FALSE (BlockConformance::portsAndLabels (makeType<MiscountingBlock> (1)));
    EXPECT_FALSE (BlockConformance::noAllocationWhileProcessing (makeType<AllocatingBlock>()));
    EXPECT_FALSE (BlockConformance::stateRoundTrip (makeType<ForgetfulBlock>()));
    EXPECT_FALSE (BlockConformance::foreignStateIgnored (makeType<TagBlindBlock>()));
    EXPECT_FALSE (BlockConformance::foreignStateIgnored (makeType<RawStateBlock<false>>()));
    EXPECT_FALSE (BlockConformance::bypassSwallowsEverything (makeType<LeakyBypassBlock>()));
    EXPECT_FALSE (BlockConformance::activityDecays (makeType<StickyLightsBlock>()));

    EXPECT_FALSE (BlockConformance::noAllocationOrLockUnderHardInputs (makeType<SysExCopyingBlock>()));
    // The same block passes when only short messages are sent. Only the long messages in the hard
    // inputs make it allocate.
    EXPECT_TRUE (BlockConformance::noAllocationWhileProcessing (makeType<SysExCopyingBlock>()))
        << "light traffic alone does not show it";

    const auto locking = BlockConformance::noAllocationOrLockUnderHardInputs (makeType<MutexBlock>());
    EXPECT_FALSE (locking);
    // The failure message has to name the locking call, so that a failure says what was hit.
    EXPECT_NE (std::string (locking.message()).find ("pthread_mutex_lock"), std::string::npos) << locking.message();
    EXPECT_FALSE (BlockConformance::noAllocationOrLockUnderHardInputs (makeType<CriticalSectionBlock>()));
    EXPECT_FALSE (BlockConformance::noAllocationOrLockUnderHardInputs (makeType<CLibraryRandomBlock>()));
    EXPECT_FALSE (BlockConformance::editorEditsAreKept (makeType<EditedBlock<forgetsToSaveWidth>>()))
        << "a view setting that is not saved";
    EXPECT_FALSE (BlockConformance::editorEditsAreKept (makeType<EditedBlock<forgetsToReadWidth>>()))
        << "a setting that is saved but not read back";

    auto missing = makeType<GoodBlock>();
    // With no factory, there is no block to build, and portsAndLabels has to report a failure.
    missing.factory = nullptr;
    EXPECT_FALSE (BlockConformance::portsAndLabels (missing));
}
