// The status timer's schedule and what it carries to the screen.
#include "AppFixture.h"
#include "BlockDriverFixture.h"
#include "FileSystemFaults.h"
#include "core/StatusText.h"


using namespace testing_support;

namespace
{
/** The ticks of `ms` milliseconds of the timer. */
void tick (MainComponent& mc, int ms)
{
    for (int i = 0; i < ms / MainComponent::timerTickMs; ++i)
        mc.timerCallback();
}
} // namespace

//==============================================================================
// The component is never given a message loop here, so only these calls tick.
TEST (StatusTimer, DutiesRunEvery50And500And20Milliseconds)
{
    MainComponent mc;

    tick (mc, 10);
    EXPECT_EQ (mc.counter.label.getText(), "00:00:00.000");
    tick (mc, 10);
    EXPECT_EQ (mc.counter.label.getText(), "00:00:00.0");
    EXPECT_EQ (mc.counter.text, "00:00:00.0");

    // The meter duty hides a visible overlay once finalisation is over.
    mc.haltOverlay->setVisible (true);
    mc.finalizing = 0;
    tick (mc, 20);     // 40 ms in all
    EXPECT_TRUE (mc.haltOverlay->isVisible());
    tick (mc, 10);
    EXPECT_FALSE (mc.haltOverlay->isVisible());

    tick (mc, 440);    // 490
    EXPECT_TRUE (mc.infoPanel.diskSpaceLabel.getText().isEmpty());
    tick (mc, 10);
    EXPECT_TRUE (mc.infoPanel.diskSpaceLabel.getText().startsWith ("Disk space: "));
    EXPECT_EQ (mc.infoPanel.timeRemainingLabel.getText(), "Time remaining (rec): ...");   // nothing ticked
    EXPECT_EQ (mc.infoPanel.spaceOccupiedLabel.getText(), "Space occupied: 0.00 Mb");
}

TEST (StatusTimer, TheOverlayIsNotTouchedBeforeTheFirstStop)
{
    MainComponent mc;
    mc.haltOverlay->setVisible (true);
    ASSERT_EQ (mc.finalizing, -1);
    tick (mc, 500);
    EXPECT_TRUE (mc.haltOverlay->isVisible());
}

TEST (StatusTimer, ADiskWriteErrorShowsOneBoxThenStops)
{
    // With no files to finalise the background stop can end before the same tick hides
    // the overlay again, so its showing is counted as it happens (outlives the component).
    struct ShowCounter final : juce::ComponentListener
    {
        int shown = 0;
        void componentVisibilityChanged (juce::Component& c) override { shown += c.isVisible() ? 1 : 0; }
    } overlay;

    MainComponent mc;
    mc.haltOverlay->addComponentListener (&overlay);
    juce::StringArray seen;
    answerNextAlert (1, seen);

    mc.diskWriteError = MainComponent::DiskWriteError::queueFull;
    tick (mc, 50);     // the box is modal: the answer comes from inside its loop
    ASSERT_EQ (seen.size(), 1);
    EXPECT_EQ (seen[0], "Disk write error|There was an error while writing on disk.\n"
                        "Make sure your disk is fast enough to record 0 channels.");
    EXPECT_EQ (mc.diskWriteError, MainComponent::DiskWriteError::none);
    EXPECT_EQ (overlay.shown, 1) << "the stop that follows shows the overlay";

    tick (mc, 100);
    EXPECT_EQ (seen.size(), 1) << "one box per failure";
    EXPECT_TRUE (pumpUntil ([&] { return ! mc.haltOverlay->isVisible(); }));
}

TEST (StatusTimer, ElapsedTimeFollowsTheRecordingAndStaysAfterIt)
{
    MainComponent mc;
    mc.recordStartTime = juce::Time::getMillisecondCounter() - 3723480;
    mc.isRecording = true;
    tick (mc, 20);
    const auto shown = mc.counter.label.getText();
    EXPECT_TRUE (shown.startsWith ("01:02:03.")) << shown;

    mc.isRecording = false;
    juce::Thread::sleep (250);
    tick (mc, 20);
    EXPECT_EQ (mc.counter.label.getText(), shown) << "the length of the last recording stays";
}

//==============================================================================
// The disk figures describe the volume of the folder shown in the Path field, also when
// that folder was restored from the settings.
TEST (StatusTimer, DiskFiguresDescribeTheRecordingFolder)
{
    const auto mountPoint = home().getChildFile ("small-disk");
    const SmallTmpfs disk (mountPoint, "size=64m");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    const auto settingsFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                  .getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml");
    settingsFile.create();
    settingsFile.replaceWithText ("<vrSettings><SETTING ID=\"0\" Obj=\"folderTB\" Value=\""
                                  + mountPoint.getFullPathName() + "\"/></vrSettings>");

    {
        MainComponent mc;
        EXPECT_EQ (mc.folderTB.getText(), mountPoint.getFullPathName());
        EXPECT_EQ (mc.targetFile, mountPoint);
        tick (mc, 500);
        EXPECT_EQ (mc.infoPanel.diskSpaceLabel.getText(), "Disk space: 64.00 Mb");
    }
}

//==============================================================================
// The time remaining is what the volume's free space holds at the take's rate: the bytes a
// take has written are gone from the free space already, during the take and after it.
class DrivenStatusFigures : public DrivenTakeTest {};

TEST_F (DrivenStatusFigures, TheTimeRemainingIsWhatTheFreeSpaceHoldsDuringAndAfterATake)
{
    ASSERT_NO_FATAL_FAILURE (openDrivenWindow ({ drivenCard ("Twelve Channel Card", 12) }));
    const SmallTmpfs disk (folder, "size=256m");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    ASSERT_NO_FATAL_FAILURE (open ("Twelve Channel Card", 48000, 24));
    mc->checkALL->setToggleState (false, juce::sendNotificationSync);
    mc->checkALL->setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (mc->numSelectedChannels, 12);

    constexpr double bytesPerSecond = 48000.0 * 3 * 12;
    const auto expected = [&]
    {
        const auto seconds = (double) folder.getBytesFreeOnVolume() / bytesPerSecond;
        EXPECT_TRUE (seconds >= 60.0 && seconds < 3600.0) << seconds << " s: not in the minutes form";
        return "Time remaining (rec): " + juce::String ((float) (seconds / 60.0), 2, false) + " Min";
    };

    tick (*mc, 500);   // one disk duty
    const auto before = mc->infoPanel.timeRemainingLabel.getText();
    EXPECT_EQ (before, expected());

    ASSERT_TRUE (audioFlows());
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);
    deliver (3.0);
    ASSERT_TRUE (writersCaughtUp());
    ASSERT_GT (mc->bytesRecorded.load(), (juce::int64) (2.0 * bytesPerSecond));

    tick (*mc, 500);
    EXPECT_EQ (mc->infoPanel.timeRemainingLabel.getText(), expected()) << "during the take";
    EXPECT_NE (mc->infoPanel.timeRemainingLabel.getText(), before) << "the take used no space";

    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
    tick (*mc, 500);
    EXPECT_EQ (mc->infoPanel.timeRemainingLabel.getText(), expected()) << "after the take";
    EXPECT_EQ (mc->infoPanel.spaceOccupiedLabel.getText(),
               core::spaceOccupiedText (mc->bytesRecorded.load())) << "the last take's size stays shown";
}
