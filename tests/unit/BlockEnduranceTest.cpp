// Hundreds of takes in a row must neither crash nor leak, and the halt overlay must never
// stay up: the recording path driven block by block at machine speed (BlockDriver), files
// read back.
#include "BlockDriverFixture.h"
#include "ResidentMemory.h"

using namespace testing_support;

namespace
{
class DrivenEndurance : public DrivenTakeTest
{
protected:
    void SetUp() override
    {
        openDrivenWindow ({ drivenCard ("Twelve Channel Card", 12) });
    }

    /** Picks the device and waits until its strips are there and audio flows. */
    void switchTo (const juce::String& cardName, int channels)
    {
        ASSERT_TRUE (pickDriven (cardName)) << cardName;
        ASSERT_EQ (mc->numInputChannels, channels);
        ASSERT_EQ (mc->channelMeters.size(), channels);
        ASSERT_EQ (mc->channelBoxes.size(), channels);
        ASSERT_TRUE (audioFlows()) << cardName;
    }
};
} // namespace

//==============================================================================
TEST_F (DrivenEndurance, TwoHundredTakesInARowLeaveValidFilesAndNoLeak)
{
    constexpr int takes = 200;
    constexpr int warmUp = 20;
    ASSERT_NO_FATAL_FAILURE (switchTo ("Twelve Channel Card", 12));
    mc->checkALL->setToggleState (false, juce::sendNotificationSync);
    mc->checkALL->setToggleState (true, juce::sendNotificationSync);

    juce::int64 afterWarmUp = 0;
    int lossyTakes = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int take = 1; take <= takes; ++take)
    {
        SCOPED_TRACE ("take " + juce::String (take));
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        deliver (take % 50 == 0 ? 1.2 : 0.06);   // mostly very short takes, now and then a longer one
        ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());
        ASSERT_TRUE (mc->recordButton.isEnabled());

        const auto paths = takeFiles();

        ASSERT_EQ (paths.size(), 12u);
        const auto report = vcard::checkFiles (paths, {});
        const auto gaps = (int) report.files[0].tracks[0].breaks.size();
        EXPECT_TRUE (report.sameLength && report.sameStart) << vcard::toJson (report);

        for (const auto& file : report.files)
        {
            EXPECT_TRUE (file.wav.headerLengthMatches) << file.wav.path;
            EXPECT_TRUE (file.tracks[0].undecodable.empty() && file.tracks[0].repeated.empty()) << file.wav.path;
        }

        if (take % 50 == 0)
        {
            EXPECT_GT (report.files[0].wav.frames, 48000u);
        }

        // A gap is said in one box, and a box means a gap.
        const auto alerts = openAlerts();
        EXPECT_EQ (alerts.size(), gaps > 0 ? 1 : 0) << alerts.joinIntoString (";") << " " << vcard::toJson (report);

        if (gaps > 0)
        {
            ++lossyTakes;
            std::cout << "take " << take << ": " << gaps << " gap(s), box: " << alerts.joinIntoString (";") << "\n";
        }

        closeAlerts();
        ASSERT_TRUE (folder.deleteRecursively());   // the next take starts afresh, without the overwrite question

        if (take == warmUp)
            afterWarmUp = residentBytes();
    }

    const auto atEnd = residentBytes();
    std::cout << takes << " takes in " << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1)
              << " s; resident memory after " << warmUp << ": " << mebibytes (afterWarmUp)
              << ", at the end: " << mebibytes (atEnd) << "\n";
    EXPECT_LT (atEnd - afterWarmUp, allowedGrowth) << "resident memory grew by " << mebibytes (atEnd - afterWarmUp);
    EXPECT_EQ (lossyTakes, 0) << "takes with gaps: the machine did not keep up";
}

