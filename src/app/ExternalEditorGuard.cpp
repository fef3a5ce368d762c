/*
 * Decides whether an external plug-in may open its own editor, using two records in the settings
 * folder and an OpenGL probe. The constructor moves any identifiers still in the open record
 * (editors open when the last run ended) into the failed record, then deletes the open record.
 * ownEditorOpened and ownEditorClosed keep the in-memory open list and rewrite the open record on
 * each change, so the record matches the open windows at every moment. getReasonToAvoidOwnEditor
 * checks the failed list first, then, for LV2 plug-ins only, whether a library in the plug-in's
 * bundle names an OpenGL library and whether the display can make a context.
 */
#include "app/ExternalEditorGuard.h"

#include "blocks/framework/InternalPlugin.h"
#include "blocks/framework/SafeFile.h"

#include <algorithm>
#include <dlfcn.h>
#include <string>

namespace quarniva
{

namespace
{
    /** A record in the settings folder: only a regular file of a sane size is read (a
        pipe or device put there must not hang the start). */
    juce::StringArray readLines (const juce::File& file)
    {
        juce::StringArray lines;
        juce::MemoryBlock bytes;

        // A missing, irregular or over-large file yields no lines, so a first run starts with
        // nothing failed and nothing left open.
        if (SafeFile::readRegularFile (file, 1024 * 1024, bytes).failed())
            return lines;

        // Lines are trimmed and blank ones dropped, so a trailing newline or stray spaces never
        // produce an empty or mismatched identifier.
        lines.addLines (bytes.toString());
        lines.trim();
        lines.removeEmptyStrings();
        return lines;
    }

    juce::Array<juce::File> lv2Folders()
    {
        juce::Array<juce::File> folders;

        // LV2_PATH entries come first and keep their order, and a relative entry is taken from the
        // working directory. The bundle search stops at the first manifest that names the plug-in,
        // so an earlier folder wins over a later one.
        for (auto& path : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {}), ":", {}))
            if (path.isNotEmpty())
                folders.add (juce::File::getCurrentWorkingDirectory().getChildFile (path));

        folders.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".lv2"));
        folders.add (juce::File ("/usr/local/lib/lv2"));
        folders.add (juce::File ("/usr/lib/lv2"));
        folders.add (juce::File ("/usr/lib/x86_64-linux-gnu/lv2"));
        return folders;
    }

    // A library that names an OpenGL library among the ones it loads (the names stand in
    // its table of needed libraries; nothing else in a plug-in binary spells them).
    bool linksOpenGL (const juce::File& library)
    {
        juce::MemoryBlock bytes;

        // Libraries over 64 MiB are not read and count as not needing OpenGL.
        if (library.getSize() > 64 * 1024 * 1024 || ! library.loadFileAsData (bytes))
            return false;

        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();

        // A plain byte search of the whole file: any occurrence counts, so a versioned name such
        // as "libGL.so.1" matches too.
        for (const std::string name : { "libGL.so", "libOpenGL.so", "libGLX.so", "libEGL.so" })
            if (std::search (begin, end, name.begin(), name.end()) != end)
                return true;

        return false;
    }
}

ExternalEditorGuard::ExternalEditorGuard (const juce::File& folder)
    : openRecord (folder.getChildFile (openRecordName)),
      failedRecord (folder.getChildFile (failedRecordName))
{
    // Nothing here ever removes an identifier from this list, so a plug-in once recorded keeps
    // being refused its own editor.
    failed = readLines (failedRecord);

    // Editors still written down as open: the program died while they were.
    const auto leftOpen = readLines (openRecord);

    // The failed record is rewritten only when something was left open; the left-open identifiers
    // are appended without duplicates.
    if (! leftOpen.isEmpty())
    {
        stoppedWithEditorOpen = true;

        for (auto& id : leftOpen)
            failed.addIfNotAlreadyThere (id);

        failedRecord.replaceWithText (failed.joinIntoString ("\n") + "\n");
    }

    // Deleted so that the open record of this run holds only editors opened during it.
    openRecord.deleteFile();
}

void ExternalEditorGuard::ownEditorOpening (juce::AudioProcessor&)
{
    if (beforeOwnEditorOpens)
        beforeOwnEditorOpens();
}

juce::String ExternalEditorGuard::identify (juce::AudioProcessor& processor)
{
    // Internal blocks, and any processor that is not a plug-in instance, get an empty identifier,
    // which every caller here treats as never stopped and never recorded.
    if (dynamic_cast<InternalPlugin*> (&processor) != nullptr)
        return {};

    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&processor))
    {
        const auto description = instance->getPluginDescription();

        if (description.pluginFormatName == "Internal")
            return {};

        return description.createIdentifierString();
    }

    return {};
}

juce::String ExternalEditorGuard::getReasonToAvoidOwnEditor (juce::AudioProcessor& processor)
{
    const auto id = identify (processor);

    if (id.isEmpty())
        return {};

    // A recorded failure takes precedence; the OpenGL check is then skipped.
    if (failed.contains (id))
        return TRANS (failedReason);

    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&processor))
    {
        const auto description = instance->getPluginDescription();

        if (description.pluginFormatName == "LV2" && lv2EditorNeedsOpenGL (description.fileOrIdentifier))
        {
            // The test hook, when set, replaces the display probe.
            const auto openGL = isOpenGLAvailable ? isOpenGLAvailable() : displayCanMakeOpenGLContext();

            if (! openGL)
                return TRANS (openGLReason);
        }
    }

    return {};
}

void ExternalEditorGuard::ownEditorOpened (juce::AudioProcessor& processor)
{
    const auto id = identify (processor);

    if (id.isEmpty())
        return;

    // Duplicates are kept: two open windows of the same plug-in give two entries, and closing one
    // removes only one of them.
    open.add (id);
    writeOpenRecord();
}

void ExternalEditorGuard::ownEditorClosed (juce::AudioProcessor& processor)
{
    // An empty identifier, or one not in the list, gives -1, and nothing is written.
    const auto index = open.indexOf (identify (processor));

    if (index < 0)
        return;

    open.remove (index);
    writeOpenRecord();
}

void ExternalEditorGuard::writeOpenRecord() const
{
    // Written at once and completely: the very next moment may be a crash.
    if (open.isEmpty())
        openRecord.deleteFile();
    else
        openRecord.replaceWithText (open.joinIntoString ("\n") + "\n");
}

bool ExternalEditorGuard::lv2EditorNeedsOpenGL (const juce::String& pluginUri)
{
    if (pluginUri.isEmpty())
        return false;

    // Turtle writes a full URI in angle brackets, so the manifest is searched for the bracketed
    // form.
    const auto subject = "<" + pluginUri + ">";

    for (auto& folder : lv2Folders())
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.lv2", juce::File::findDirectories))
        {
            const auto bundle = entry.getFile();

            // A bundle whose manifest does not name the plug-in, or that has no manifest (read as
            // empty text), is skipped.
            if (! bundle.getChildFile ("manifest.ttl").loadFileAsString().contains (subject))
                continue;

            for (const auto& library : juce::RangedDirectoryIterator (bundle, false, "*.so", juce::File::findFiles))
                if (linksOpenGL (library.getFile()))
                    return true;

            // Only the first bundle naming the plug-in is examined; if none of its .so files names
            // an OpenGL library, the answer is false.
            return false;
        }
    }

    return false;
}

bool ExternalEditorGuard::displayCanMakeOpenGLContext()
{
    // The lambda runs once, on the first call, and its result is kept for the rest of the
    // program's lifetime.
    static const bool available = []
    {
        // Looked up at run time, as JUCE does with X11: the program itself needs neither.
        using Display = struct _XDisplay;
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        auto* gl = dlopen ("libGL.so.1", RTLD_NOW | RTLD_LOCAL);

        if (x11 == nullptr || gl == nullptr)
            return false;

        using OpenDisplay = Display* (*) (const char*);
        using CloseDisplay = int (*) (Display*);
        using DefaultScreen = int (*) (Display*);
        using ChooseVisual = void* (*) (Display*, int, int*);
        using CreateContext = void* (*) (Display*, void*, void*, int);
        using DestroyContext = void (*) (Display*, void*);
        using Free = int (*) (void*);

        auto openDisplay = (OpenDisplay) dlsym (x11, "XOpenDisplay");
        auto closeDisplay = (CloseDisplay) dlsym (x11, "XCloseDisplay");
        auto defaultScreen = (DefaultScreen) dlsym (x11, "XDefaultScreen");
        auto xFree = (Free) dlsym (x11, "XFree");
        auto chooseVisual = (ChooseVisual) dlsym (gl, "glXChooseVisual");
        auto createContext = (CreateContext) dlsym (gl, "glXCreateContext");
        auto destroyContext = (DestroyContext) dlsym (gl, "glXDestroyContext");

        if (openDisplay == nullptr || closeDisplay == nullptr || defaultScreen == nullptr || xFree == nullptr
             || chooseVisual == nullptr || createContext == nullptr || destroyContext == nullptr)
            return false;

        // A null name opens the display given by the DISPLAY environment variable.
        auto* display = openDisplay (nullptr);

        if (display == nullptr)
            return false;

        // True only when a visual was found and a context was actually created. The context is
        // destroyed at once, because only the answer is wanted.
        bool made = false;
        int attributes[] = { 4 /* GLX_RGBA */, 5 /* GLX_DOUBLEBUFFER */, 0 };

        if (auto* visual = chooseVisual (display, defaultScreen (display), attributes))
        {
            if (auto* context = createContext (display, visual, nullptr, 1))
            {
                made = true;
                destroyContext (display, context);
            }

            xFree (visual);
        }

        closeDisplay (display);
        return made;
    }();

    return available;
}

} // namespace quarniva
