/*
 * Builds the per-user paths at construction. Members initialise in the order the class declares
 * them, so settingsFolderPath must stay declared before settingsFolder, and settingsFolder before
 * settingsFile, as each is built from the one before.
 */
#include "Settings.h"
#include "ProductInfo.h"
#include "core/XdgFolders.h"

namespace
{
juce::File appFolderIn (const juce::File& userFolder)
{
    // The maker's folder is the outer one: ~/.config gives ~/.config, then maker, then name.
    return userFolder.getChildFile (product::maker).getChildFile (product::name);
}

/** $XDG_CONFIG_HOME when it is absolute; the framework's own answer (~/.config) ignores it. */
juce::File userConfigFolder()
{
    return core::xdgFolder (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}),
                            juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}
} // namespace

//==============================================================================
Settings::Settings()
    : settingsFolderPath (appFolderIn (userConfigFolder()).getFullPathName()),
      defaultRecordFolderPath (appFolderIn (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory))
                                   .getFullPathName()),
      settingsFolder (settingsFolderPath),
      settingsFile (settingsFolder.getChildFile ("Settings.xml"))
{
}
