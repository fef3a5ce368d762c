#include "document/RecoveryFile.h"

#include "blocks/framework/SafeXml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <signal.h>
#include <unistd.h>

namespace quarniva
{

namespace
{
    constexpr const char* filePrefix = "Recovery ";
    constexpr const char* fileSuffix = ".sml";

    /** The process id in a recovery file's name, or 0 when the name is not one. */
    int processOf (const juce::File& candidate)
    {
        const auto name = candidate.getFileName();

        if (! name.startsWith (filePrefix) || ! name.endsWith (fileSuffix))
            return 0;

        const auto digits = name.substring ((int) std::strlen (filePrefix), name.length() - (int) std::strlen (fileSuffix));

        if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
            return 0;

        return digits.getIntValue();
    }

    /** The process id of a temporary file a write of a recovery file made beside it
        ("Recovery <id>_temp<hex>.sml"), or 0 when the name is not one. */
    int temporaryOf (const juce::File& candidate)
    {
        const auto name = candidate.getFileName();

        if (! name.contains ("_temp"))
            return 0;

        return processOf (candidate.getSiblingFile (name.upToLastOccurrenceOf ("_temp", false, false) + fileSuffix));
    }

    /** Whether another running process has this id. This program's own id counts as gone:
        at start-up a file named after it was left by an earlier program (after a restart
        of the machine ids come round again). */
    bool isAnotherRunningProcess (int pid)
    {
        if (pid == (int) ::getpid())
            return false;

        return ::kill ((pid_t) pid, 0) == 0 || errno == EPERM;
    }

    juce::String titleFor (const juce::File& documentFile)
    {
        return documentFile == juce::File() ? juce::String ("Unnamed") : documentFile.getFileNameWithoutExtension();
    }

    std::unique_ptr<juce::XmlElement> readDocument (const juce::File& source)
    {
        // Bigger than any document; a file this large is damage.
        constexpr juce::int64 maxSize = 256 * 1024 * 1024;

        if (! source.existsAsFile() || source.getSize() > maxSize)
            return nullptr;

        auto xml = SafeXml::parse (source.loadFileAsString());

        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("FILTERGRAPH"))
            return nullptr;

        return xml;
    }
}

//==============================================================================
RecoveryFile::RecoveryFile (FilterGraph& doc, const juce::File& folder, int delay)
    : document (doc),
      file (folder.getChildFile (filePrefix + juce::String ((int) ::getpid()) + fileSuffix)),
      delayMs (juce::jmax (1, delay))
{
    folder.createDirectory();
    document.addChangeListener (this);

    if (document.hasChangedSinceSaved())
        scheduleWrite();
}

RecoveryFile::~RecoveryFile()
{
    stopTimer();
    document.removeChangeListener (this);
}

void RecoveryFile::flush()
{
    if (waiting)
        timerCallback();
}

void RecoveryFile::discard()
{
    stopTimer();
    waiting = false;
    file.deleteFile();
}

bool RecoveryFile::adopt (const juce::File& leftOver)
{
    if (leftOver == file)
        return true;

    return leftOver.moveFileTo (file);
}

void RecoveryFile::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (document.hasChangedSinceSaved())
        scheduleWrite();
    else
        discard();
}

void RecoveryFile::scheduleWrite()
{
    const auto now = juce::Time::getMillisecondCounter();

    if (! waiting)
    {
        waiting = true;
        firstWaitingChange = now;
    }

    const auto waited = (int) (now - firstWaitingChange);
    startTimer (juce::jlimit (1, delayMs, maxDelayMs - waited));
}

void RecoveryFile::timerCallback()
{
    stopTimer();
    waiting = false;

    // Saved since the change: there is nothing left to recover.
    if (! document.hasChangedSinceSaved())
    {
        file.deleteFile();
        return;
    }

    write();
}

void RecoveryFile::write()
{
    auto xml = document.createDocumentXml();
    const auto documentFile = document.getFile();
    xml->setAttribute (documentAttribute, documentFile == juce::File() ? juce::String() : documentFile.getFullPathName());
    xml->setAttribute (timeAttribute, juce::String (juce::Time::currentTimeMillis()));

    // A failed write (a full disk) keeps the previous file; the next change tries again.
    FilterGraph::writeXmlSafely (*xml, file);
}

//==============================================================================
std::vector<RecoveryFile::LeftOver> RecoveryFile::findLeftOver (const juce::File& folder)
{
    std::vector<LeftOver> found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (filePrefix) + "*" + fileSuffix,
                                                            juce::File::findFiles))
    {
        const auto candidate = entry.getFile();

        // Half a write, left by a program that died while writing: the file it was to
        // replace still holds the whole previous write.
        if (const auto writer = temporaryOf (candidate); writer > 0)
        {
            if (! isAnotherRunningProcess (writer))
                candidate.deleteFile();

            continue;
        }

        const auto pid = processOf (candidate);

        if (pid <= 0 || isAnotherRunningProcess (pid))
            continue;

        const auto xml = readDocument (candidate);

        LeftOver leftOver;
        leftOver.file = candidate;

        if (xml == nullptr)
        {
            // Not offered (there is nothing to restore from it), but not lost either.
            setAside (leftOver);
            continue;
        }

        const auto path = xml->getStringAttribute (documentAttribute);
        leftOver.documentFile = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        leftOver.documentTitle = titleFor (leftOver.documentFile);
        leftOver.written = juce::Time (xml->getStringAttribute (timeAttribute).getLargeIntValue());

        if (leftOver.written.toMilliseconds() <= 0)
            leftOver.written = candidate.getLastModificationTime();

        found.push_back (leftOver);
    }

    std::sort (found.begin(), found.end(), [] (const LeftOver& a, const LeftOver& b) { return a.written > b.written; });
    return found;
}

juce::String RecoveryFile::getQuestion (const LeftOver& leftOver)
{
    return TRANS ("Restore the unsaved changes to NAME from TIME?")
               .replace ("NAME", leftOver.documentTitle)
               .replace ("TIME", leftOver.written.toString (true, true, false, true));
}

juce::Result RecoveryFile::restore (FilterGraph& target, const LeftOver& leftOver)
{
    if (readDocument (leftOver.file) == nullptr)
        return juce::Result::fail (FilterGraph::notValidFileError);

    auto result = target.loadDocument (leftOver.file);

    if (result.failed())
        return result;

    // The work belongs to the document it was made on: saving goes there, after asking
    // as for any changed document.
    target.setFile (leftOver.documentFile);
    target.changed();
    return result;
}

juce::File RecoveryFile::setAside (const LeftOver& leftOver)
{
    const auto title = leftOver.documentTitle.isNotEmpty() ? leftOver.documentTitle : juce::String ("Unnamed");
    const auto when = (leftOver.written.toMilliseconds() > 0 ? leftOver.written : juce::Time::getCurrentTime())
                          .formatted ("%Y-%m-%d %H.%M.%S");
    const auto name = juce::File::createLegalFileName ("Unsaved changes to " + title + " (" + when + ")");
    const auto aside = leftOver.file.getParentDirectory().getChildFile (name + fileSuffix).getNonexistentSibling (true);

    return leftOver.file.moveFileTo (aside) ? aside : juce::File();
}

} // namespace quarniva
