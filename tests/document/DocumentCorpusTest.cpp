// Replays the inputs the document loader fuzzer kept (tests/data/fuzz-corpus/document)
// and a few hostile inputs made here: each must fail with "Not a valid filter graph file"
// or load what it can, save and load again; none may crash or hang.
#include "document/DocumentFixture.h"

namespace quarniva::test
{

namespace
{
    /** A channel filter whose block state wraps the given text as the framework does. */
    std::string filterWithStateText (const std::string& text)
    {
        juce::MemoryBlock state;
        state.append ("\x56\x43\x32\x21", 4);
        const auto size = (juce::int32) text.size() + 1;
        state.append (&size, 4);
        state.append (text.data(), text.size());
        state.append ("", 1);

        return "<FILTERGRAPH><FILTER uid=\"1\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
               "file=\"MIDI Ch Filter:\"/><STATE>" + state.toBase64Encoding().toStdString() + "</STATE></FILTER></FILTERGRAPH>";
    }
}

class DocumentCorpusTest : public DocumentFixture
{
protected:
    void expectLoadsOrIsRefused (const juce::File& input)
    {
        auto doc = makeDocument();
        doc->setOpensWindowsOnLoad (false);
        const auto result = doc->loadDocument (input);

        if (result.failed())
        {
            EXPECT_EQ (result.getErrorMessage(), "Not a valid filter graph file");
            return;
        }

        const auto output = file ("resaved.sml");
        ASSERT_TRUE (doc->saveDocument (output).wasOk());
        auto again = makeDocument();
        again->setOpensWindowsOnLoad (false);
        EXPECT_TRUE (again->loadDocument (output).wasOk());
        EXPECT_EQ (again->getGraph().getNumNodes(), doc->getGraph().getNumNodes());
    }
};

TEST_F (DocumentCorpusTest, EveryKeptFuzzInputLoadsOrIsRefused)
{
    const auto corpus = juce::File (QUARNIVA_TEST_DATA_DIR).getChildFile ("fuzz-corpus/document");
    const auto inputs = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (inputs.isEmpty()) << corpus.getFullPathName();

    for (auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        expectLoadsOrIsRefused (input);
    }
}

TEST_F (DocumentCorpusTest, HostileInputsAreRefusedWithoutHarm)
{
    struct Case
    {
        const char* what;
        std::string text;
    };

    std::string deep ("<FILTERGRAPH>");

    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    const Case cases[] = {
        { "elements nested 200000 deep", deep },
        { "a processing instruction followed by text inside an element", "<FILTERGRAPH><?x?>t</FILTERGRAPH>" },
        { "bytes that are not UTF-8", std::string ("<FILTERGRAPH><FilterPresets><FilterPreset FilterPresetName=\"\xe9t\xe9\">"
                                                   "<FILTERGRAPH/></FilterPreset></FilterPresets>\xff\xfe") },
        { "a block state that is not UTF-8", filterWithStateText ("<PLUGINSETTINGSMIDIChFilter Channel1=\"0\xf7") },
        { "a block state the parser would loop on", filterWithStateText ("<PLUGINSETTINGSMIDIChFilter><?x?>t</PLUGINSETTINGSMIDIChFilter>") },
        { "a lead byte at the very end", std::string ("<FILTERGRAPH>\xf7") },
        { "a document type naming a device", "<?xml version=\"1.0\"?><!DOCTYPE FILTERGRAPH SYSTEM \"/dev/zero\">"
                                             "<FILTERGRAPH>&big;</FILTERGRAPH>" },
        { "a state claiming gigabytes", "<FILTERGRAPH><FILTER uid=\"1\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
                                        "file=\"MIDI Ch Filter:\"/><STATE>2000000000.AAAA</STATE></FILTER></FILTERGRAPH>" },
        { "a negative state size", "<FILTERGRAPH><FILTER uid=\"1\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
                                   "file=\"MIDI Ch Filter:\"/><STATE>-1.AAAA</STATE></FILTER></FILTERGRAPH>" },
        { "numbers beyond every integer", "<FILTERGRAPH><FILTER uid=\"-2147483648\" x=\"1e999\" y=\"nan\" uiopen_Normal=\"99999999999999999999\" "
                                          "uiLastX_Normal=\"-99999999999999999999\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
                                          "file=\"MIDI Ch Filter:\"/></FILTER><CONNECTION srcFilter=\"99999999999999999999\" "
                                          "srcChannel=\"-2147483648\" dstFilter=\"2147483648\" dstChannel=\"4096\" tension=\"-99999999999\"/>"
                                          "</FILTERGRAPH>" },
        { "a bus index far out of range", "<FILTERGRAPH><FILTER uid=\"1\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
                                          "file=\"MIDI Ch Filter:\"/><LAYOUT><INPUTS><BUS index=\"2000000000\" layout=\"L R\"/>"
                                          "<BUS index=\"-5\"/></INPUTS></LAYOUT></FILTER></FILTERGRAPH>" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = file ("hostile.sml");
        input.replaceWithData (c.text.data(), c.text.size());
        expectLoadsOrIsRefused (input);
    }
}

} // namespace quarniva::test
