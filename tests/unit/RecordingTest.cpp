// Recording through the real ALSA path from virtual cards, checked sample by sample.
#include "AppFixture.h"
#include "FileSystemFaults.h"
#include "core/RecordingNames.h"

#include <climits>

using namespace testing_support;

namespace
{
struct Take
{
    juce::String cardName;
    int bits;
    int rate;
    juce::Array<int> channels;      // indices to tick; empty: all
};

class Recording : public TakeTest
{
protected:
    static constexpr const char* formats[] = { "FLOAT_LE", "S32_LE", "S24_3LE", "S24_LE", "S16_LE" };

    void SetUp() override
    {
        auto sine = card ("vc_sine", "Sine Card", 2);
        sine.signal = "sine";
        sine.levels = { 0.1, 0.5 };
        auto quiet = card ("vc_quiet", "Silent Card", 2);
        quiet.signal = "silence";

        std::vector<vcard::Card> cards { card ("vc_twelve", "Twelve Channel Card", 12),
                                         card ("vc_many", "Thirty-Two Channel Card", 32),
                                         card ("vc_wide", "Wide Card", 160),
                                         sine, quiet };

        // One card for each sample format the device layer may negotiate.
        for (const auto* format : formats)
        {
            auto only = card ("vc_" + juce::String (format).toLowerCase().toStdString(),
                              juce::String (format).toStdString() + " Card", 4);
            only.formats = { format };
            cards.push_back (only);
        }

        openWindow (cards);
    }

    void open (const juce::String& cardName, int rate, int bits)
    {
        ASSERT_TRUE (pickDevice (*mc, cardName));

        if (rate != (int) mc->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate())
            mc->SRcombo.setSelectedId (rate, juce::sendNotificationSync);

        mc->bitsCombo.setSelectedId (bits, juce::dontSendNotification);
        ASSERT_EQ ((int) mc->deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), rate);
    }

    void tick (const juce::Array<int>& channels)
    {
        if (channels.isEmpty())
            mc->checkALL->setToggleState (true, juce::sendNotificationSync);

        for (auto c : channels)
            mc->channelBoxes[c]->setToggleState (true, juce::sendNotificationSync);
    }

    /** Records for about the given time and stops the way the Stop button does. */
    void record (int ms)
    {
        ASSERT_TRUE (waitForAudio (*mc));
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        pumpFor (ms);
        ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    }

    /** Records the take and checks every file it leaves, sample by sample. */
    void recordAndCheck (const Take& take)
    {
        SCOPED_TRACE (take.cardName + " " + juce::String (take.bits) + " bit " + juce::String (take.rate));
        folder.deleteRecursively();
        open (take.cardName, take.rate, take.bits);
        tick (take.channels);
        record (1500);

        const auto files = takeFiles();
        const auto numExpected = take.channels.isEmpty() ? mc->numInputChannels : take.channels.size();
        ASSERT_EQ ((int) files.size(), numExpected);

        if (! take.channels.isEmpty())
            for (int i = 0; i < numExpected; ++i)
                EXPECT_EQ (juce::File (files[(size_t) i]).getFileName(), core::channelFileName ("Track", take.channels[i]));

        const auto report = vcard::checkFiles (files, {});
        EXPECT_TRUE (report.clean) << vcard::toJson (report);
        EXPECT_TRUE (report.sameStart);
        EXPECT_TRUE (report.sameLength);

        juce::int64 dataBytes = 0;

        for (const auto& file : report.files)
        {
            EXPECT_EQ (file.wav.channels, 1);
            EXPECT_EQ (file.wav.bits, take.bits);
            EXPECT_EQ ((int) file.wav.rate, take.rate);
            EXPECT_FALSE (file.wav.isFloat);
            EXPECT_TRUE (file.wav.headerLengthMatches);
            EXPECT_GT (file.wav.frames, (uint64_t) take.rate);   // at least a second of audio
            dataBytes += (juce::int64) file.wav.headerDataBytes;
        }

        EXPECT_EQ (mc->bytesRecorded.load(), dataBytes) << "the counted bytes are exactly the bytes written";

        // Every channel is metered, the last one too.
        EXPECT_GT (mc->channelLevels.getLast()->load(), 0.0f);

        // Stop gives the controls back.
        EXPECT_TRUE (mc->recordButton.isEnabled());
        EXPECT_FALSE (mc->stopButton.isEnabled());
        EXPECT_TRUE (mc->deviceAsioCombo.isEnabled());
        EXPECT_TRUE (mc->channelBoxes[0]->isEnabled());
        mc->checkALL->setToggleState (false, juce::sendNotificationSync);
    }
};
} // namespace

//==============================================================================
TEST_F (Recording, EverySampleOfEveryTickedChannelLandsInItsOwnFile)
{
    const Take takes[] = {
        { "Twelve Channel Card", 16, 48000, { 0, 1, 11 } },
        { "Twelve Channel Card", 24, 48000, { 0, 1, 11 } },
        { "Twelve Channel Card", 24, 96000, { 0, 1, 11 } },
        { "Thirty-Two Channel Card", 24, 48000, {} },
    };

    for (const auto& take : takes)
        ASSERT_NO_FATAL_FAILURE (recordAndCheck (take));
}

// Bit-transparent: a file at the source's resolution holds exactly the integers the card
// delivered, full scale of both polarities included; a 16-bit file of a 24-bit or float
// source holds them rounded to nearest. The checker takes nothing less than exact.
TEST_F (Recording, EveryFormatTheDeviceDeliversIsRecordedExactly)
{
    for (const auto* format : formats)
    {
        for (const int bits : { 16, 24 })
        {
            const auto name = juce::String (format) + " Card";
            ASSERT_NO_FATAL_FAILURE (recordAndCheck ({ name, bits, 48000, { 0, 3 } }));

            const auto report = vcard::checkFiles (takeFiles(), {});
            ASSERT_EQ (report.files.size(), 2u);

            for (const auto& file : report.files)
                EXPECT_EQ (file.tracks[0].fine, bits == 24 && juce::String (format) != "S16_LE")
                    << name << ", " << bits << " bit: " << file.wav.path;
        }
    }
}

// Past 128 inputs, where an audio source player of JUCE's stops handing them over.
TEST_F (Recording, ChannelsPastTheHundredAndTwentyEighthAreRecordedAndMetered)
{
    ASSERT_NO_FATAL_FAILURE (recordAndCheck ({ "Wide Card", 24, 48000, { 0, 127, 128, 159 } }));
}

TEST_F (Recording, ControlsAreLockedWhileRecording)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 2 });
    ASSERT_TRUE (waitForAudio (*mc));
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);

    for (auto* c : { (juce::Component*) &mc->recordButton, (juce::Component*) &mc->deviceAsioCombo,
                     (juce::Component*) &mc->SRcombo, (juce::Component*) &mc->bitsCombo,
                     (juce::Component*) mc->checkALL.get(), (juce::Component*) mc->channelBoxes[2],
                     (juce::Component*) mc->channelBoxes[5] })
        EXPECT_FALSE (c->isEnabled()) << c->getName();

    for (auto* c : { (juce::Component*) &mc->stopButton, (juce::Component*) &mc->changeFolderButton,
                     (juce::Component*) &mc->saveButton, (juce::Component*) &mc->prefixTB })
        EXPECT_TRUE (c->isEnabled()) << c->getName();

    EXPECT_EQ (mc->targetFile, folder.getChildFile ("Track").getChildFile ("Track03.wav"));

    // The overlay covers the whole component at its current size while files are finalised.
    mc->setSize (1000, 700);
    mc->buttonClicked (&mc->stopButton);
    EXPECT_TRUE (mc->haltOverlay->isVisible());
    EXPECT_EQ (mc->haltOverlay->getBounds(), mc->getLocalBounds());

    EXPECT_TRUE (pumpUntil ([&] { return ! mc->haltOverlay->isVisible(); }));
    EXPECT_EQ (mc->finalizing, 0);
    EXPECT_TRUE (mc->recordButton.isEnabled());

    // Record is ignored while files are still being finalised.
    mc->finalizing = 1;
    mc->buttonClicked (&mc->recordButton);
    EXPECT_FALSE (mc->isRecording);
    EXPECT_TRUE (mc->writers.isEmpty());
    EXPECT_TRUE (mc->recordButton.isEnabled());
    mc->finalizing = 0;
}

TEST_F (Recording, AnEmptyNameRecordsAsTrack)
{
    open ("Twelve Channel Card", 48000, 16);
    mc->prefixTB.setText ({}, false);
    tick ({ 0 });
    record (300);
    EXPECT_EQ (takeFiles ("Track").size(), 1u);
    EXPECT_TRUE (folder.getChildFile ("Track/Track01.wav").existsAsFile());
}

TEST_F (Recording, NamesThatLeaveTheFolderAreRefused)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    ASSERT_TRUE (waitForAudio (*mc));

    for (auto name : { "..", ".", "../escape", "a/b" })
    {
        SCOPED_TRACE (name);
        mc->prefixTB.setText (name, false);
        mc->buttonClicked (&mc->recordButton);
        pumpFor (50);

        EXPECT_FALSE (mc->isRecording);
        EXPECT_TRUE (mc->writers.isEmpty());
        EXPECT_TRUE (mc->recordButton.isEnabled());
        EXPECT_TRUE (mc->deviceAsioCombo.isEnabled());
        EXPECT_EQ (openAlerts().size(), 1) << openAlerts().joinIntoString (";").toStdString();
        closeAlerts();
    }

    EXPECT_FALSE (home().getChildFile ("escape").exists());
    EXPECT_TRUE (home().findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty());
}

TEST_F (Recording, AFolderThatCannotBeMadeIsReported)
{
    // A plain file where the destination folder must be.
    folder.getParentDirectory().createDirectory();
    folder.replaceWithText ("in the way");

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    mc->buttonClicked (&mc->recordButton);
    pumpFor (50);

    EXPECT_FALSE (mc->isRecording);
    EXPECT_EQ (openAlerts(), juce::StringArray ("Error|Unable to write on disk.\n" + folder.getFullPathName() + "\n"
                                                + folder.getFullPathName() + " is a file, not a folder."));
    EXPECT_TRUE (mc->recordButton.isEnabled());
    EXPECT_FALSE (mc->stopButton.isEnabled());
    EXPECT_TRUE (mc->channelBoxes[0]->isEnabled());
}

TEST_F (Recording, AFileThatCannotBeCreatedIsNamedAndTheOthersRecord)
{
    // A folder that is not empty where channel 2's file must go: it "exists", the user
    // agrees to overwrite it, and still no file can be made there.
    folder.getChildFile ("Track/Track02.wav/keep").create();

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0, 1, 2 });
    ASSERT_TRUE (waitForAudio (*mc));
    juce::StringArray asked;
    answerNextAlert (1, asked);
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);
    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    pumpFor (400);

    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1);
    EXPECT_TRUE (alerts[0].contains ("Track02.wav"));
    EXPECT_FALSE (alerts[0].contains ("Track01.wav"));
    closeAlerts();

    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0; }));

    const auto report = vcard::checkFiles ({ folder.getChildFile ("Track/Track01.wav").getFullPathName().toStdString(),
                                             folder.getChildFile ("Track/Track03.wav").getFullPathName().toStdString() }, {});
    EXPECT_TRUE (report.clean) << vcard::toJson (report);
}

//==============================================================================
TEST_F (Recording, MetersFollowASineOfKnownLevel)
{
    open ("Sine Card", 48000, 16);
    ASSERT_TRUE (waitForAudio (*mc));
    pumpFor (600);   // several attack times, and meter duties

    EXPECT_NEAR (mc->channelLevels[0]->load(), 0.1f, 0.005f);
    EXPECT_NEAR (mc->channelLevels[1]->load(), 0.5f, 0.02f);
    EXPECT_NEAR (mc->channelMeters[0]->level, 22.0f / 42.0f, 0.01f);   // -20 dB
    EXPECT_NEAR (mc->channelMeters[1]->level, (42.0f - 6.02f) / 42.0f, 0.01f);
}

TEST_F (Recording, ABusyLockGivesASilentBlockAndChangesNothing)
{
    open ("Silent Card", 48000, 16);
    ASSERT_TRUE (pumpUntil ([&] { return mc->currentSampleRate == 48000; }));
    pumpFor (300);

    juce::AudioBuffer<float> buffer (2, 512);
    auto fill = [&] { for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 512); };

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (mc->deviceLock);
        held = true;
        while (! release) juce::Thread::sleep (1);
    });
    while (! held) juce::Thread::sleep (1);

    fill();
    mc->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (mc->channelLevels[0]->load(), 0.0f);

    release = true;
    holder.join();

    // And with the lock free the same block is metered (and still comes out silent).
    fill();
    mc->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_GT (mc->channelLevels[0]->load(), 0.4f);
}

//==============================================================================
TEST_F (Recording, OverwriteIsAskedOnceAndNoLeavesEveryFileAlone)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0, 1, 2 });

    // Track02 and Track03 exist, Track01 does not.
    const auto existing = { folder.getChildFile ("Track/Track02.wav"), folder.getChildFile ("Track/Track03.wav") };
    for (auto f : existing)
        ASSERT_TRUE (f.create().wasOk() && f.replaceWithText ("keep me"));

    ASSERT_TRUE (waitForAudio (*mc));
    juce::StringArray asked;
    answerNextAlert (0, asked);   // "No"
    mc->buttonClicked (&mc->recordButton);

    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    EXPECT_FALSE (mc->isRecording);
    ASSERT_TRUE (pumpUntil ([&] { return mc->recordButton.isEnabled() && ! mc->haltOverlay->isVisible(); }));
    EXPECT_FALSE (mc->stopButton.isEnabled());
    for (auto f : existing)
        EXPECT_EQ (f.loadFileAsString(), "keep me");

    // "Yes" is asked once and overwrites every existing file.
    asked.clear();
    answerNextAlert (1, asked);
    record (1000);
    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ (report.files.size(), 3u);
    EXPECT_TRUE (report.clean) << vcard::toJson (report);
}

//==============================================================================
namespace
{
/** Helpers for the tests of where a take goes and what it replaces. */
class TakeFiles : public Recording
{
protected:
    /** Ticks the channels, answers the overwrite question with "Yes" when it comes,
        and clicks Record; the boxes that came are added to `seen`. */
    void startWithYes (const juce::Array<int>& channels, juce::StringArray& seen)
    {
        open ("Twelve Channel Card", 48000, 16);
        tick (channels);
        ASSERT_TRUE (waitForAudio (*mc));
        answerNextAlert (1, seen);
        mc->buttonClicked (&mc->recordButton);
        pumpFor (50);
    }

    /** A finished take of these channels in the take folder, its files' bytes by name. */
    std::map<juce::String, juce::MemoryBlock> earlierTake (const juce::Array<int>& channels)
    {
        open ("Twelve Channel Card", 48000, 16);
        tick (channels);
        record (600);
        std::map<juce::String, juce::MemoryBlock> bytes;

        for (const auto& path : takeFiles())
            juce::File (path).loadFileAsData (bytes[juce::File (path).getFileName()]);

        for (auto c : channels)
            mc->channelBoxes[c]->setToggleState (false, juce::sendNotificationSync);

        return bytes;
    }

    void expectUnchanged (const std::map<juce::String, juce::MemoryBlock>& before)
    {
        for (const auto& [name, bytes] : before)
        {
            juce::MemoryBlock now;
            folder.getChildFile ("Track").getChildFile (name).loadFileAsData (now);
            EXPECT_TRUE (now == bytes) << name << " changed";
        }
    }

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

    juce::String takePath (const juce::String& fileName) const
    {
        return folder.getChildFile ("Track").getChildFile (fileName).getFullPathName();
    }
};

// The tests stay inside the namespace, where this fixture hides the recorder's own TakeFiles class.
TEST_F (TakeFiles, GoIntoExactlyTheFolderShownWhateverLegalCharactersItHas)
{
    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0, 11 });

    const std::pair<const char*, const char*> cases[] = {
        // folder name,                          text after it
        { "Takes #2, live",                       ""  },
        { "#,@:;?*|<>\"'$&!",                     "/" },
        { " spaced  out ",                        ""  },
        { "T\xc3\xa4ke \xe2\x99\xaa",             ""  },
    };

    for (const auto& [raw, after] : cases)
    {
        const juce::String name { juce::CharPointer_UTF8 (raw) };
        SCOPED_TRACE (name);
        const auto destination = folder.getChildFile (name);
        mc->folderTB.setText (destination.getFullPathName() + after, false);
        record (500);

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

TEST_F (TakeFiles, AFolderTheSystemCannotTakeGivesOneBoxAndCreatesNothing)
{
    const auto base = folder.getFullPathName();
    auto longPath = base;

    while (longPath.getNumBytesAsUTF8() < PATH_MAX)
        longPath << "/" << juce::String::repeatedString ("p", 200);

    ASSERT_TRUE (home().getChildFile ("plain file").replaceWithText ("in the way"));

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
    ASSERT_TRUE (waitForAudio (*mc));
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
        EXPECT_TRUE (alerts[0].upToLastOccurrenceOf ("\n", false, false).endsWith (text.getLastCharacters (80))) << alerts[0];
        EXPECT_LT (alerts[0].length(), 600);
        EXPECT_TRUE (alerts[0].fromLastOccurrenceOf ("\n", false, false).contains (reason)) << alerts[0];
        expectIdle();
        closeAlerts();
        EXPECT_EQ (testing_support::treeOf (home()), before);
    }
}

TEST_F (TakeFiles, AFolderChainThatCannotBeFinishedIsRemovedAgain)
{
    // Room for three folders: the fourth of ".../a/b/c/d/Track" finds the disk full.
    const auto mountPoint = home().getChildFile ("small");
    const testing_support::SmallTmpfs disk (mountPoint, "size=1m,nr_inodes=4");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    open ("Twelve Channel Card", 48000, 16);
    tick ({ 0 });
    ASSERT_TRUE (waitForAudio (*mc));
    const auto text = mountPoint.getChildFile ("a/b/c/d").getFullPathName();
    mc->folderTB.setText (text, false);
    mc->buttonClicked (&mc->recordButton);
    pumpFor (50);

    EXPECT_EQ (openAlerts(), juce::StringArray ("Error|Unable to write on disk.\n" + text + "\n" + juce::String (std::strerror (ENOSPC))));
    expectIdle();
    EXPECT_TRUE (testing_support::treeOf (mountPoint).isEmpty()) << testing_support::treeOf (mountPoint).joinIntoString (", ");
}

TEST_F (TakeFiles, YesReplacesEveryOldFileWholeAndLeavesNoTemporary)
{
    const auto old = earlierTake ({ 0, 1, 2 });
    ASSERT_EQ (old.size(), 3u);

    juce::StringArray seen;
    ASSERT_NO_FATAL_FAILURE (startWithYes ({ 0, 1, 2 }, seen));
    EXPECT_EQ (seen, juce::StringArray ("File(s) already exists.|Overwrite?"));
    ASSERT_TRUE (mc->isRecording);
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
    pumpFor (300);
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

TEST_F (TakeFiles, YesInAFolderThatRefusesChangesKeepsTheOldFilesAndNamesThem)
{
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

    expectUnchanged (old);
    EXPECT_EQ (testing_support::treeOf (folder), before);
}

TEST_F (TakeFiles, AnOldFileThatCannotBeReplacedIsKeptAndTheOtherChannelsRecord)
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
    EXPECT_TRUE (alerts[0].startsWith ("Warning|")) << alerts[0];
    EXPECT_TRUE (alerts[0].contains (takePath ("Track02.wav") + ": " + juce::String (std::strerror (EPERM)))) << alerts[0];
    EXPECT_FALSE (alerts[0].contains ("Track01.wav") || alerts[0].contains ("Track03.wav")) << alerts[0];
    closeAlerts();
    pumpFor (300);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    expectUnchanged ({ *old.find ("Track02.wav") });
    expectClean ({ takePath ("Track01.wav").toStdString(), takePath ("Track03.wav").toStdString() });
    EXPECT_EQ (folder.getChildFile ("Track").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 3)
        << "a temporary file was left behind";
}

TEST_F (TakeFiles, AChannelWhoseNewFileCannotBeMadeKeepsItsOldFile)
{
    // A disk with room for one more file: Track01.wav is new and takes it; the new files
    // of Track02 and Track03 cannot be made.
    folder = home().getChildFile ("small");
    const testing_support::SmallTmpfs disk (folder, "size=8m,nr_inodes=5");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    ASSERT_TRUE (folder.getChildFile ("Track").createDirectory().wasOk());

    for (auto name : { "Track02.wav", "Track03.wav" })
        ASSERT_TRUE (folder.getChildFile ("Track").getChildFile (name).replaceWithText (juce::String ("old ") + name));

    mc->folderTB.setText (folder.getFullPathName(), false);
    juce::StringArray seen;
    ASSERT_NO_FATAL_FAILURE (startWithYes ({ 0, 1, 2 }, seen));
    EXPECT_EQ (seen, juce::StringArray ("File(s) already exists.|Overwrite?"));
    ASSERT_TRUE (mc->isRecording);

    const auto alerts = openAlerts();
    ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
    const juce::String reason (std::strerror (ENOSPC));
    EXPECT_TRUE (alerts[0].contains (takePath ("Track02.wav") + ": " + reason)) << alerts[0];
    EXPECT_TRUE (alerts[0].contains (takePath ("Track03.wav") + ": " + reason)) << alerts[0];
    EXPECT_FALSE (alerts[0].contains ("Track01.wav")) << alerts[0];
    closeAlerts();
    pumpFor (300);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    for (auto name : { "Track02.wav", "Track03.wav" })
        EXPECT_EQ (folder.getChildFile ("Track").getChildFile (name).loadFileAsString(), juce::String ("old ") + name);

    expectClean ({ takePath ("Track01.wav").toStdString() });
}
} // namespace
