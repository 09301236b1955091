// Record that cannot record refuses to start: one box saying why, nothing made or removed on
// disk, the controls back as before the click and no take. And "No" to the overwrite
// question makes nothing and leaves nothing to finish. Driven block by block (BlockDriver).
#include "BlockDriverFixture.h"
#include "ChildProcess.h"
#include "FileSystemFaults.h"
#include "core/FileSync.h"
#include "core/QueueMemory.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

using namespace testing_support;

namespace
{
class RefusedStart : public DrivenTakeTest
{
protected:
    void SetUp() override
    {
        openDrivenWindow ({ drivenCard ("Twelve Channel Card", 12), drivenCard ("Wide Card", 160) });
        mc->takeFiles.syncToStorage = [this] (const juce::File& f) { synced.add (f); return core::syncToStorage (f); };
    }

    /** The device open at the rate with 16-bit files, these channels ticked, audio flowing. */
    void ready (const juce::String& cardName, int rate, const juce::Array<int>& channels)
    {
        // A device closed by an earlier case is opened again as the list would.
        if (mc->deviceManager.getCurrentAudioDevice() == nullptr)
            mc->SetAsioDevice (false, false);

        ASSERT_NO_FATAL_FAILURE (open (cardName, rate, 16));
        mc->checkALL->setToggleState (false, juce::sendNotificationSync);

        for (auto* box : mc->channelBoxes)
            box->setToggleState (false, juce::sendNotificationSync);

        tickChannels (*mc, channels);
        mc->folderTB.setText (folder.getFullPathName(), false);
        ASSERT_TRUE (audioFlows());
    }

    /** As before Record: Record and the controls that shape a take usable, Stop not, no
        overlay, and no take. */
    void expectControlsBack()
    {
        EXPECT_FALSE (mc->isRecording);
        EXPECT_TRUE (mc->writers.isEmpty());
        EXPECT_TRUE (mc->recordButton.isEnabled());
        EXPECT_FALSE (mc->stopButton.isEnabled());
        EXPECT_FALSE (mc->haltOverlay->isVisible());

        for (auto* c : { (juce::Component*) &mc->SRcombo, (juce::Component*) &mc->bitsCombo,
                         (juce::Component*) &mc->deviceAsioCombo, (juce::Component*) mc->checkALL.get() })
            EXPECT_TRUE (c->isEnabled()) << c->getName();

        for (auto* box : mc->channelBoxes)
            EXPECT_TRUE (box->isEnabled()) << box->getName();
    }

    /** Clicks Record and checks that it is refused with exactly one box that starts with
        `box` and holds every one of `mentions`, and that nothing changed under HOME. */
    void expectRefused (const juce::String& box, const juce::StringArray& mentions = {})
    {
        const auto before = treeOf (home());
        synced.clear();
        mc->buttonClicked (&mc->recordButton);
        pumpFor (200);   // past a status tick that would hide an overlay or show a finishing box

        const auto alerts = openAlerts();
        ASSERT_EQ (alerts.size(), 1) << alerts.joinIntoString (";");
        EXPECT_TRUE (alerts[0].startsWith (box)) << alerts[0];

        for (const auto& m : mentions)
            EXPECT_TRUE (alerts[0].contains (m)) << m << " not in: " << alerts[0];

        expectControlsBack();
        EXPECT_EQ (treeOf (home()), before) << "something was made or removed";
        EXPECT_TRUE (synced.isEmpty()) << "a refused start has nothing to sync: " << synced.getFirst().getFullPathName();
        closeAlerts();
    }

    juce::Array<juce::File> synced;   // the folders the finalisation flushed
};
} // namespace

//==============================================================================
TEST_F (RefusedStart, EveryStartThatCannotRecordSaysWhyAndLeavesEverythingAsItWas)
{
    const auto eperm = juce::String (std::strerror (EPERM));
    const auto enospc = juce::String (std::strerror (ENOSPC));
    const auto small = home().getChildFile ("small");
    const auto resolution = "Error|Files can be recorded in 16 or 24 bit only";

    struct Case
    {
        const char* what;
        // Sets the case up; returns what must live until the click is over (a flag, a
        // mount), or sets `skip` to why the case cannot run here.
        std::function<std::shared_ptr<void> (juce::String& skip)> arrange;
        juce::String box;
        juce::StringArray mentions;
    };

    const auto bits = [this] (int id)
    {
        return [this, id] (juce::String&) -> std::shared_ptr<void>
        {
            mc->bitsCombo.setSelectedId (id, juce::dontSendNotification);   // as the settings restore it
            return {};
        };
    };

    const Case cases[] = {
        { "no device open",
          [this] (juce::String&) -> std::shared_ptr<void> { mc->deviceManager.closeAudioDevice(); return {}; },
          "Error|No input device is open: choose one in the device list.", {} },
        { "an empty folder text",
          [this] (juce::String&) -> std::shared_ptr<void> { mc->folderTB.setText ({}, false); return {}; },
          "Error|No folder is chosen for the recording: choose one with \"Change folder\".", {} },
        { "20 bit restored", bits (20), resolution, {} },
        { "32 bit restored", bits (32), resolution, {} },
        { "no resolution restored", bits (0), resolution, {} },
        { "no file can be made in the existing take folder",
          [this] (juce::String& skip) -> std::shared_ptr<void>
          {
              folder.getChildFile ("Track").createDirectory();
              auto flag = std::make_shared<InodeFlag> (folder.getChildFile ("Track"), FS_IMMUTABLE_FL);

              if (! flag->ok())
                  skip = flag->reason();

              return flag;
          },
          "Error|These files could not be created and are not recorded:",
          { folder.getChildFile ("Track/Track01.wav").getFullPathName() + ": " + eperm,
            folder.getChildFile ("Track/Track02.wav").getFullPathName() + ": " + eperm } },
        { "no file can be made in the folders this click makes",
          [this, small] (juce::String& skip) -> std::shared_ptr<void>
          {
              // Inodes for the root and three folders, none for a file: a/b/Track are made,
              // and must go again.
              auto disk = std::make_shared<SmallTmpfs> (small, "size=1m,nr_inodes=4");

              if (! disk->ok())
                  skip = disk->reason();

              mc->folderTB.setText (small.getChildFile ("a/b").getFullPathName(), false);
              return disk;
          },
          "Error|These files could not be created and are not recorded:",
          { small.getChildFile ("a/b/Track/Track01.wav").getFullPathName() + ": " + enospc } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (ready ("Twelve Channel Card", 48000, { 0, 1 }));
        juce::String skip;
        const auto held = c.arrange (skip);

        if (skip.isNotEmpty())
        {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << skip << std::endl;
            continue;
        }

        ASSERT_NO_FATAL_FAILURE (expectRefused (c.box, c.mentions));
    }
}

//==============================================================================
// "No" is asked before any file of the take is made: nothing is made, and the brief
// finalisation behind the overlay flushes no folder (not the previous take's, not this one's)
// and shows no box.
TEST_F (RefusedStart, NoToOverwriteMakesNothingAndFinishesNothing)
{
    // A finished take elsewhere first: its folder must not be flushed again.
    const auto earlier = folder.getChildFile ("earlier");
    ASSERT_NO_FATAL_FAILURE (ready ("Twelve Channel Card", 48000, { 0 }));
    mc->folderTB.setText (earlier.getFullPathName(), false);
    record (0.3);
    ASSERT_TRUE (earlier.getChildFile ("Track/Track01.wav").existsAsFile());

    // Only Track03 exists: before, Track01 and Track02 were made before the question came.
    ASSERT_NO_FATAL_FAILURE (ready ("Twelve Channel Card", 48000, { 0, 1, 2 }));
    const auto existing = folder.getChildFile ("Track/Track03.wav");
    ASSERT_TRUE (existing.create().wasOk() && existing.replaceWithText ("keep me"));
    const auto before = treeOf (home());
    const auto targetBefore = mc->targetFile;
    synced.clear();

    juce::StringArray asked;
    answerNextAlert (0, asked);   // "No"
    mc->buttonClicked (&mc->recordButton);
    EXPECT_EQ (asked, juce::StringArray ("File(s) already exists.|Overwrite?"));
    EXPECT_FALSE (mc->isRecording);
    EXPECT_TRUE (mc->writers.isEmpty());

    // The Stop click that follows gives the controls back behind a brief overlay.
    ASSERT_TRUE (pumpUntil ([&] { return mc->recordButton.isEnabled() && mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
    pumpFor (200);   // a status tick after the overlay, where a finishing box would come

    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");
    EXPECT_TRUE (synced.isEmpty()) << "flushed " << synced.getFirst().getFullPathName();
    EXPECT_EQ (treeOf (home()), before) << "something was made or removed";
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (mc->targetFile, targetBefore);
    expectControlsBack();
}

//==============================================================================
namespace
{
constexpr const char* lowMemoryTest = "RefusedStart.DISABLED_QueuesPastTheMemoryThatCanBeHadAreRefused";
constexpr juce::int64 lowMemoryRoom = 256 * 1024 * 1024;
} // namespace

// The queues of 160 channels at 96 kHz (over 300 MB) under an address-space limit that leaves
// 256 MB: refused up front with the figures, while two channels still record under it.
TEST_F (RefusedStart, QueuesPastTheMemoryThatCanBeHadAreRefusedUpFront)
{
    if (! addressSpaceLimitsAreEnforced())
        GTEST_SKIP() << "an address-space limit bounds nothing here (an emulator that accepts it and ignores it)";

    TestRun run;
    run.test = lowMemoryTest;
    run.seconds = 120;
    const auto [end, output] = runInNewProcess (run);
    EXPECT_TRUE (end.finished()) << "the run under a memory limit " << end.describe() << "\n" << output;
}

// Run only by the test above, in a process of its own: it lowers its own limit.
TEST_F (RefusedStart, DISABLED_QueuesPastTheMemoryThatCanBeHadAreRefused)
{
    ASSERT_NO_FATAL_FAILURE (ready ("Wide Card", 96000, {}));   // every channel
    ASSERT_EQ (mc->selectedChannels.size(), 160);
    const auto needed = core::takeQueueBytes (160, 96000.0);
    ASSERT_GT (needed, lowMemoryRoom) << "the case must ask for more than the limit leaves";

    // From the size the process has now, so the limit leaves it exactly that room.
    const auto size = core::readMemoryRoom().addressSpaceUsed;
    const rlimit limit { (rlim_t) (size + lowMemoryRoom), RLIM_INFINITY };
    ASSERT_EQ (setrlimit (RLIMIT_AS, &limit), 0) << std::strerror (errno);

    ASSERT_NO_FATAL_FAILURE (expectRefused ("Error|Recording 160 channel(s) at 96000 Hz needs " + core::memoryText (needed)
                                                + " of memory for its buffers, and only ",
                                            { "tick fewer channels or choose a lower sample rate." }));

    // What fits under the same limit records.
    ASSERT_NO_FATAL_FAILURE (ready ("Wide Card", 96000, { 0, 159 }));
    record (0.3);
    EXPECT_EQ (takeFiles().size(), 2u);
}
