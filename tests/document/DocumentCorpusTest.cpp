// Replays the inputs the document loader fuzzer kept (tests/data/fuzz-corpus/document)
// and a few hostile inputs made here: each must fail with "Not a valid filter graph file"
// or load what it can, save and load again; none may crash or hang.
#include "document/DocumentFixture.h"

#include <sys/stat.h>

namespace quarniva::test
{

namespace
{
    /** A channel filter whose block state wraps the given text as the framework does. */
    std::string filterWithStateText (const std::string& text)
    {
        // Builds a block state blob from four header bytes, then a 32-bit length in host byte
        // order that counts the text plus one zero byte, then the text, then that zero byte.
        juce::MemoryBlock state;
        state.append ("\x56\x43\x32\x21", 4);
        const auto size = (juce::int32) text.size() + 1;
        state.append (&size, 4);
        state.append (text.data(), text.size());
        state.append ("", 1);

        // The blob goes base64-encoded into the STATE of a one-filter graph with uid 1, so the
        // filter's own state parser receives the text.
        return "<FILTERGRAPH><FILTER uid=\"1\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
               "file=\"MIDI Ch Filter:\"/><STATE>" + state.toBase64Encoding().toStdString() + "</STATE></FILTER></FILTERGRAPH>";
    }
}

// describeGraph turns a document into a comparable string, and expectLoadsOrIsRefused applies the
// load, save and reload check to a single file.
class DocumentCorpusTest : public DocumentFixture
{
protected:
    /** Node identifiers with their block names, the wires, and the preset names. */
    static juce::String describeGraph (FilterGraph& doc)
    {
        juce::StringArray parts;

        for (auto* node : doc.getGraph().getNodes())
            parts.add (juce::String (node->nodeID) + ":" + node->getProcessor()->getName());

        for (auto& c : doc.getGraph().getConnections())
            parts.add (juce::String (c.source.nodeID) + "." + juce::String (c.source.channelIndex) + ">"
                       + juce::String (c.destination.nodeID) + "." + juce::String (c.destination.channelIndex));

        parts.addArray (doc.presets.getNames());
        return parts.joinIntoString (" ");
    }

    /** True when the input loaded, then saved and loaded again to the same graph; false
        when it was refused with the program's message. */
    bool expectLoadsOrIsRefused (const juce::File& input)
    {
        auto doc = makeDocument();
        doc->setOpensWindowsOnLoad (false);
        const auto result = doc->loadDocument (input);

        if (result.failed())
        {
            EXPECT_EQ (result.getErrorMessage(), "Not a valid filter graph file");
            return false;
        }

        // Every call reuses and overwrites the same file name.
        const auto output = file ("resaved.sml");
        EXPECT_TRUE (doc->saveDocument (output).wasOk());
        auto again = makeDocument();
        again->setOpensWindowsOnLoad (false);
        EXPECT_TRUE (again->loadDocument (output).wasOk());
        EXPECT_EQ (describeGraph (*again), describeGraph (*doc));
        return true;
    }
};

TEST_F (DocumentCorpusTest, EveryKeptFuzzInputLoadsOrIsRefused)
{
    // Only the corpus folder's own files are taken, not its subfolders. An empty result fails, so
    // a missing folder cannot pass with nothing checked.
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

    // Opens 200,000 elements and closes none of them.
    std::string deep ("<FILTERGRAPH>");

    for (int i = 0; i < 200000; ++i)
        deep += "<a>";

    // "2000000000.AAAA" uses JUCE's size.base64 form to claim about two gigabytes while holding
    // only a few bytes, and "-1.AAAA" claims a negative size. Each case only has to load or be
    // refused with the message.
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

    // All cases share one file name, which is rewritten before each load.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = file ("hostile.sml");
        input.replaceWithData (c.text.data(), c.text.size());
        expectLoadsOrIsRefused (input);
    }
}

// An empty file, a named pipe with no writer, a link to /dev/zero, /dev/urandom and a directory
// must all be refused. Opening the pipe to read would wait for a writer and the devices never end,
// so they have to be refused unread.
TEST_F (DocumentCorpusTest, EmptyFilesAndFilesThatAreNoRegularFilesAreRefusedUnread)
{
    const auto empty = file ("empty.sml");
    ASSERT_TRUE (empty.create().wasOk());
    const auto pipe = file ("pipe.sml");
    // mkfifo returns 0 on success, and mode 0600 gives read and write to the owner only.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = file ("zero.sml");
    // Passing true replaces any link already at zero.sml.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, true));

    for (const auto& input : { empty, pipe, zero, juce::File ("/dev/urandom"), folder })
    {
        SCOPED_TRACE (input.getFullPathName());
        EXPECT_FALSE (expectLoadsOrIsRefused (input));
    }
}

TEST_F (DocumentCorpusTest, TextHidingTagsIsReadByXmlRulesWithDeepNestingBehind)
{
    // Every case is followed by 200,000 opening tags, hidden in a comment or a CDATA
    // section where the case ends in one. Malformed text is refused whatever follows it;
    // well-formed text hides exactly what XML says it hides, and round-trips.
    std::string levels;

    for (int i = 0; i < 200000; ++i)
        levels += "<a>";

    // A single filter with uid 7; whenever it loads, describeGraph gives "7:MIDI Ch Filter".
    const std::string filter = "<FILTER uid=\"7\"><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
                               "file=\"MIDI Ch Filter:\"/></FILTER>";

    struct Case
    {
        const char* what;
        std::string before, after;
        bool loads;
        juce::String graph; // describeGraph of what loaded
    };

    // Each file is before + levels + after. Cases that load leave before inside an open comment or
    // CDATA section, and after closes it over the levels. Cases that must be refused have an empty
    // after, which leaves the levels unclosed. In the preset case, &quot;, &lt; and &#1; decode to
    // a double quote, a less-than sign and character 1.
    const Case cases[] = {
        { "a stray quote inside a tag", "<FILTERGRAPH><PLUGIN a\"/>", "", false, {} },
        { "a stray quote after an attribute", "<FILTERGRAPH><FILTER uid=\"7\"\">", "", false, {} },
        { "an unbalanced quote running to the end", "<FILTERGRAPH><FILTER uid=\"7>", "", false, {} },
        { "an unbalanced single quote", "<FILTERGRAPH><FILTER uid='7>", "", false, {} },
        { "a tag inside an attribute value", "<FILTERGRAPH><FILTER uid=\"<a>\">", "", false, {} },
        { "quotes around tags, the levels left open", "<FILTERGRAPH>\"" + filter + "\"", "</FILTERGRAPH>", false, {} },
        { "quotes around tags", "<FILTERGRAPH>\"" + filter + "\"<!--", "--></FILTERGRAPH>", true, "7:MIDI Ch Filter" },
        { "a quote of the other kind inside a value",
          "<FILTERGRAPH><FILTER uid='7' x='0.\"5'><PLUGIN name=\"MIDI Ch Filter\" format=\"Internal\" "
          "file=\"MIDI Ch Filter:\"/></FILTER><!--", "--></FILTERGRAPH>", true, "7:MIDI Ch Filter" },
        { "a quote in a comment", "<FILTERGRAPH><!-- \" -->" + filter + "<!--", "--></FILTERGRAPH>", true, "7:MIDI Ch Filter" },
        { "a comment hiding tags", "<FILTERGRAPH><!--", "-->" + filter + "</FILTERGRAPH>", true, "7:MIDI Ch Filter" },
        { "a comment never closed", "<FILTERGRAPH><!--" + filter, "", false, {} },
        { "a comment closed inside a tag", "<FILTERGRAPH><!-- <FILTER a=\"-->\"/>", "", false, {} },
        { "a CDATA section hiding tags", "<FILTERGRAPH><![CDATA[", "]]>" + filter + "</FILTERGRAPH>", true, "7:MIDI Ch Filter" },
        { "a CDATA section never closed", "<FILTERGRAPH><![CDATA[" + filter, "", false, {} },
        { "a CDATA end outside a section", "<FILTERGRAPH>]]>", "", false, {} },
        { "escaped tags as text", "<FILTERGRAPH>&lt;a&gt;&lt;a&gt;" + filter + "<!--", "--></FILTERGRAPH>", true, "7:MIDI Ch Filter" },
        { "an undefined entity", "<FILTERGRAPH>&big;" + filter, "", false, {} },
        { "entities in a preset name",
          "<FILTERGRAPH>" + filter + "<FilterPresets><FilterPreset FilterPresetName=\"a&quot;&lt;b&#1;\">"
          "<FILTERGRAPH/></FilterPreset></FilterPresets><!--", "--></FILTERGRAPH>", true, "7:MIDI Ch Filter a\"<b\x01" },
        { "a reference to a NUL character", "<FILTERGRAPH>&#0;", "", false, {} },
        { "a document type defining an entity", "<!DOCTYPE FILTERGRAPH [<!ENTITY e '" + filter + "'>]><FILTERGRAPH>&e;<!--",
          "--></FILTERGRAPH>", false, {} },
        { "a processing instruction inside the root", "<FILTERGRAPH><?x?>t<!--", "--></FILTERGRAPH>", false, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = c.before + levels + c.after;
        const auto input = file ("hand-made.sml");
        ASSERT_TRUE (input.replaceWithData (text.data(), text.size()));

        // ASSERT stops at the first case with the wrong outcome, because the description check
        // below assumes that outcome.
        ASSERT_EQ (expectLoadsOrIsRefused (input), c.loads);

        if (c.loads)
        {
            // expectLoadsOrIsRefused only compares its two loads with each other, so a fresh load
            // is also checked against the expected description.
            auto doc = makeDocument();
            doc->setOpensWindowsOnLoad (false);
            ASSERT_TRUE (doc->loadDocument (input).wasOk());
            EXPECT_EQ (describeGraph (*doc), c.graph);
        }
    }
}

} // namespace quarniva::test
