/*
 * Finds and loads a block's default settings file and wires up its indexed parameters.
 * loadDefaultFxb calls loadDefaultFile, which searches the folders from getDefaultFileFolders in
 * order. It reads the first regular file found up to maxDefaultFileBytes, skips the header and
 * hands the rest to the subclass's restoreState. addIndexedParameters keeps a raw pointer to each
 * parameter while the owning pointer goes to addHostedParameter. Later lookups and notifications
 * use those raw pointers.
 */
#include "blocks/framework/VeskAudioProcessor.h"
#include "blocks/framework/AppSettings.h"
#include "blocks/framework/SafeFile.h"

namespace quarniva
{

VeskAudioProcessor::VeskAudioProcessor (const BlockType& type, const juce::String& bankFileNameToUse)
    : InternalPlugin (type),
      defaultFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory()),
      bankFileName (bankFileNameToUse)
{
}

juce::Array<juce::File> VeskAudioProcessor::getDefaultFileFolders() const
{
    // The settings folder of the running program, else where a store would put its file
    // (which follows the test override).
    juce::File settingsFolder;

    if (auto* settings = AppSettings::getUserSettings())
        settingsFolder = settings->getFile().getParentDirectory();
    else
        settingsFolder = AppSettings::getSettingsFile().getParentDirectory();

    juce::Array<juce::File> folders;
    folders.add (settingsFolder);

    // When the executable sits in the settings folder, that folder is searched only once.
    if (defaultFolder != settingsFolder)
        folders.add (defaultFolder);

    return folders;
}

juce::File VeskAudioProcessor::findDefaultFile (const juce::String& fileName) const
{
    for (auto& folder : getDefaultFileFolders())
    {
        const auto file = folder.getChildFile (fileName);

        if (SafeFile::isRegularFile (file))
            return file;
    }

    return {};
}

bool VeskAudioProcessor::loadDefaultFxb()
{
    return loadDefaultFile (bankFileName, bankHeaderBytes);
}

bool VeskAudioProcessor::loadDefaultFile (const juce::String& fileName, int headerBytes)
{
    const auto file = findDefaultFile (fileName);
    juce::MemoryBlock bytes;

    // An empty File means no folder held a regular file of that name. A read failure, such as a
    // file over the size limit, also gives false.
    if (file == juce::File() || SafeFile::readRegularFile (file, maxDefaultFileBytes, bytes).failed())
        return false;

    // A file no longer than its header carries no state.
    if ((int) bytes.getSize() <= headerBytes)
        return false;

    return restoreState (static_cast<const char*> (bytes.getData()) + headerBytes,
                         (int) bytes.getSize() - headerBytes);
}

void VeskAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Null or empty data restores nothing and leaves the state as it was.
    if (data != nullptr && sizeInBytes > 0)
        restoreState (data, sizeInBytes);
}

void VeskAudioProcessor::addIndexedParameters()
{
    jassert (indexedParameters.isEmpty());

    for (int i = 0; i < getNumIndexedParameters(); ++i)
    {
        auto parameter = std::make_unique<IndexedParameter> (*this, i);
        // The pointer is taken before the move, since parameter is null afterwards.
        indexedParameters.add (parameter.get());
        addHostedParameter (std::move (parameter));
    }
}

IndexedParameter* VeskAudioProcessor::getIndexedParameter (int index) const
{
    // juce::Array's operator[] gives null for an out-of-range index, so any int is accepted.
    return indexedParameters[index];
}

void VeskAudioProcessor::setIndexedValueNotifyingHost (int index, float value)
{
    if (auto* parameter = getIndexedParameter (index))
        parameter->setValueNotifyingHost (value);
}

void VeskAudioProcessor::notifyIndexedParameterListeners()
{
    // Each parameter sends its current value, so listeners catch up after values were set without
    // individual notifications.
    for (auto* parameter : indexedParameters)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

} // namespace quarniva
