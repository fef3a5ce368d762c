// Loading a document of many blocks (a chain of channel filters, wired port to port, as
// the program saves it) against JUCE's bare XML parse of the same text, at 1,000, 5,000
// and 50,000 blocks: the whole load must stay a small multiple of the parse, and linear.
#include "bench/BenchReport.h"
#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "document/FilterGraph.h"
#include "document/UserMessages.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <map>

namespace
{

struct DocumentFiles
{
    DocumentFiles()
    {
        formats.addFormat (new quarniva::InternalPluginFormat());
        folder.createDirectory();
    }

    ~DocumentFiles() { folder.deleteRecursively(); }

    /** The saved document of that many blocks, made once. */
    const juce::File& get (int numBlocks)
    {
        auto& file = files[numBlocks];

        if (file == juce::File())
        {
            file = folder.getChildFile (juce::String (numBlocks) + " blocks.sml");

            if (numBlocks > 5000)
                writeLargeDocument (file, numBlocks);
            else
                writeDocument (file, numBlocks);
        }

        return file;
    }

    /** Made as the user would: blocks created by the program, and saved by it, so that
        states and layouts are as a user's file has them. */
    void writeDocument (const juce::File& target, int numBlocks)
    {
        const auto* type = quarniva::BlockRegistry::find ("MIDI Ch Filter");
        jassert (type != nullptr);

        juce::XmlElement xml ("FILTERGRAPH");

        for (int i = 1; i <= numBlocks; ++i)
        {
            auto* filter = xml.createNewChildElement ("FILTER");
            filter->setAttribute ("uid", i);
            filter->setAttribute ("x", (i % 40) / 40.0);
            filter->setAttribute ("y", (i / 40) / 130.0);
            filter->addChildElement (type->getDescription().createXml().release());
        }

        for (int i = 1; i < numBlocks; ++i)
            addWire (xml, i);

        quarniva::FilterGraph document (formats);
        document.setOpensWindowsOnLoad (false);
        document.restoreFromXml (xml);
        document.saveDocument (target);
    }

    /** The same document, larger: the small one's first block, saved by the program,
        repeated with new identifiers (making it through the loader would time the loader). */
    void writeLargeDocument (const juce::File& target, int numBlocks)
    {
        const auto small = juce::parseXML (get (1000));
        const auto* model = small != nullptr ? small->getChildByName ("FILTER") : nullptr;
        jassert (model != nullptr);

        juce::XmlElement xml ("FILTERGRAPH");

        for (int i = 1; i <= numBlocks; ++i)
        {
            auto* filter = new juce::XmlElement (*model);
            filter->setAttribute ("uid", i);
            filter->setAttribute ("x", (i % 200) / 200.0);
            filter->setAttribute ("y", (i / 200) / 260.0);
            xml.addChildElement (filter);
        }

        for (int i = 1; i < numBlocks; ++i)
            addWire (xml, i);

        xml.createNewChildElement ("FilterPresets");
        xml.writeTo (target);
    }

    static void addWire (juce::XmlElement& xml, int from)
    {
        auto* wire = xml.createNewChildElement ("CONNECTION");
        wire->setAttribute ("srcFilter", from);
        wire->setAttribute ("srcChannel", 4096);
        wire->setAttribute ("dstFilter", from + 1);
        wire->setAttribute ("dstChannel", 4096);
        wire->setAttribute ("colour", "ff008b8b");
        wire->setAttribute ("tension", 0);
    }

    juce::AudioPluginFormatManager formats;
    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("quarniva-bench-documents", {}, false) };
    std::map<int, juce::File> files;
    quarniva::UserMessages::ScopedHandler silence { [] (const juce::String&, const juce::String&) {} };
};

DocumentFiles& documentFiles()
{
    static DocumentFiles files;
    return files;
}

void loadBlocks (benchmark::State& state, int numBlocks)
{
    auto& files = documentFiles();
    const auto& file = files.get (numBlocks);
    double heldBytes = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto document = std::make_unique<quarniva::FilterGraph> (files.formats);
        document->setOpensWindowsOnLoad (false);
        const auto before = mallinfo2().uordblks;
        state.ResumeTiming();

        const auto result = document->loadDocument (file);

        state.PauseTiming();
        if (result.failed() || document->getGraph().getNumNodes() != numBlocks)
            state.SkipWithError ("the document did not load");

        heldBytes = (double) mallinfo2().uordblks - (double) before;
        document.reset();
        state.ResumeTiming();
    }

    state.counters["held_mb"] = heldBytes / (1024.0 * 1024.0);
    state.counters["file_mb"] = (double) file.getSize() / (1024.0 * 1024.0);
}

void ours_load_1000_blocks (benchmark::State& state) { loadBlocks (state, 1000); }
void ours_load_5000_blocks (benchmark::State& state) { loadBlocks (state, 5000); }
void ours_load_50000_blocks (benchmark::State& state) { loadBlocks (state, 50000); }

void juce_parse_1000_blocks (benchmark::State& state)
{
    const auto text = documentFiles().get (1000).loadFileAsString();

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::parseXML (text));
}

} // namespace

BENCHMARK (ours_load_1000_blocks)->Unit (benchmark::kMillisecond);
BENCHMARK (ours_load_5000_blocks)->Unit (benchmark::kMillisecond);
BENCHMARK (ours_load_50000_blocks)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (juce_parse_1000_blocks)->Unit (benchmark::kMillisecond);

QUARNIVA_BENCH_RATIO (load_1000_blocks_vs_juce_parse, "ours_load_1000_blocks", "juce_parse_1000_blocks")
QUARNIVA_BENCH_TIME_MS (load_1000_blocks_ms, "ours_load_1000_blocks")
QUARNIVA_BENCH_COUNTER (load_1000_blocks_held_mb, "ours_load_1000_blocks", "held_mb")
QUARNIVA_BENCH_RATIO (load_5000_vs_1000_blocks, "ours_load_5000_blocks", "ours_load_1000_blocks")
// Linear loading gives 50; the goal is under 60.
QUARNIVA_BENCH_RATIO (load_50000_vs_1000_blocks, "ours_load_50000_blocks/iterations:2", "ours_load_1000_blocks")
