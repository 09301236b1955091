#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

//==============================================================================
/** Where the settings file and the default recording folder live, and the pairs
    loaded from (or last saved to) the settings file. */
class Settings final
{
public:
    Settings();

    juce::String settingsFolderPath;
    juce::String defaultRecordFolderPath;
    juce::File settingsFolder;
    juce::File settingsFile;
    std::vector<std::pair<juce::String, juce::String>> pairs;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings)
};
