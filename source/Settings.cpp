#include "Settings.h"
#include "ProductInfo.h"

namespace
{
juce::File appFolderIn (juce::File::SpecialLocationType location)
{
    return juce::File::getSpecialLocation (location)
        .getChildFile (product::maker)
        .getChildFile (product::name);
}
} // namespace

//==============================================================================
Settings::Settings()
    : settingsFolderPath (appFolderIn (juce::File::userApplicationDataDirectory).getFullPathName()),
      defaultRecordFolderPath (appFolderIn (juce::File::userDocumentsDirectory).getFullPathName()),
      settingsFolder (settingsFolderPath),
      settingsFile (settingsFolder.getChildFile ("Settings.xml"))
{
}
