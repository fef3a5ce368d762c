#pragma once

#include "blocks/framework/BlockRegistry.h"
#include "blocks/framework/InternalPluginFormat.h"
#include "document/FilterGraph.h"
#include "document/UserMessages.h"
#include "support/ScopedTestSettings.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace quarniva::test
{

/** A document with the internal block format, settings in a temporary folder, a folder
    for files, and the user messages it showed recorded instead of shown. */
class DocumentFixture : public ::testing::Test
{
protected:
    DocumentFixture()
    {
        keepXLibraryLoaded();
        formats.addFormat (new InternalPluginFormat());
        folder.createDirectory();
        document = std::make_unique<FilterGraph> (formats);
    }

    ~DocumentFixture() override
    {
        document.reset();
        folder.deleteRecursively();
    }

    /** JUCE unloads the X library at shut-down; the display connection's memory then
        looks leaked to LeakSanitizer, which checks after that. Holding one more handle
        keeps the library (and what it still points to) in place. */
    static void keepXLibraryLoaded()
    {
        static void* handle = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        juce::ignoreUnused (handle);
    }

    std::unique_ptr<FilterGraph> makeDocument() { return std::make_unique<FilterGraph> (formats); }

    static juce::PluginDescription describe (const juce::String& blockName)
    {
        auto* type = BlockRegistry::find (blockName);
        jassert (type != nullptr);
        return type->getDescription();
    }

    /** Adds a block through the document's asynchronous path and waits for it. */
    FilterGraph::Node* addBlock (FilterGraph& doc, const juce::String& blockName,
                                 juce::Point<double> position, FilterGraph::NodeID id = 0)
    {
        return addPlugin (doc, describe (blockName), position, id);
    }

    FilterGraph::Node* addPlugin (FilterGraph& doc, const juce::PluginDescription& description,
                                  juce::Point<double> position, FilterGraph::NodeID id = 0)
    {
        bool done = false;
        FilterGraph::Node* result = nullptr;
        doc.addPlugin (description, position, id, [&] (FilterGraph::Node* node) { done = true; result = node; });

        for (int i = 0; i < 200 && ! done; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        EXPECT_TRUE (done);
        return result;
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    static juce::String readText (const juce::File& f) { return f.loadFileAsString(); }

    static juce::MemoryBlock readBytes (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        return bytes;
    }

    ScopedTestSettings settings;
    juce::AudioPluginFormatManager formats;
    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("quarniva-document-" + juce::String ((int) ::getpid()), {}, false) };

    struct Message
    {
        juce::String title, text;
    };

    std::vector<Message> messages;
    UserMessages::ScopedHandler messageRecorder { [this] (const juce::String& title, const juce::String& text)
                                                  { messages.push_back ({ title, text }); } };

    std::unique_ptr<FilterGraph> document;
};

} // namespace quarniva::test
