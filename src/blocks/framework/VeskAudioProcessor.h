#pragma once

#include "blocks/framework/IndexedParameter.h"
#include "blocks/framework/InternalPlugin.h"

namespace quarniva
{

/**
    Base of the blocks that keep their settings as a numbered list of values (the curve and
    the monitor) and load a default settings file when they are created.

    Default settings files: each block has its own file name (the one its help or About
    text tells the user). The file is looked for first in the settings folder (beside the
    user's settings file), then in defaultFolder, the folder of the executable. Its first
    bytes are the header of the bank or program file that carries the block's state as one
    opaque chunk; the rest is the state, restored as setStateInformation restores it.

    Indexed parameters: the block answers the IndexedParameterSource interface and calls
    addIndexedParameters() once in its constructor; every entry then exists as an
    IndexedParameter in the processor's parameter list, in index order.

    Threads: message thread, like the block's state operations.
*/
class VeskAudioProcessor : public InternalPlugin,
                           public IndexedParameterSource
{
public:
    /** The bank file name is the block's default settings file (".fxb"). */
    VeskAudioProcessor (const BlockType& type, const juce::String& bankFileName);

    /** Header of a bank file that carries one opaque chunk. */
    static constexpr int bankHeaderBytes = 160;
    /** Header of a program file that carries one opaque chunk. */
    static constexpr int programHeaderBytes = 60;
    /** A default file holds one block's settings, a few kilobytes; a larger one is not
        read (nor is anything but a regular file: see SafeFile). */
    static constexpr juce::int64 maxDefaultFileBytes = 1024 * 1024;

    /** Loads the default bank file. True only when a file was found, read and applied. */
    bool loadDefaultFxb();

    /** Loads a default file of this name: skips the header, restores the rest. True only
        when a file was found, was longer than its header and its state was applied. */
    bool loadDefaultFile (const juce::String& fileName, int headerBytes);

    /** The folders searched for default files, in order. */
    juce::Array<juce::File> getDefaultFileFolders() const;

    /** The first regular file of that name in those folders, or no file. */
    juce::File findDefaultFile (const juce::String& fileName) const;

    const juce::String& getBankFileName() const noexcept { return bankFileName; }

    /** The folder of the executable, fixed at construction. */
    const juce::File defaultFolder;

    /** The parameter object of an index, or null. */
    IndexedParameter* getIndexedParameter (int index) const;

    /** Sets an entry through its parameter object, so listeners and the host hear of it. */
    void setIndexedValueNotifyingHost (int index, float value);

    void setStateInformation (const void* data, int sizeInBytes) override;

protected:
    /** Restores state bytes. True when they were read and applied; malformed bytes must
        change nothing and return false. */
    virtual bool restoreState (const void* data, int sizeInBytes) = 0;

    /** Adds one IndexedParameter per index. Call once, in the constructor. */
    void addIndexedParameters();

    /** Tells the listeners of every indexed parameter its current value, after the block
        changed many at once (a program switch, a restore). */
    void notifyIndexedParameterListeners();

private:
    const juce::String bankFileName;
    juce::Array<IndexedParameter*> indexedParameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskAudioProcessor)
};

} // namespace quarniva
