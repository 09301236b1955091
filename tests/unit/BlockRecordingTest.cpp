// The recording path from the device's callback to the files, driven block by block at
// machine speed (BlockDriver): takes checked sample by sample, channel selection, the
// take's folder and files, and what the window allows while they are written.
#include "BlockDriverFixture.h"
#include "FileSystemFaults.h"
#include "TakeChecks.h"

#include <climits>

using namespace testing_support;

namespace
{
// Runs the real window through complete takes at machine speed and reads back what lands on disk.
// SetUp lists four driven cards. A test then opens one at a rate and file width, ticks channels,
// clicks Record, delivers blocks and stops, after which the files, the message boxes and the state
// of the controls are checked. The window, the driver and the take folder come from the fixture
// and are shared by the steps of a test, so the device has to be open before its channels can be
// ticked. Later tests build on the same steps to cover overwriting, awkward folder names and full
// or locked folders.
class DrivenRecording : public DrivenTakeTest
{
protected:
    // The inputs number 12, 32, 160 and 4. The last card delivers just the coarse 16-bit part of
    // the pattern, the others its full 24-bit value. A fatal failure in here makes GoogleTest skip
    // the test body.
    void SetUp() override
    {
        openDrivenWindow ({ drivenCard ("Twelve Channel Card", 12), drivenCard ("Thirty-Two Channel Card", 32),
                            drivenCard ("Wide Card", 160), drivenCard ("Sixteen Bit Card", 4, 16) });
    }

    void tick (const juce::Array<int>& channels) { tickChannels (*mc, channels); }

    /** Records the take and checks every file it leaves, sample by sample. */
    void recordAndCheck (const Take& take)
    {
        SCOPED_TRACE (take.cardName + " " + juce::String (take.bits) + " bit " + juce::String (take.rate));
        // Takes in a loop reuse the same file names, so what the previous one left would bring up
        // the overwrite question.
        folder.deleteRecursively();
        open (take.cardName, take.rate, take.bits);
        // The tick boxes belong to the inputs of the open device, so this has to follow open().
        tick (take.channels);
        // The driver sends whole blocks, so the count can pass the 72000 frames that 1.5 s makes
        // at 48 kHz. The files are therefore compared with the returned count, not with the
        // seconds asked for. The block that record() sends beforehand to see audio flow is not in
        // it.
        const auto recorded = record (1.5);

        vcard::SetReport report;
        ASSERT_NO_FATAL_FAILURE (expectTakeRecorded (*mc, takeFiles(), take, report));

        // A driven device loses nothing: the files hold every frame delivered while recording.
        for (const auto& file : report.files)
            EXPECT_EQ (file.wav.frames, (uint64_t) recorded) << file.wav.path;
    }
};
} // namespace

//==============================================================================
TEST_F (DrivenRecording, EverySampleOfEveryTickedChannelLandsInItsOwnFile)
{
    // Each row gives card, file bits, rate and zero-based channels: channel 0 is written to
    // Track01.wav, channel 11 to Track12.wav.
    const Take takes[] = {
        { "Twelve Channel Card", 16, 48000, { 0, 1, 11 } },
        { "Twelve Channel Card", 24, 48000, { 0, 1, 11 } },
        { "Twelve Channel Card", 24, 96000, { 0, 1, 11 } },
        { "Twelve Channel Card", 24, 44100, { 5 } },
        { "Thirty-Two Channel Card", 24, 48000, {} },
    };

    for (const auto& take : takes)
        ASSERT_NO_FATAL_FAILURE (recordAndCheck (take));
}

// Bit-transparent where the file is at least as wide as the interface's integers, rounded
// to nearest where it is narrower: the checker takes nothing less than exact.
TEST_F (DrivenRecording, FilesHoldTheInterfacesIntegersOrTheirNearestSixteenBitValue)
{
    // `fine` says whether the checker should find the 24-bit pattern in the file. That takes 24
    // bits at both ends: a 16-bit card in a 24-bit file still has no fine part to carry.
    struct Case { const char* card; int bits; bool fine; };
    const Case cases[] = {
        // interface             file bits  the file carries the 24-bit pattern
        { "Sixteen Bit Card",    16,        false },
        { "Sixteen Bit Card",    24,        false },
        { "Twelve Channel Card", 16,        false },
        { "Twelve Channel Card", 24,        true  },
    };

    for (const auto& c : cases)
    {
        // Channels 0 and 3 are the first and last inputs of the four-channel card, and exist on
        // the twelve-channel one too.
        ASSERT_NO_FATAL_FAILURE (recordAndCheck ({ c.card, c.bits, 48000, { 0, 3 } }));

        // recordAndCheck() keeps its report to itself but leaves the files in place until its next
        // call, so they can be read again here.
        const auto report = vcard::checkFiles (takeFiles(), {});
        ASSERT_EQ (report.files.size(), 2u);

        for (const auto& file : report.files)
            EXPECT_EQ (file.tracks[0].fine, c.fine) << c.card << ", " << c.bits << " bit: " << file.wav.path;
    }
}

// Past 128 inputs, where an audio source player of JUCE's stops handing them over.
TEST_F (DrivenRecording, ChannelsPastTheHundredAndTwentyEighthAreRecordedAndMetered)
{
    // Indices 127 and 128 are the 128th and 129th inputs, one on each side of the limit; 0 and 159
    // are the card's first and last.
    ASSERT_NO_FATAL_FAILURE (recordAndCheck ({ "Wide Card", 24, 48000, { 0, 127, 128, 159 } }));
}

// Goes through three states in turn: recording, files being finalised after Stop, and a finalising
// count set by hand.
TEST_F (DrivenRecording, ControlsAreLockedWhileRecording)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 2 });
    ASSERT_TRUE (audioFlows());
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);

    // Box 2 is ticked and box 5 is not; both have to be locked, since a change to either would
    // alter which channels the take has.
    for (auto* c : { (juce::Component*) &mc->recordButton, (juce::Component*) &mc->deviceAsioCombo,
                     (juce::Component*) &mc->SRcombo, (juce::Component*) &mc->bitsCombo,
                     (juce::Component*) mc->checkALL.get(), (juce::Component*) mc->channelBoxes[2],
                     (juce::Component*) mc->channelBoxes[5] })
        EXPECT_FALSE (c->isEnabled()) << c->getName();

    for (auto* c : { (juce::Component*) &mc->stopButton, (juce::Component*) &mc->changeFolderButton,
                     (juce::Component*) &mc->saveButton, (juce::Component*) &mc->prefixTB })
        EXPECT_TRUE (c->isEnabled()) << c->getName();

    // Input index 2 becomes number 03, because file numbers start at one and have two digits here.
    EXPECT_EQ (mc->targetFile, folder.getChildFile ("Track").getChildFile ("Track03.wav"));

    // The overlay covers the whole component at its current size while files are finalised.
    mc->setSize (1000, 700);
    // Clicked directly, not through stopAndWaitForFiles(), because the overlay has to be looked at
    // before the wait lets it disappear again.
    mc->buttonClicked (&mc->stopButton);
    EXPECT_TRUE (mc->haltOverlay->isVisible());
    EXPECT_EQ (mc->haltOverlay->getBounds(), mc->getLocalBounds());

    // The wait keeps the message loop running, which is what lets the window notice that its files
    // are done and take the overlay down.
    EXPECT_TRUE (pumpUntil ([&] { return ! mc->haltOverlay->isVisible(); }));
    EXPECT_EQ (mc->finalizing, 0);
    EXPECT_TRUE (mc->recordButton.isEnabled());

    // Record is ignored while files are still being finalised.
    mc->finalizing = 1;
    // buttonClicked() is called directly, so the button's enabled state plays no part: the click
    // has to be turned away because of the count alone.
    mc->buttonClicked (&mc->recordButton);
    EXPECT_FALSE (mc->isRecording);
    EXPECT_TRUE (mc->writers.isEmpty());
    EXPECT_TRUE (mc->recordButton.isEnabled());
    // No file is really being finalised, so nothing else would bring the count back down.
    mc->finalizing = 0;
}

TEST_F (DrivenRecording, AnEmptyNameRecordsAsTrack)
{
    open ("Twelve Channel Card", 48000, 16);
    // The false suppresses the change notification, so the name has to be read from the box itself
    // when Record is clicked.
    mc->prefixTB.setText ({}, false);
    tick ({ 0 });
    record (0.3);
    EXPECT_EQ (takeFiles ("Track").size(), 1u);
    EXPECT_TRUE (folder.getChildFile ("Track/Track01.wav").existsAsFile());
}

// The names stand for the parent folder, the folder itself, a sibling of it and a nested path.
// Each has to give one box and leave the window ready for another try.
TEST_F (DrivenRecording, NamesThatLeaveTheFolderAreRefused)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    ASSERT_TRUE (audioFlows());

    for (auto name : { "..", ".", "../escape", "a/b" })
    {
        SCOPED_TRACE (name);
        mc->prefixTB.setText (name, false);
        mc->buttonClicked (&mc->recordButton);
        // Lets the message loop run for a moment, so that a box shown through a queued message is
        // up before the boxes are counted.
        pumpFor (50);

        EXPECT_FALSE (mc->isRecording);
        EXPECT_TRUE (mc->writers.isEmpty());
        EXPECT_TRUE (mc->recordButton.isEnabled());
        EXPECT_TRUE (mc->deviceAsioCombo.isEnabled());
        EXPECT_EQ (openAlerts().size(), 1) << openAlerts().joinIntoString (";").toStdString();
        // Without this the next name would find two boxes open and fail the count of one.
        closeAlerts();
    }

    // The take folder lies directly in the test's home, so "../escape" would have ended up here.
    EXPECT_FALSE (home().getChildFile ("escape").exists());
    EXPECT_TRUE (home().findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty());
}

TEST_F (DrivenRecording, AFolderThatCannotBeMadeIsReported)
{
    // A plain file where the destination folder must be.
    folder.getParentDirectory().createDirectory();
    folder.replaceWithText ("in the way");

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    mc->buttonClicked (&mc->recordButton);
    pumpFor (50);

    EXPECT_FALSE (mc->isRecording);
    // The path appears twice: first as the folder that was asked for, then as the part of it that
    // is in the way. Here both are the same. Comparing the whole array also proves that there is
    // just one box.
    EXPECT_EQ (openAlerts(), juce::StringArray ("Error|Unable to write on disk.\n" + folder.getFullPathName() + "\n"
                                                + folder.getFullPathName() + " is a file, not a folder."));
    EXPECT_TRUE (mc->recordButton.isEnabled());
    EXPECT_FALSE (mc->stopButton.isEnabled());
    EXPECT_TRUE (mc->channelBoxes[0]->isEnabled());
}

TEST_F (DrivenRecording, AFileThatCannotBeCreatedIsNamedAndTheOthersRecord)
{
    // A folder that is not empty where channel 2's file must go: it "exists", the user
    // agrees to overwrite it, and still no file can be made there.
    folder.getChildFile ("Track/Track02.wav/keep").create();

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0, 1, 2 });
    ASSERT_TRUE (audioFlows());
    juce::StringArray asked;
    // Has to be set up before the click, because the question is put and answered inside
    // buttonClicked(): the take is already running when it returns. 1 is "Yes", 0 is "No".
    answerNextAlert (1, asked);
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);
    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    deliver (0.4);
    pumpFor (50);

    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1);
    EXPECT_TRUE (alerts[0].contains ("Track02.wav"));
    EXPECT_FALSE (alerts[0].contains ("Track01.wav"));
    closeAlerts();

    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0; }));

    // The two files are named one by one because Track02.wav is a folder here and cannot be read
    // as a recording.
    const auto report = vcard::checkFiles ({ folder.getChildFile ("Track/Track01.wav").getFullPathName().toStdString(),
                                             folder.getChildFile ("Track/Track03.wav").getFullPathName().toStdString() }, {});
    EXPECT_TRUE (report.clean) << vcard::toJson (report);
}

//==============================================================================
TEST_F (DrivenRecording, OverwriteIsAskedOnceAndNoLeavesEveryFileAlone)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0, 1, 2 });

    // Track02 and Track03 exist, Track01 does not.
    const auto existing = { folder.getChildFile ("Track/Track02.wav"), folder.getChildFile ("Track/Track03.wav") };
    for (auto f : existing)
        ASSERT_TRUE (f.create().wasOk() && f.replaceWithText ("keep me"));

    ASSERT_TRUE (audioFlows());
    juce::StringArray asked;
    answerNextAlert (0, asked);   // "No"
    mc->buttonClicked (&mc->recordButton);

    // Two files are in the way, yet the question comes once for the whole take.
    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    EXPECT_FALSE (mc->isRecording);
    ASSERT_TRUE (pumpUntil ([&] { return mc->recordButton.isEnabled() && ! mc->haltOverlay->isVisible(); }));
    EXPECT_FALSE (mc->stopButton.isEnabled());
    for (auto f : existing)
        EXPECT_EQ (f.loadFileAsString(), "keep me");

    // "Yes" is asked once and overwrites every existing file.
    asked.clear();
    answerNextAlert (1, asked);
    // The three ticks still stand, so this take replaces Track02 and Track03 and creates Track01,
    // which the "No" left unmade.
    record (1.0);
    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ (report.files.size(), 3u);
    EXPECT_TRUE (report.clean) << vcard::toJson (report);
}

//==============================================================================
namespace
{
/** Helpers for the tests of where a take goes and what it replaces. */
class DrivenTakeFiles : public DrivenRecording
{
protected:
    /** Ticks the channels, answers the overwrite question with "Yes" when it comes,
        and clicks Record; the boxes that came are added to `seen`. */
    void startWithYes (const juce::Array<int>& channels, juce::StringArray& seen)
    {
        open ("Twelve Channel Card", 48000, 16);
        tick (channels);
        ASSERT_TRUE (audioFlows());
        // Set before the click, as the question is answered while the click is still being
        // handled.
        answerNextAlert (1, seen);
        mc->buttonClicked (&mc->recordButton);
        pumpFor (50);
    }

    /** A finished take of these channels in the take folder, its files' bytes by name. */
    std::map<juce::String, juce::MemoryBlock> earlierTake (const juce::Array<int>& channels)
    {
        open ("Twelve Channel Card", 48000, 16);
        tick (channels);
        record (0.6);
        std::map<juce::String, juce::MemoryBlock> bytes;

        // The key is the bare file name, such as "Track01.wav", which is how expectUnchanged()
        // finds the file again in the Track folder.
        for (const auto& path : takeFiles())
            juce::File (path).loadFileAsData (bytes[juce::File (path).getFileName()]);

        // Leaves these boxes unticked, so that the next take records just the channels it ticks
        // for itself.
        for (auto c : channels)
            mc->channelBoxes[c]->setToggleState (false, juce::sendNotificationSync);

        return bytes;
    }

    // Compares size and content. A file that has gone leaves `now` empty, which differs from any
    // recorded file, so a deletion is noticed as well.
    void expectUnchanged (const std::map<juce::String, juce::MemoryBlock>& before)
    {
        for (const auto& [name, bytes] : before)
        {
            juce::MemoryBlock now;
            folder.getChildFile ("Track").getChildFile (name).loadFileAsData (now);
            EXPECT_TRUE (now == bytes) << name << " changed";
        }
    }

    // The state after a take that did not start: Record and the choices are usable again and Stop
    // is not.
    void expectIdle()
    {
        EXPECT_FALSE (mc->isRecording);
        EXPECT_TRUE (mc->recordButton.isEnabled());
        EXPECT_FALSE (mc->stopButton.isEnabled());
        EXPECT_TRUE (mc->deviceAsioCombo.isEnabled());
        EXPECT_TRUE (mc->channelBoxes[0]->isEnabled());
    }

    void expectClean (const std::vector<std::string>& files)
    {
        const auto report = vcard::checkFiles (files, {});
        EXPECT_TRUE (report.clean && report.sameStart && report.sameLength) << vcard::toJson (report);

        for (const auto& file : report.files)
            EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;
    }

    // Message boxes name files by their full path, so this builds the text to look for. It follows
    // `folder`, also when a test points that elsewhere.
    juce::String takePath (const juce::String& fileName) const
    {
        return folder.getChildFile ("Track").getChildFile (fileName).getFullPathName();
    }
};
} // namespace

TEST_F (DrivenTakeFiles, GoIntoExactlyTheFolderShownWhateverLegalCharactersItHas)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0, 11 });

    // The second column is typed after the name, so one case ends in a slash that must not become
    // part of it. The spaces around " spaced  out " belong to the name and have to survive.
    const std::pair<const char*, const char*> cases[] = {
        // folder name,                          text after it
        { "Takes #2, live",                       ""  },
        { "#,@:;?*|<>\"'$&!",                     "/" },
        { " spaced  out ",                        ""  },
        { "T\xc3\xa4ke \xe2\x99\xaa",             ""  },
    };

    for (const auto& [raw, after] : cases)
    {
        // The name is wrapped as UTF-8 because JUCE's plain `const char*` constructor expects
        // ASCII, which the last case is not.
        const juce::String name { juce::CharPointer_UTF8 (raw) };
        SCOPED_TRACE (name);
        const auto destination = folder.getChildFile (name);
        mc->folderTB.setText (destination.getFullPathName() + after, false);
        record (0.5);

        // Four entries: the destination, its Track folder, Track01.wav and Track12.wav. A name
        // that was cut or split would show up as something else beside them.
        EXPECT_EQ (testing_support::treeOf (folder).size(), 4) << testing_support::treeOf (folder).joinIntoString (", ");
        EXPECT_TRUE (destination.getChildFile ("Track").isDirectory());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false),
                   juce::Array<juce::File> (destination));

        const std::vector<std::string> files { destination.getChildFile ("Track/Track01.wav").getFullPathName().toStdString(),
                                               destination.getChildFile ("Track/Track12.wav").getFullPathName().toStdString() };
        expectClean (files);
        ASSERT_TRUE (destination.deleteRecursively());
    }
}

TEST_F (DrivenTakeFiles, AFolderTheSystemCannotTakeGivesOneBoxAndCreatesNothing)
{
    const auto base = folder.getFullPathName();
    auto longPath = base;

    // Each round adds 201 bytes, in parts short enough to be legal names, so the total length
    // alone is at fault. From a base of 30 bytes, with Linux's PATH_MAX of 4096, it takes 21
    // rounds and ends at 4251.
    while (longPath.getNumBytesAsUTF8() < PATH_MAX)
        longPath << "/" << juce::String::repeatedString ("p", 200);

    ASSERT_TRUE (home().getChildFile ("plain file").replaceWithText ("in the way"));

    // NAME_MAX is the longest legal name, so one byte more is the shortest that fails. PATH_MAX
    // counts the terminating null, hence the limit in the message is one lower: 4095 bytes on
    // Linux.
    const std::tuple<const char*, juce::String, juce::String> cases[] = {
        // what                           folder text                                                     reason
        { "relative",                     "takes",                                                         "full path" },
        { "home-relative",                "~/takes",                                                       "full path" },
        { "a part too long for a name",   base + "/" + juce::String::repeatedString ("n", NAME_MAX + 1),   juce::String (NAME_MAX) + " bytes" },
        { "past the path limit",          longPath,                                                        juce::String (PATH_MAX - 1) + " bytes" },
        { "a file on the way",            home().getFullPathName() + "/plain file/below",                  "is a file" },
    };

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    ASSERT_TRUE (audioFlows());
    const auto before = testing_support::treeOf (home());

    for (const auto& [what, text, reason] : cases)
    {
        SCOPED_TRACE (what);
        mc->folderTB.setText (text, false);
        mc->buttonClicked (&mc->recordButton);
        pumpFor (50);

        const auto alerts = openAlerts();
        ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
        // A path past the system's limit is shown by its two ends.
        EXPECT_TRUE (alerts[0].startsWith ("Error|Unable to write on disk.\n" + text.substring (0, 100))) << alerts[0];
        // The last line of the box is the reason; what stands before it has to end with the tail
        // of the folder text. For a short text such as "takes" the 80 characters cover all of it.
        EXPECT_TRUE (alerts[0].upToLastOccurrenceOf ("\n", false, false).endsWith (text.getLastCharacters (80))) << alerts[0];
        // Keeps the box readable even for the path of more than 4000 bytes.
        EXPECT_LT (alerts[0].length(), 600);
        EXPECT_TRUE (alerts[0].fromLastOccurrenceOf ("\n", false, false).contains (reason)) << alerts[0];
        expectIdle();
        closeAlerts();
        EXPECT_EQ (testing_support::treeOf (home()), before);
    }
}

TEST_F (DrivenTakeFiles, AFolderChainThatCannotBeFinishedIsRemovedAgain)
{
    // Room for three folders: the fourth of ".../a/b/c/d/Track" finds the disk full.
    const auto mountPoint = home().getChildFile ("small");
    // The root of a tmpfs uses one inode itself, so four leave room for a, b and c, and creating d
    // fails.
    const testing_support::SmallTmpfs disk (mountPoint, "size=1m,nr_inodes=4");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    ASSERT_TRUE (audioFlows());
    const auto text = mountPoint.getChildFile ("a/b/c/d").getFullPathName();
    mc->folderTB.setText (text, false);
    mc->buttonClicked (&mc->recordButton);
    pumpFor (50);

    // The box names the folder the user asked for, not the level at which creation stopped.
    EXPECT_EQ (openAlerts(), juce::StringArray ("Error|Unable to write on disk.\n" + text + "\n" + juce::String (std::strerror (ENOSPC))));
    expectIdle();
    // a, b and c were made before the failure and have to be gone again.
    EXPECT_TRUE (testing_support::treeOf (mountPoint).isEmpty()) << testing_support::treeOf (mountPoint).joinIntoString (", ");
}

TEST_F (DrivenTakeFiles, YesReplacesEveryOldFileWholeAndLeavesNoTemporary)
{
    // This take lasts 0.6 s and the new one 0.3 s, about 28800 against 14400 frames. A new take
    // written over the old data in place would thus leave the old tail behind it.
    const auto old = earlierTake ({ 0, 1, 2 });
    ASSERT_EQ (old.size(), 3u);

    juce::StringArray seen;
    ASSERT_NO_FATAL_FAILURE (startWithYes ({ 0, 1, 2 }, seen));
    EXPECT_EQ (seen, juce::StringArray ("File(s) already exists.|Overwrite?"));
    ASSERT_TRUE (mc->isRecording);
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
    deliver (0.3);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    // Only the new take, whole: written after the old data, it would leave the old header
    // describing the file's start, and a file longer than its header says.
    EXPECT_EQ (folder.getChildFile ("Track").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 3)
        << "a temporary file was left behind";
    expectClean (takeFiles());

    for (const auto& [name, bytes] : old)
    {
        juce::MemoryBlock now;
        folder.getChildFile ("Track").getChildFile (name).loadFileAsData (now);
        EXPECT_FALSE (now == bytes) << name << " still holds the earlier take";
    }
}

TEST_F (DrivenTakeFiles, YesInAFolderThatRefusesChangesKeepsTheOldFilesAndNamesThem)
{
    // Recorded before the flag is set, since afterwards the folder would take no new files.
    const auto old = earlierTake ({ 0, 1 });
    ASSERT_EQ (old.size(), 2u);

    // Its files stay writable, but no name in it can be made, removed or replaced.
    const testing_support::InodeFlag immutable (folder.getChildFile ("Track"), FS_IMMUTABLE_FL);

    if (! immutable.ok())
        GTEST_SKIP() << immutable.reason();

    const auto before = testing_support::treeOf (folder);
    juce::StringArray seen;
    ASSERT_NO_FATAL_FAILURE (startWithYes ({ 0, 1 }, seen));
    EXPECT_EQ (seen, juce::StringArray ("File(s) already exists.|Overwrite?"));

    // Nothing could be recorded: one box, and the take does not start.
    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
    const juce::String reason (std::strerror (EPERM));
    EXPECT_TRUE (alerts[0].startsWith ("Error|")) << alerts[0];
    EXPECT_TRUE (alerts[0].contains (takePath ("Track01.wav") + ": " + reason)) << alerts[0];
    EXPECT_TRUE (alerts[0].contains (takePath ("Track02.wav") + ": " + reason)) << alerts[0];
    EXPECT_TRUE (alerts[0].contains ("left as they were")) << alerts[0];
    expectIdle();
    closeAlerts();

    // Both the bytes and the listing are compared: the old recordings must be intact and no
    // temporary file may remain beside them.
    expectUnchanged (old);
    EXPECT_EQ (testing_support::treeOf (folder), before);
}

TEST_F (DrivenTakeFiles, AnOldFileThatCannotBeReplacedIsKeptAndTheOtherChannelsRecord)
{
    const auto old = earlierTake ({ 0, 1, 2 });
    ASSERT_EQ (old.size(), 3u);

    // Writable, so a stream on it would append, but it cannot be removed or replaced.
    const testing_support::InodeFlag appendOnly (folder.getChildFile ("Track/Track02.wav"), FS_APPEND_FL);

    if (! appendOnly.ok())
        GTEST_SKIP() << appendOnly.reason();

    juce::StringArray seen;
    ASSERT_NO_FATAL_FAILURE (startWithYes ({ 0, 1, 2 }, seen));
    ASSERT_TRUE (mc->isRecording);

    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
    // A take that runs with some channels missing gives a warning; one that cannot start at all
    // gives an error, as with the locked folder.
    EXPECT_TRUE (alerts[0].startsWith ("Warning|")) << alerts[0];
    EXPECT_TRUE (alerts[0].contains (takePath ("Track02.wav") + ": " + juce::String (std::strerror (EPERM)))) << alerts[0];
    EXPECT_FALSE (alerts[0].contains ("Track01.wav") || alerts[0].contains ("Track03.wav")) << alerts[0];
    closeAlerts();
    deliver (0.3);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    // A map of one entry, so just the file that was kept is compared; the other two are new.
    expectUnchanged ({ *old.find ("Track02.wav") });
    expectClean ({ takePath ("Track01.wav").toStdString(), takePath ("Track03.wav").toStdString() });
    // Two new files and the old Track02.wav.
    EXPECT_EQ (folder.getChildFile ("Track").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 3)
        << "a temporary file was left behind";
}

TEST_F (DrivenTakeFiles, AChannelWhoseNewFileCannotBeMadeKeepsItsOldFile)
{
    // A disk with room for one more file: Track01.wav is new and takes it; the new files
    // of Track02 and Track03 cannot be made.
    folder = home().getChildFile ("small");
    // The root, Track and the two old files use four of the five inodes. Track01.wav gets the last
    // one, and a replacement needs its own while the old file still exists.
    const testing_support::SmallTmpfs disk (folder, "size=8m,nr_inodes=5");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    ASSERT_TRUE (folder.getChildFile ("Track").createDirectory().wasOk());

    for (auto name : { "Track02.wav", "Track03.wav" })
        ASSERT_TRUE (folder.getChildFile ("Track").getChildFile (name).replaceWithText (juce::String ("old ") + name));

    // `folder` steers the test's helpers; the window goes by its text box, so both have to name
    // the small disk.
    mc->folderTB.setText (folder.getFullPathName(), false);
    juce::StringArray seen;
    ASSERT_NO_FATAL_FAILURE (startWithYes ({ 0, 1, 2 }, seen));
    EXPECT_EQ (seen, juce::StringArray ("File(s) already exists.|Overwrite?"));
    ASSERT_TRUE (mc->isRecording);

    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
    // The disk is full by number of files, not by bytes: 0.3 s of one 16-bit channel is about
    // 28800 bytes out of 8 MB.
    const juce::String reason (std::strerror (ENOSPC));
    EXPECT_TRUE (alerts[0].contains (takePath ("Track02.wav") + ": " + reason)) << alerts[0];
    EXPECT_TRUE (alerts[0].contains (takePath ("Track03.wav") + ": " + reason)) << alerts[0];
    EXPECT_FALSE (alerts[0].contains ("Track01.wav")) << alerts[0];
    closeAlerts();
    deliver (0.3);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    for (auto name : { "Track02.wav", "Track03.wav" })
        EXPECT_EQ (folder.getChildFile ("Track").getChildFile (name).loadFileAsString(), juce::String ("old ") + name);

    expectClean ({ takePath ("Track01.wav").toStdString() });
}
