#include "Settings.h"
#include "Alerts.h"
#include "MainComponent.h"
#include "core/SettingsFormat.h"

namespace
{
juce::File appFolderIn (juce::File::SpecialLocationType location)
{
    return juce::File::getSpecialLocation (location)
        .getChildFile ("Quillon Audioware")
        .getChildFile ("Vorlan Recorder");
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

//==============================================================================
void MainComponent::getGlobalSettings()
{
    settings.pairs = core::readSettingsFile (settings.settingsFile);

    // No path or recording name is this long; a damaged file's megabyte of text would
    // only stall the text fields.
    constexpr int longestSensibleText = 4096;

    // Every stored pair is applied in order, so the latest save wins.
    for (const auto& [key, value] : std::vector (settings.pairs))
    {
        if (value.length() > longestSensibleText)
            continue;

        if (key == core::settingKeys::device)
            deviceAsioCombo.setSelectedId (core::deviceIdFromSetting (value), juce::dontSendNotification);
        else if (key == core::settingKeys::prefix)
            prefixTB.setText (value, true);
        else if (key == core::settingKeys::folder)
            setFolderText (value, juce::sendNotification);
        else if (key == core::settingKeys::sampleRate)
            SRcombo.setSelectedId (core::sampleRateIdFromSetting (value), juce::dontSendNotification);
        else if (key == core::settingKeys::bits)
            bitsCombo.setSelectedId (core::bitsIdFromSetting (value), juce::dontSendNotification);
    }

    SetAsioDevice (true, false);
}

void MainComponent::saveSettingsClicked()
{
    settingsPairs.emplace_back (core::settingKeys::prefix, prefixTB.getText());
    settingsPairs.emplace_back (core::settingKeys::folder, folderTB.getText());
    settingsPairs.emplace_back (core::settingKeys::device, juce::String (deviceAsioCombo.getSelectedId()));
    settingsPairs.emplace_back (core::settingKeys::sampleRate, juce::String (SRcombo.getSelectedId()));
    settingsPairs.emplace_back (core::settingKeys::bits, juce::String (bitsCombo.getSelectedId()));

    settings.pairs = settingsPairs;

    if (core::writeSettingsFile (settings.settingsFile, settings.pairs))
        showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Settings saved.", {});
    else
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings not saved",
                             "The settings could not be written to\n" + settings.settingsFile.getFullPathName()
                                 + "\nCheck that this folder can be written.");
}
