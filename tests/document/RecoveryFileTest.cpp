// The recovery file: the document's unsaved work written shortly after each change, never
// over the user's own file, removed once saved; what a crash leaves behind is found,
// restored as a changed document under its own name, or set aside.
#include "document/DocumentFixture.h"

#include "document/RecoveryFile.h"
#include "support/MessageLoop.h"

#include <unistd.h>

namespace quarniva::test
{

class RecoveryFileTest : public DocumentFixture
{
protected:
    static constexpr int delayMs = 300;

    /** The graph part of a document, for comparing two documents. */
    static juce::String graphText (const FilterGraph& doc)
    {
        return doc.createDocumentXml()->toString();
    }

    /** A document saved as "Stage Set.sml" with one block and a preset, then edited:
        a second block and a changed preset list. */
    juce::File makeEditedDocument()
    {
        EXPECT_NE (addBlock (*document, "MIDI Ch Filter", { 0.25, 0.5 }), nullptr);
        document->presets.set ("Verse", document->createXml());
        const auto own = file ("Stage Set.sml");
        EXPECT_EQ (document->saveAs (own, false, false, false), juce::FileBasedDocument::savedOk);

        EXPECT_NE (addBlock (*document, "MIDI Delay", { 0.75, 0.5 }), nullptr);
        document->presets.set ("Chorus", document->createXml());
        EXPECT_TRUE (document->hasChangedSinceSaved());
        return own;
    }

    juce::File settingsFolder() const { return settings.folder; }
};

//==============================================================================
TEST_F (RecoveryFileTest, WritesTheWholeDocumentAfterAChangeBesideNotOverTheUsersFile)
{
    RecoveryFile recovery (*document, settingsFolder(), delayMs);
    EXPECT_EQ (recovery.getFile().getParentDirectory(), settingsFolder());
    EXPECT_FALSE (recovery.getFile().exists()) << "nothing unsaved yet";

    const auto own = makeEditedDocument();
    const auto ownBytes = readBytes (own);

    ASSERT_TRUE (pumpUntil ([&] { return recovery.getFile().existsAsFile(); }));
    EXPECT_EQ (readBytes (own), ownBytes) << "the user's own file is never written";

    const auto written = juce::parseXML (recovery.getFile());
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->getStringAttribute (RecoveryFile::documentAttribute), own.getFullPathName());

    auto reloaded = makeDocument();
    ASSERT_TRUE (reloaded->loadDocument (recovery.getFile()).wasOk());
    EXPECT_EQ (graphText (*reloaded), graphText (*document));
    EXPECT_EQ (reloaded->presets.getNames(), juce::StringArray ("Verse", "Chorus"));

    // Only the finished file is ever there: no temporary is left beside it.
    EXPECT_EQ (settingsFolder().getNumberOfChildFiles (juce::File::findFiles, "*.sml"), 1);
}

TEST_F (RecoveryFileTest, SavingOrDiscardingRemovesTheFileAndDestroyingTheWriterKeepsIt)
{
    auto recovery = std::make_unique<RecoveryFile> (*document, settingsFolder(), delayMs);
    makeEditedDocument();
    ASSERT_TRUE (pumpUntil ([&] { return recovery->getFile().existsAsFile(); }));

    // Saved: nothing left to recover.
    ASSERT_EQ (document->save (false, false), juce::FileBasedDocument::savedOk);
    ASSERT_TRUE (pumpUntil ([&] { return ! recovery->getFile().exists(); }));

    // A change that is saved before its wait is over is never written.
    addBlock (*document, "MIDI Delay", { 0.5, 0.1 });
    ASSERT_EQ (document->save (false, false), juce::FileBasedDocument::savedOk);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (delayMs * 3);
    EXPECT_FALSE (recovery->getFile().exists());

    // A clean quit discards it.
    addBlock (*document, "MIDI Delay", { 0.5, 0.2 });
    ASSERT_TRUE (pumpUntil ([&] { return recovery->getFile().existsAsFile(); }));
    recovery->discard();
    EXPECT_FALSE (recovery->getFile().exists());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (delayMs * 3);
    EXPECT_FALSE (recovery->getFile().exists()) << "discarding also forgets the waiting write";

    // The writer going away without a clean quit leaves the work on disk.
    addBlock (*document, "MIDI Delay", { 0.5, 0.3 });
    recovery->flush();
    const auto left = recovery->getFile();
    ASSERT_TRUE (left.existsAsFile());
    recovery.reset();
    EXPECT_TRUE (left.existsAsFile());
}

TEST_F (RecoveryFileTest, LeftOverWorkIsOfferedAndRestoredChangedUnderItsOwnName)
{
    const auto before = juce::Time::getCurrentTime();
    juce::File own;
    {
        RecoveryFile recovery (*document, settingsFolder(), delayMs);
        own = makeEditedDocument();
        recovery.flush();
    }

    // Written by this very process, as a program with the same id after a restart of the
    // machine would find it: it counts as left over.
    const auto found = RecoveryFile::findLeftOver (settingsFolder());
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].documentFile, own);
    EXPECT_EQ (found[0].documentTitle, "Stage Set");
    EXPECT_GE (found[0].written.toMilliseconds(), before.toMilliseconds() - 1000);
    EXPECT_LE (found[0].written.toMilliseconds(), juce::Time::currentTimeMillis() + 1000);
    EXPECT_EQ (RecoveryFile::getQuestion (found[0]),
               "Restore the unsaved changes to Stage Set from " + found[0].written.toString (true, true, false, true) + "?");

    auto restored = makeDocument();
    ASSERT_TRUE (RecoveryFile::restore (*restored, found[0]).wasOk());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (graphText (*restored), graphText (*document));
    EXPECT_EQ (restored->presets.getNames(), juce::StringArray ("Verse", "Chorus"));
    EXPECT_TRUE (restored->hasChangedSinceSaved());
    EXPECT_EQ (restored->getFile(), own);
    EXPECT_EQ (restored->getDocumentTitle(), "Stage Set");

    // Adopted by the next writer: the file stays until that writer has something to say.
    RecoveryFile next (*restored, settingsFolder(), delayMs);
    ASSERT_TRUE (next.adopt (found[0].file));
    EXPECT_TRUE (next.getFile().existsAsFile());
    ASSERT_TRUE (pumpUntil ([&] { return juce::parseXML (next.getFile()) != nullptr; }));
}

TEST_F (RecoveryFileTest, UnnamedWorkIsRestoredUnnamed)
{
    {
        RecoveryFile recovery (*document, settingsFolder(), delayMs);
        addBlock (*document, "MIDI Ch Filter", { 0.5, 0.5 });
        recovery.flush();
    }

    const auto found = RecoveryFile::findLeftOver (settingsFolder());
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].documentFile, juce::File());
    EXPECT_EQ (found[0].documentTitle, "Unnamed");

    auto restored = makeDocument();
    ASSERT_TRUE (RecoveryFile::restore (*restored, found[0]).wasOk());
    EXPECT_EQ (restored->getFile(), juce::File());
    EXPECT_TRUE (restored->hasChangedSinceSaved());
    EXPECT_EQ (restored->getGraph().getNumNodes(), 1);
}

TEST_F (RecoveryFileTest, OnlyWorkOfProgramsThatAreGoneIsOfferedAndSettingAsideKeepsIt)
{
    {
        RecoveryFile recovery (*document, settingsFolder(), delayMs);
        makeEditedDocument();
        recovery.flush();
        ASSERT_TRUE (recovery.getFile().existsAsFile());

        // The same work as left by a program still running (process 1 always runs), and
        // by two that are gone; plus a damaged file and files that are not recovery files.
        ASSERT_TRUE (recovery.getFile().copyFileTo (settingsFolder().getChildFile ("Recovery 1.sml")));
        ASSERT_TRUE (recovery.getFile().moveFileTo (settingsFolder().getChildFile ("Recovery 999999991.sml")));
    }

    auto older = juce::parseXML (settingsFolder().getChildFile ("Recovery 999999991.sml"));
    older->setAttribute (RecoveryFile::timeAttribute, juce::String (juce::Time::currentTimeMillis() - 3600 * 1000));
    ASSERT_TRUE (older->writeTo (settingsFolder().getChildFile ("Recovery 999999992.sml")));
    ASSERT_TRUE (settingsFolder().getChildFile ("Recovery 999999993.sml").replaceWithText ("<FILTERGRAPH><FILTER"));
    ASSERT_TRUE (settingsFolder().getChildFile ("Recovery notes.sml").replaceWithText ("<FILTERGRAPH/>"));
    ASSERT_TRUE (settingsFolder().getChildFile ("Recovery 999999994.txt").replaceWithText ("<FILTERGRAPH/>"));
    // Half-written temporaries of a write: removed when their program has gone.
    ASSERT_TRUE (settingsFolder().getChildFile ("Recovery 999999995_temp1f2e.sml").replaceWithText ("<FILTERGRAPH><FIL"));
    ASSERT_TRUE (settingsFolder().getChildFile ("Recovery 1_temp1f2e.sml").replaceWithText ("<FILTERGRAPH><FIL"));

    auto found = RecoveryFile::findLeftOver (settingsFolder());
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[0].file.getFileName(), "Recovery 999999991.sml") << "newest first";
    EXPECT_EQ (found[1].file.getFileName(), "Recovery 999999992.sml");

    // The damaged one is not offered, but kept under another name.
    EXPECT_FALSE (settingsFolder().getChildFile ("Recovery 999999993.sml").exists());
    const auto damagedAside = settingsFolder().findChildFiles (juce::File::findFiles, false, "Unsaved changes to Unnamed*.sml");
    ASSERT_EQ (damagedAside.size(), 1);
    EXPECT_EQ (damagedAside[0].loadFileAsString(), "<FILTERGRAPH><FILTER");

    // Declined: renamed, not deleted, never over another file, and not offered again.
    const auto aside = RecoveryFile::setAside (found[0]);
    ASSERT_TRUE (aside.existsAsFile());
    EXPECT_TRUE (aside.getFileName().startsWith ("Unsaved changes to Stage Set (")) << aside.getFileName();
    EXPECT_FALSE (found[0].file.exists());

    found[1].written = found[0].written;
    const auto secondAside = RecoveryFile::setAside (found[1]);
    ASSERT_TRUE (secondAside.existsAsFile());
    EXPECT_NE (secondAside, aside);
    EXPECT_TRUE (aside.existsAsFile());

    EXPECT_TRUE (RecoveryFile::findLeftOver (settingsFolder()).empty());
    EXPECT_TRUE (settingsFolder().getChildFile ("Recovery 1.sml").existsAsFile()) << "a running program's work is left alone";
    EXPECT_TRUE (settingsFolder().getChildFile ("Recovery 1_temp1f2e.sml").existsAsFile());
    EXPECT_FALSE (settingsFolder().getChildFile ("Recovery 999999995_temp1f2e.sml").exists());

    // What was set aside is an ordinary document.
    auto reopened = makeDocument();
    ASSERT_TRUE (reopened->loadDocument (aside).wasOk());
    EXPECT_EQ (graphText (*reopened), graphText (*document));
}

} // namespace quarniva::test
