// The settings loader on generated files (see SettingsFuzzGenerator.h): it must give exactly
// the pairs of a well-formed file, all or none of a file cut short, and nothing a damaged file
// does not hold; a start must apply those pairs and nothing else. The loader runs in forked
// copies of this process, so a file that crashes or hangs it fails its case, not the run.
//
// VR_FUZZ_ITERATIONS (default 1500) sets the number of generated files per test and
// VR_FUZZ_SEED (default 20240611) the seed; a failure names the seed and the case.
#include "ChildProcess.h"
#include "SettingsFuzzFixture.h"
#include "core/SettingsFormat.h"

using namespace testing_support;
using namespace settings_fuzz;

namespace
{
int truncatedId (const juce::String& value)
{
    const auto number = value.getDoubleValue();

    if (std::isnan (number))
        return 0;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
}

/** What a text editor shows for a text: it keeps line ends its own way. */
juce::String editorText (const juce::String& text)
{
    juce::TextEditor editor;
    editor.setText (text, false);
    return editor.getText();
}

/** The keys are matched exactly; every occurrence applies, so the last one wins. */
Controls applied (const Pairs& pairs, Controls c)
{
    for (const auto& [key, value] : pairs)
    {
        if (key == "deviceAsioCombo")  c.device = truncatedId (value);
        else if (key == "prefixTB")    c.prefix = editorText (value);
        else if (key == "folderTB")    c.folder = editorText (value);
        else if (key == "SRcombo")     c.rate = value.getIntValue() != 0 ? value.getIntValue() : 44100;
        else if (key == "bitsCombo")   c.bits = truncatedId (value);
    }

    return c;
}

//==============================================================================
Pairs load (const std::string& bytes)
{
    writeBytes (scratchFile(), bytes);
    return core::readSettingsFile (scratchFile());
}

/** Keeps a failing file where it can be looked at, and names it. */
std::string keep (const std::string& bytes, int index)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vr-settings-fuzz-" + juce::String (seed()) + "-" + juce::String (index) + ".xml");
    writeBytes (file, bytes);
    return "case " + std::to_string (index) + " of VR_FUZZ_SEED=" + std::to_string (seed()) + ", kept as "
           + file.getFullPathName().toStdString() + ": " + excerpt (bytes);
}

void reportBroken (const GuardedRun& run, const std::function<std::string (int)>& bytesOf)
{
    for (const auto& [index, end] : run.broken)
        ADD_FAILURE() << "the loader " << end.describe() << " on " << keep (bytesOf (index), index);
}
} // namespace

//==============================================================================
TEST_F (SettingsFuzz, GeneratedFilesLoadExactlyTheirSettingPairs)
{
    const auto run = runGuarded (iterations(), [] (int i) { const auto doc = generatedCase (i); return doc.loads (load (doc.text)); }, 3);
    reportBroken (run, [] (int i) { return generatedCase (i).text; });

    for (size_t n = 0; n < std::min<size_t> (run.wrong.size(), 5); ++n)
    {
        const auto doc = generatedCase (run.wrong[n]);
        ADD_FAILURE() << keep (doc.text, run.wrong[n]) << "\nexpected " << doc.pairs.size() << " pairs, loaded " << load (doc.text).size();
    }
}

TEST_F (SettingsFuzz, AFileCutShortLoadsAllItsPairsOrNone)
{
    const auto run = runGuarded (iterations(), [] (int i) { const auto [text, pairs] = cutCase (i); return load (text) == pairs; }, 3);
    reportBroken (run, [] (int i) { return cutCase (i).first; });

    for (size_t n = 0; n < std::min<size_t> (run.wrong.size(), 5); ++n)
    {
        const auto [text, pairs] = cutCase (run.wrong[n]);
        ADD_FAILURE() << keep (text, run.wrong[n]) << "\nexpected " << pairs.size() << " pairs, loaded " << load (text).size();
    }
}

TEST_F (SettingsFuzz, DamagedAndBinaryFilesLoadNothingTheyDoNotHold)
{
    // Every pair comes from an element of its own, and every element from a '<'.
    const auto fits = [] (int i)
    {
        const auto bytes = damagedCase (i);
        const auto loaded = load (bytes);
        return loaded.empty() || loaded.size() < countTags (bytes);
    };

    const auto run = runGuarded (iterations(), fits, 3);
    reportBroken (run, [] (int i) { return damagedCase (i); });

    for (size_t n = 0; n < std::min<size_t> (run.wrong.size(), 5); ++n)
    {
        const auto bytes = damagedCase (run.wrong[n]);
        ADD_FAILURE() << keep (bytes, run.wrong[n]) << "\nloaded " << load (bytes).size() << " pairs from " << countTags (bytes) << " tags";
    }
}

//==============================================================================
TEST_F (SettingsFuzz, AStartAppliesExactlyTheLoadedPairs)
{
    // Files of every kind, but none with processing instructions: the loader's trouble with
    // those is the tests' above; this one is about what a start does with the pairs.
    const auto cases = juce::jmax (1, iterations() / 3);
    const auto bytesOf = [] (int i) { return i % 4 == 3 ? damagedCase (i, false) : generatedCase (i, false).text; };
    const auto screened = runGuarded (cases, [&] (int i) { load (bytesOf (i)); return true; }, (size_t) cases);
    reportBroken (screened, bytesOf);

    mc = std::make_unique<MainComponent>();
    ASSERT_EQ (mc->deviceManager.getCurrentAudioDevice(), nullptr);

    const Controls firstStart { "Track", mc->folderTB.getText(), 0, 0, 16 };
    int failures = 0;

    for (int i = 0; i < cases && failures < 5; ++i)
    {
        if (std::any_of (screened.broken.begin(), screened.broken.end(), [i] (auto& b) { return b.first == i; }))
            continue;

        const auto bytes = bytesOf (i);
        const auto loaded = i % 4 == 3 ? load (bytes) : generatedCase (i, false).pairs;
        const auto expected = applied (loaded, firstStart);

        if (expected.device >= 1 && expected.device <= mc->deviceAsioCombo.getNumItems())
            continue;   // damage made a listed device's place: opening devices is another test's

        // Back to what the constructor leaves before the restore, then the restore again.
        writeBytes (settingsFile(), bytes);
        mc->prefixTB.setText ("Track", false);
        mc->folderTB.setText (firstStart.folder, false);
        mc->targetFile = juce::File (firstStart.folder);
        mc->deviceAsioCombo.setSelectedId (0, juce::dontSendNotification);
        mc->SRcombo.clear (juce::dontSendNotification);
        mc->bitsCombo.setSelectedId (16, juce::dontSendNotification);
        mc->getGlobalSettings();

        const auto got = controlsOf (*mc);
        const auto folderValue = std::find_if (loaded.rbegin(), loaded.rend(), [] (auto& p) { return p.first == "folderTB"; });
        const auto targetPath = folderValue == loaded.rend() ? firstStart.folder : folderValue->second;
        const auto expectedTarget = juce::File::isAbsolutePath (targetPath) ? juce::File (targetPath) : juce::File();

        if (! (got == expected) || mc->settings.pairs != loaded || mc->targetFile != expectedTarget
            || mc->deviceManager.getCurrentAudioDevice() != nullptr || ! openAlerts().isEmpty())
        {
            ++failures;
            ADD_FAILURE() << keep (bytes, i) << "\nexpected " << expected << "\ngot      " << got
                          << "\npairs loaded " << mc->settings.pairs.size() << " of " << loaded.size()
                          << ", target " << mc->targetFile.getFullPathName() << ", alerts " << openAlerts().size();
        }
    }

    pumpFor (600);   // the status timer meets whatever folder the last file named
}
