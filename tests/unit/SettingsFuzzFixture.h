#pragma once

// What the settings fuzz tests share: the settings file a start reads, the scratch file the
// loader reads its cases from, the five controls as one value, and the fixture.

#include "AppFixture.h"
#include "SettingsFuzzGenerator.h"

#include <unistd.h>

#include <iostream>
#include <memory>

namespace settings_fuzz
{
inline juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml");
}

/** Where the loader reads its cases: in memory when the system offers it, as thousands of
    rewrites of a file on disk take longer than the parsing. */
inline juce::File scratchFile()
{
    // Named once, by the test process: its forked copies share it.
    static const auto file = []
    {
        const juce::File shm ("/dev/shm");
        const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        return folder.getChildFile ("vr-settings-fuzz-" + juce::String (getpid()) + ".xml");
    }();

    return file;
}

/** What the five controls hold after a start; ids are the combo boxes' selected-id values. */
struct Controls
{
    juce::String prefix, folder;
    int device = 0, rate = 0, bits = 16;

    bool operator== (const Controls& o) const
    {
        return prefix == o.prefix && folder == o.folder && device == o.device && rate == o.rate && bits == o.bits;
    }
};

inline std::ostream& operator<< (std::ostream& os, const Controls& c)
{
    return os << "prefix \"" << c.prefix.substring (0, 80) << "\" folder \"" << c.folder.substring (0, 80)
              << "\" device " << c.device << " rate " << c.rate << " bits " << c.bits;
}

inline int selectedIdValue (juce::ComboBox& combo)   { return (int) combo.getSelectedIdAsValue().getValue(); }

inline Controls controlsOf (MainComponent& mc)
{
    return { mc.prefixTB.getText(), mc.folderTB.getText(), selectedIdValue (mc.deviceAsioCombo),
             selectedIdValue (mc.SRcombo), selectedIdValue (mc.bitsCombo) };
}
} // namespace settings_fuzz

//==============================================================================
/** Each test starts and ends without a settings file; a failure names the seed to make its
    cases again. */
class SettingsFuzz : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings_fuzz::settingsFile().getParentDirectory().deleteRecursively();
        settings_fuzz::scratchFile().deleteFile();
        std::cout << "[   FUZZ   ] VR_FUZZ_SEED=" << settings_fuzz::seed() << " VR_FUZZ_ITERATIONS=" << settings_fuzz::iterations() << std::endl;
    }

    void TearDown() override
    {
        testing_support::closeAlerts();
        mc = nullptr;
        settings_fuzz::settingsFile().getParentDirectory().deleteRecursively();
        settings_fuzz::scratchFile().deleteFile();
    }

    std::unique_ptr<MainComponent> mc;
};
