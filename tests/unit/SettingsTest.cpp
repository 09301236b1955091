// The settings store through the real component on virtual cards: the file a save writes and
// where, what a start restores from it, the device a restored selection opens, a save that
// cannot be written, and restored names that a recording must not trust.
#include "AppFixture.h"

#include <optional>

using namespace testing_support;

namespace
{
// SetUp, TearDown and several tests delete the parent of this folder with everything in it, so the
// path is worked out on each call from the user's data directory and nothing else may be kept
// beside it.
juce::File settingsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillon Audioware")
        .getChildFile ("Vorlan Recorder");
}

juce::File settingsFile()   { return settingsFolder().getChildFile ("Settings.xml"); }

// The folder a start shows when no file names another. It lies under home() and not under the
// settings folder, so clearing the settings between tests leaves it alone.
juce::String defaultFolder()
{
    return home().getChildFile ("Documents/Quillon Audioware/Vorlan Recorder").getFullPathName();
}

// The path starts from the source file's own, tests/unit, and goes over to
// tests/fixtures/settings. The source tree must therefore still be where it was compiled when the
// test runs.
juce::File fixture (const char* name)
{
    return juce::File (__FILE__).getParentDirectory().getSiblingFile ("fixtures/settings").getChildFile (name);
}

// The bytes are decoded as UTF-8. A file that cannot be read leaves the block empty and so gives
// an empty string.
juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString();
}

using Pairs = std::vector<std::pair<juce::String, juce::String>>;

/** The (Obj, Value) pairs of the settings file, read with the plain XML reader; every "ID"
    must be the pair's position. */
Pairs storedPairs()
{
    Pairs pairs;

    // A missing or malformed file gives no root, so the list stays empty and the callers' checks
    // of size or content fail instead of this function.
    if (auto root = juce::parseXML (settingsFile()))
    {
        for (auto* setting : root->getChildIterator())
        {
            // The number of pairs gathered so far is the position expected: 0 for the first
            // element, 9 for the tenth, also when the file holds two saves. A wrong ID is reported
            // and reading goes on.
            EXPECT_EQ (setting->getStringAttribute ("ID"), juce::String ((int) pairs.size()));
            pairs.emplace_back (setting->getStringAttribute ("Obj"), setting->getStringAttribute ("Value"));
        }
    }

    return pairs;
}

// The old file goes first because appendData adds to what is there. For an empty text the created
// file stays at zero bytes, which is another case than no file. A failed assertion leaves only
// this helper, not the test that calls it.
void writeSettings (const juce::String& text)
{
    ASSERT_TRUE (settingsFolder().createDirectory().wasOk());
    settingsFile().deleteFile();
    ASSERT_TRUE (settingsFile().create().wasOk());   // replaceWithData deletes instead of writing nothing
    ASSERT_TRUE (settingsFile().appendData (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

/** A settings file in the application's own format holding these pairs. */
juce::String settingsText (const Pairs& pairs)
{
    // No ID is written, so a test that restores such a file also shows that loading does without
    // it. Values go in as plain text; toString does the escaping.
    juce::XmlElement root ("vrSettings");

    for (const auto& [key, value] : pairs)
    {
        auto* setting = root.createNewChildElement ("SETTING");
        setting->setAttribute ("Obj", key);
        setting->setAttribute ("Value", value);
    }

    return root.toString();
}

// Message boxes are top-level windows, so the desktop lists them. The pointers are borrowed and
// hold only until the boxes close: use them at once and do not keep them past closeAlerts().
std::vector<juce::AlertWindow*> alertWindows()
{
    std::vector<juce::AlertWindow*> result;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            result.push_back (alert);

    return result;
}

/** Every file and folder under the folder, as relative paths. */
juce::StringArray treeOf (const juce::File& folder)
{
    // Only names are compared, not contents, and hidden files and folders are left out. An
    // iterator gives entries in no set order, so the list is sorted before two of them can be
    // compared.
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories
                                                                                     | juce::File::ignoreHiddenFiles))
        paths.add (entry.getFile().getRelativePathFrom (folder));

    paths.sort (false);
    return paths;
}

// getSelectedId() gives 0 when no item in the list has the ID, while the Value still holds the ID
// that was set. With no device open a restored rate such as 48000 can be seen only this way.
int selectedIdValue (juce::ComboBox& combo)   { return (int) combo.getSelectedIdAsValue().getValue(); }

//==============================================================================
class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The same cards in every test, so the whole suite can also share one process.
        installCards ({ card ("vc_two", "Two Channel Card", 2),
                        card ("vc_twelve", "Twelve Channel Card", 12) });
        // The parent goes too, so that a test can tell whether a start creates any settings folder
        // at all.
        settingsFolder().getParentDirectory().deleteRecursively();
    }

    // The component is destroyed before its files are deleted, and the boxes are closed so that
    // none is counted by the next test in the same process.
    void TearDown() override
    {
        closeAlerts();
        mc = nullptr;
        settingsFolder().getParentDirectory().deleteRecursively();
    }

    // Stands for leaving the program and starting it again. The old component is destroyed first:
    // assigning the new one directly would construct it while the old one still held the device.
    void start()
    {
        closeAlerts();
        mc = nullptr;
        mc = std::make_unique<MainComponent>();
    }

    // The ID found here is what a save stores for the device. 0 means that the card is not listed,
    // and is also what a save stores when nothing is chosen.
    int deviceId (const juce::String& name)
    {
        for (int i = 0; i < mc->deviceAsioCombo.getNumItems(); ++i)
            if (mc->deviceAsioCombo.getItemText (i) == "ALSA - " + name)
                return mc->deviceAsioCombo.getItemId (i);

        return 0;
    }

    // Needs start() first. The notifications are synchronous, so the component has reacted to each
    // box before the next is set. The rate is read back from the device itself, which shows that
    // the choice reached the card and not just the box.
    void choose (const juce::String& cardName, int rate, int bits)
    {
        ASSERT_TRUE (pickDevice (*mc, cardName));
        mc->SRcombo.setSelectedId (rate, juce::sendNotificationSync);
        mc->bitsCombo.setSelectedId (bits, juce::sendNotificationSync);
        pumpFor (100);
        ASSERT_NE (device(), nullptr);
        ASSERT_EQ (device()->getCurrentSampleRate(), rate);
    }

    // Boxes from before are closed so that awaitAlert() finds only the one this save brings up.
    // The handler is called directly, without a mouse click.
    void save()
    {
        closeAlerts();
        mc->buttonClicked (&mc->saveButton);
    }

    /** The message box that a save brings up, as "title|message", once it shows. */
    juce::String awaitAlert()
    {
        // The extra 50 ms give a second box time to show. Unless there is exactly one box, the
        // text starts with "boxes: " and lists them, so it matches no expected box and the failure
        // message shows what was open.
        pumpUntil ([] { return ! alertWindows().empty(); }, 5000);
        pumpFor (50);
        const auto alerts = openAlerts();
        return alerts.size() == 1 ? alerts[0] : "boxes: " + alerts.joinIntoString (" / ");
    }

    juce::AudioIODevice* device() { return mc->deviceManager.getCurrentAudioDevice(); }

    // The device and rate are read with selectedIdValue(), so that 0 means no ID was set and not
    // just one that the list lacks.
    void expectFirstStart()
    {
        EXPECT_TRUE (mc->settings.pairs.empty());
        EXPECT_EQ (mc->prefixTB.getText(), "Track");
        EXPECT_EQ (mc->folderTB.getText(), defaultFolder());
        EXPECT_EQ (mc->targetFile, juce::File (defaultFolder()));
        EXPECT_EQ (mc->bitsCombo.getSelectedId(), 16);
        EXPECT_EQ (selectedIdValue (mc->deviceAsioCombo), 0);
        EXPECT_EQ (selectedIdValue (mc->SRcombo), 0);
        EXPECT_EQ (device(), nullptr);
        EXPECT_TRUE (mc->channelBoxes.isEmpty());
    }

    // Null until start() is called; setting it to null stands for leaving the program.
    std::unique_ptr<MainComponent> mc;
};
} // namespace

//==============================================================================
TEST_F (SettingsStore, ASaveWritesTheDefaultXmlFormatByteForByte)
{
    start();
    EXPECT_FALSE (settingsFolder().getParentDirectory().exists()) << "the start creates no settings folder";

    // The file stores a device by its ID, so the comparison with the fixtures holds only while the
    // cards come in this order.
    ASSERT_EQ (deviceId ("Twelve Channel Card"), 2) << "the two virtual cards are the whole device list";
    choose ("Twelve Channel Card", 48000, 24);
    mc->prefixTB.setText ("Take_7");
    mc->folderTB.setText ("/srv/Vorlan Takes/Night & Day");
    // With no box open before the save, the one awaited next must be the save's own.
    EXPECT_TRUE (alertWindows().empty());

    save();
    EXPECT_EQ (awaitAlert(), "Settings saved.|");
    ASSERT_EQ (alertWindows().size(), 1u);
    EXPECT_EQ (alertWindows()[0]->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (bytesOf (settingsFile()), bytesOf (fixture ("one-save.xml")));

    // A second save in the same run appends the current values as IDs 5 to 9.
    mc->prefixTB.setText ("Take_8");
    // Quotes, angle brackets and a letter outside ASCII check the escaping and the encoding of a
    // value. CharPointer_UTF8 is needed because a juce::String made from a plain literal expects
    // ASCII.
    mc->folderTB.setText (juce::CharPointer_UTF8 ("/srv/Vorlan Takes/S\xc3\xa4ngerin \"live\" <2>"));
    choose ("Two Channel Card", 96000, 16);
    save();
    EXPECT_EQ (awaitAlert(), "Settings saved.|");
    EXPECT_EQ (bytesOf (settingsFile()), bytesOf (fixture ("two-saves.xml")));
    // Each save adds five pairs to those of the run, so two saves make ten, and the settings
    // object holds the same ten.
    EXPECT_EQ (mc->settingsPairs.size(), 10u);
    EXPECT_EQ (mc->settings.pairs, mc->settingsPairs);
}

TEST_F (SettingsStore, NothingIsWrittenWithoutASaveAndTheFileGoesUnderTheConfigFolder)
{
    // The place of the file is checked against the variable itself, not through settingsFolder(),
    // which would only compare the path with itself.
    const auto configHome = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    ASSERT_TRUE (configHome.isDirectory());
    const auto before = treeOf (configHome);

    start();
    pumpFor (200);
    mc = nullptr;
    EXPECT_EQ (treeOf (configHome), before) << "neither the start nor the exit writes settings";

    start();
    save();
    EXPECT_EQ (awaitAlert(), "Settings saved.|");
    EXPECT_TRUE (configHome.getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml").existsAsFile());
    // The list is exact, so a temporary file left beside the settings under a visible name would
    // fail here too.
    EXPECT_EQ (treeOf (configHome.getChildFile ("Quillon Audioware")),
               juce::StringArray ({ "Vorlan Recorder", "Vorlan Recorder/Settings.xml" }));

    // Nothing chosen: an empty device and rate are stored as 0.
    EXPECT_EQ (storedPairs(),
               (Pairs { { "prefixTB", "Track" }, { "folderTB", defaultFolder() },
                                     { "deviceAsioCombo", "0" }, { "SRcombo", "0" }, { "bitsCombo", "16" } }));
}

TEST_F (SettingsStore, ARestartAppliesEverySaveInOrderAndTheNextSaveStartsAfresh)
{
    start();
    choose ("Twelve Channel Card", 48000, 16);
    mc->prefixTB.setText ("First");
    save();
    choose ("Two Channel Card", 96000, 24);
    mc->prefixTB.setText ("Second");
    mc->folderTB.setText ("/data/second");
    save();
    ASSERT_EQ (awaitAlert(), "Settings saved.|");

    const auto saved = storedPairs();
    ASSERT_EQ (saved.size(), 10u);
    const juce::StringArray keyOrder { "prefixTB", "folderTB", "deviceAsioCombo", "SRcombo", "bitsCombo" };

    // The five keys repeat in the same order for each save: pair 7 gives 7 % 5 = 2, the device of
    // the second save.
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ (saved[i].first, keyOrder[(int) i % 5]) << "pair " << i;

    // storedPairs() sees only what the parser makes of the file; this looks at the text as
    // written.
    EXPECT_TRUE (bytesOf (settingsFile()).contains ("<SETTING ID=\"9\" Obj=\"bitsCombo\" Value=\"24\"/>"));

    start();
    EXPECT_EQ (mc->settings.pairs, saved) << "every stored pair is loaded";
    // The loaded pairs are kept apart from those collected for saving. That is why the save
    // further down writes five pairs and not fifteen.
    EXPECT_TRUE (mc->settingsPairs.empty());
    EXPECT_EQ (mc->prefixTB.getText(), "Second");
    EXPECT_EQ (mc->folderTB.getText(), "/data/second");
    EXPECT_EQ (mc->targetFile, juce::File ("/data/second")) << "the free space follows the restored folder";
    EXPECT_EQ (mc->deviceAsioCombo.getText(), "ALSA - Two Channel Card");
    EXPECT_EQ (mc->SRcombo.getSelectedId(), 96000);
    EXPECT_EQ (mc->bitsCombo.getSelectedId(), 24);
    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (device()->getCurrentSampleRate(), 96000.0);
    // Both saved devices are in the file, but only the strips of the last one may remain: 2, not
    // 12 or 14.
    EXPECT_EQ (mc->channelBoxes.size(), 2);

    mc->prefixTB.setText ("Third");
    save();
    ASSERT_EQ (awaitAlert(), "Settings saved.|");
    EXPECT_EQ (storedPairs(),
               (Pairs { { "prefixTB", "Third" }, { "folderTB", "/data/second" },
                                     { "deviceAsioCombo", juce::String (deviceId ("Two Channel Card")) },
                                     { "SRcombo", "96000" }, { "bitsCombo", "24" } }));
}

TEST_F (SettingsStore, ARestoredDeviceOpensAtTheRestoredRateWithAllItsStrips)
{
    start();
    choose ("Twelve Channel Card", 96000, 24);
    save();
    ASSERT_EQ (awaitAlert(), "Settings saved.|");

    start();
    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (device()->getName(), "Twelve Channel Card");
    EXPECT_EQ (device()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (device()->getActiveInputChannels().countNumberOfSetBits(), 12);
    EXPECT_EQ (mc->deviceAsioCombo.getText(), "ALSA - Twelve Channel Card");
    EXPECT_EQ (mc->SRcombo.getSelectedId(), 96000);
    // Restoring goes through both the device and the rate. A list filled by each without clearing
    // would hold 12 entries instead of 6.
    EXPECT_EQ (mc->SRcombo.getNumItems(), 6) << "the rate list is filled once";
    EXPECT_TRUE (mc->SRcombo.isEnabled());
    EXPECT_EQ (mc->bitsCombo.getSelectedId(), 24);
    EXPECT_EQ (mc->bitsCombo.getText(), "24 bit");
    EXPECT_TRUE (mc->bitsCombo.isEnabled());
    EXPECT_EQ (mc->numInputChannels, 12);
    EXPECT_EQ (mc->channelBoxes.size(), 12);
    EXPECT_EQ (mc->channelMeters.size(), 12);
    EXPECT_TRUE (waitForAudio (*mc));
    // The component's own rate may follow the device's a little later, so it is waited for and not
    // read at once.
    EXPECT_TRUE (pumpUntil ([&] { return mc->currentSampleRate == 96000; }));
}

//==============================================================================
TEST_F (SettingsStore, LoadRules)
{
    struct Case
    {
        const char* what;
        // An empty string is a file of zero bytes; only nullopt leaves the file out.
        std::optional<juce::String> xml;            // none: no settings file at all
        juce::String prefix;
        std::optional<juce::String> folder;         // none: the default recording folder
        int rateId, bitsId;
        // Marks the cases where not one pair may be loaded. In the case of unknown keys the pairs
        // are loaded but have no effect, so it must not be set there.
        bool loadsNothing = false;
    };

    const juce::String firstStartPrefix ("Track");
    // The value goes in as it stands, so a case can hold entities such as "&amp;" for the parser
    // to decode. Each element has the ID 0, which shows that repeated IDs do not matter.
    const auto setting = [] (const char* key, const char* value)
    {
        return juce::String ("<SETTING ID=\"0\" Obj=\"") + key + "\" Value=\"" + value + "\"/>";
    };

    // A rate is read as a whole number, 48000.9 as 48000, and one that reads as 0 ("abc" or
    // nothing) becomes 44100. Without a rate in the file the box stays at 0. No case names a
    // device, so none may open.
    const Case cases[] = {
        { "no file", std::nullopt, firstStartPrefix, std::nullopt, 0, 16, true },
        { "empty file", juce::String(), firstStartPrefix, std::nullopt, 0, 16, true },
        { "damaged file",
          "<vrSettings>" + setting ("prefixTB", "Lost") + setting ("SRcombo", "48000"),
          firstStartPrefix, std::nullopt, 0, 16, true },
        { "root of another name",
          "<vrSetting>" + setting ("prefixTB", "Lost") + "</vrSetting>",
          firstStartPrefix, std::nullopt, 0, 16, true },
        { "names in other letter case",
          "<VRSETTINGS><setting Obj=\"prefixTB\" Value=\"Mixed\"/><Setting Obj=\"bitsCombo\" Value=\"24\"/></VRSETTINGS>",
          "Mixed", std::nullopt, 0, 24 },
        { "keys are case-sensitive and unknown keys are skipped",
          "<vrSettings>" + setting ("srcombo", "96000") + setting ("PrefixTB", "Lost") + setting ("colour", "red")
              + setting ("", "x") + setting ("folderTB", "/data/kept") + "</vrSettings>",
          firstStartPrefix, juce::String ("/data/kept"), 0, 16 },
        { "empty rate", "<vrSettings>" + setting ("SRcombo", "") + "</vrSettings>", firstStartPrefix, std::nullopt, 44100, 16 },
        { "rate abc", "<vrSettings>" + setting ("SRcombo", "abc") + "</vrSettings>", firstStartPrefix, std::nullopt, 44100, 16 },
        { "rate 48000.9", "<vrSettings>" + setting ("SRcombo", "48000.9") + "</vrSettings>", firstStartPrefix, std::nullopt, 48000, 16 },
        { "bits 24.7", "<vrSettings>" + setting ("bitsCombo", "24.7") + "</vrSettings>", firstStartPrefix, std::nullopt, 0, 24 },
        { "the second of two rates wins",
          "<vrSettings>" + setting ("SRcombo", "96000") + setting ("SRcombo", "48000") + "</vrSettings>",
          firstStartPrefix, std::nullopt, 48000, 16 },
        { "escaped text arrives decoded",
          "<vrSettings>" + setting ("prefixTB", "a&amp;b&lt;&#233;") + setting ("folderTB", "/data/&quot;q&quot;") + "</vrSettings>",
          juce::CharPointer_UTF8 ("a&b<\xc3\xa9"), juce::String ("/data/\"q\""), 0, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes the file of the case before, which the "no file" case and the first-start checks
        // depend on.
        settingsFolder().getParentDirectory().deleteRecursively();

        if (c.xml)
            writeSettings (*c.xml);

        start();
        const auto folder = c.folder.value_or (defaultFolder());

        EXPECT_EQ (mc->prefixTB.getText(), c.prefix);
        EXPECT_EQ (mc->folderTB.getText(), folder);
        EXPECT_EQ (mc->targetFile, juce::File (folder));
        EXPECT_EQ (selectedIdValue (mc->SRcombo), c.rateId);
        EXPECT_EQ (mc->bitsCombo.getSelectedId(), c.bitsId);
        // The text shows that the ID belongs to an item in the list: 24 must read "24 bit".
        EXPECT_EQ (mc->bitsCombo.getText(), juce::String (c.bitsId) + " bit");
        EXPECT_EQ (selectedIdValue (mc->deviceAsioCombo), 0);
        EXPECT_EQ (device(), nullptr);
        EXPECT_TRUE (mc->channelBoxes.isEmpty());
        // A file that cannot be used is passed over without a box; the first-start values are the
        // only sign of it.
        EXPECT_TRUE (alertWindows().empty());

        if (c.loadsNothing)
            expectFirstStart();
    }
}

//==============================================================================
TEST_F (SettingsStore, ASettingsFileThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    struct Case
    {
        const char* what;
        std::function<void()> block;
    };

    const Case cases[] = {
        { "a file where the settings folder belongs",
          [] { settingsFolder().getParentDirectory().createDirectory();
               // Only the parent folder has been made, so this puts a plain file under the
               // settings folder's name and no folder can be created there.
               settingsFolder().replaceWithText ("not a folder"); } },
        // An empty one would simply be replaced.
        { "a folder with a file in it where the settings file belongs",
          [] { settingsFile().getChildFile ("kept.txt").create(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFolder().getParentDirectory().deleteRecursively();
        c.block();
        start();
        choose ("Twelve Channel Card", 48000, 24);
        // Taken after the start and the choice of device, so that a difference found later can
        // come only from the save.
        const auto blockedTree = treeOf (settingsFolder().getParentDirectory());

        save();
        EXPECT_EQ (awaitAlert(), "Settings not saved|The settings could not be written to\n"
                                     + settingsFile().getFullPathName() + "\nCheck that this folder can be written.");
        ASSERT_EQ (alertWindows().size(), 1u);
        EXPECT_EQ (alertWindows()[0]->getAlertType(), juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (treeOf (settingsFolder().getParentDirectory()), blockedTree) << "nothing left behind";
        // The pairs of a failed save are kept for the run. The next save adds its own five and
        // writes all ten.
        EXPECT_EQ (mc->settingsPairs.size(), 5u);
        EXPECT_EQ (mc->settings.pairs, mc->settingsPairs);

        // The run goes on: the device still runs, and once the way is clear the next save
        // writes the pairs of both saves.
        ASSERT_NE (device(), nullptr);
        EXPECT_TRUE (waitForAudio (*mc));
        closeAlerts();
        settingsFolder().getParentDirectory().deleteRecursively();
        save();
        EXPECT_EQ (awaitAlert(), "Settings saved.|");
        const auto saved = storedPairs();
        ASSERT_EQ (saved.size(), 10u);
        // One pair from each save: index 2 is the device of the one that failed, index 8 (8 % 5 =
        // 3) the rate of the one that worked.
        EXPECT_EQ (saved[2], std::make_pair (juce::String ("deviceAsioCombo"), juce::String (deviceId ("Twelve Channel Card"))));
        EXPECT_EQ (saved[8], std::make_pair (juce::String ("SRcombo"), juce::String ("48000")));
    }
}

//==============================================================================
TEST_F (SettingsStore, RestoredNamesAndFoldersThatCannotBeUsedAreNotTrustedByRecord)
{
    // Which box Record must bring up. None of the outcomes lets a recording start.
    enum class Outcome { refusedWithABox, noFolderBox, folderRefusedWithABox, resolutionBox };

    struct Case
    {
        const char* prefix;
        const char* folder;                 // relative to HOME when it starts with "~/"
        Outcome outcome;
        const char* bits = "16";
    };

    // Each case has one thing wrong, so the box shows which check refused it. ".:." would turn
    // into ".." if the colon were dropped, and JUCE takes a path that starts with "~" as one from
    // a home folder, not as a child of the folder chosen.
    const Case cases[] = {
        { "../x",  "~/takes", Outcome::refusedWithABox },
        { "..",    "~/takes", Outcome::refusedWithABox },
        { ".:.",   "~/takes", Outcome::refusedWithABox },
        { "a/b",   "~/takes", Outcome::refusedWithABox },
        { "~evil", "~/takes", Outcome::refusedWithABox },
        { "Take",  "",        Outcome::noFolderBox },
        // A relative folder would land wherever the recorder was started from, not in
        // the folder shown.
        { "Take",  "rel/dir", Outcome::folderRefusedWithABox },
        // Every writer would fail (or write float files) at a resolution the list lacks.
        { "Take",  "~/takes", Outcome::resolutionBox, "20" },
        { "Take",  "~/takes", Outcome::resolutionBox, "32" },
        { "Take",  "~/takes", Outcome::resolutionBox, "0" },
    };

    // A relative folder is resolved against the working folder. Putting that inside HOME makes
    // anything written to "rel/dir" show up in treeOf (home()).
    const auto workingFolder = home().getChildFile ("cwd");
    workingFolder.createDirectory();
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    workingFolder.setAsCurrentWorkingDirectory();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.prefix) + " in \"" + c.folder + "\", " + c.bits + " bit");
        const juce::String folder = juce::String (c.folder).startsWith ("~/")
                                        ? home().getChildFile (juce::String (c.folder).substring (2)).getFullPathName()
                                        : juce::String (c.folder);
        // Device 1 and a listed rate make the start open a card, so Record is not turned down for
        // want of a device.
        writeSettings (settingsText ({ { "prefixTB", c.prefix }, { "folderTB", folder },
                                       { "deviceAsioCombo", "1" }, { "SRcombo", "48000" }, { "bitsCombo", c.bits } }));
        start();
        // The start shows an unusable name or folder unchanged; it is refused only when Record is
        // pressed.
        EXPECT_EQ (mc->prefixTB.getText(), c.prefix) << "restored as stored";
        EXPECT_EQ (mc->folderTB.getText(), folder);
        ASSERT_NE (device(), nullptr);
        pumpFor (700);   // the status timer shows the free space of the restored folder
        // With a channel ticked and audio arriving, the refusal below can be put down to the name,
        // folder or resolution of the case.
        mc->channelBoxes[0]->setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (waitForAudio (*mc));

        const auto before = treeOf (home());
        mc->buttonClicked (&mc->recordButton);
        // Gives a recording that did start time to create its files before the tree is compared.
        pumpFor (300);

        {
            EXPECT_FALSE (mc->isRecording);
            EXPECT_TRUE (mc->writers.isEmpty());
            EXPECT_EQ (treeOf (home()), before) << "nothing written anywhere";

            const juce::String box = c.outcome == Outcome::folderRefusedWithABox
                                         ? "Error|Unable to write on disk.\nrel/dir\nThe folder must be a full path, starting with \"/\"."
                                     : c.outcome == Outcome::refusedWithABox
                                         ? "Error|The recording name \"" + juce::String (c.prefix)
                                               + "\" cannot be used as a folder and file name.\nUse letters, digits, \"-\" and \"_\"."
                                     : c.outcome == Outcome::noFolderBox
                                         ? "Error|No folder is chosen for the recording: choose one with \"Change folder\"."
                                         : "Error|Files can be recorded in 16 or 24 bit only: choose one of them under \"Resolution\".";
            EXPECT_EQ (awaitAlert(), box);
            EXPECT_TRUE (mc->recordButton.isEnabled()) << "the controls come back at once";
            EXPECT_FALSE (mc->stopButton.isEnabled());
        }

        closeAlerts();
        // A folder made by one case must not count as already there in the next.
        workingFolder.getChildFile ("rel").deleteRecursively();
    }

    // The working folder belongs to the whole process, which other tests may share, so it is put
    // back once the component that ran in it is gone.
    mc = nullptr;
    previousWorkingFolder.setAsCurrentWorkingDirectory();
}
