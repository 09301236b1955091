// A long evening in one run: a hundred device changes must neither crash nor leak, and the
// window still records after them. Real virtual cards, files read back; hundreds of takes
// in a row are driven at machine speed in BlockEnduranceTest.cpp.
#include "AppFixture.h"
#include "ResidentMemory.h"

using namespace testing_support;

namespace
{
class Endurance : public TakeTest
{
protected:
    void SetUp() override
    {
        openWindow ({ card ("vc_two", "Two Channel Card", 2),
                      card ("vc_twelve", "Twelve Channel Card", 12),
                      card ("vc_many", "Thirty-Two Channel Card", 32) });
    }

    /** Picks the card and waits until its strips are there and audio flows. */
    void switchTo (const juce::String& cardName, int channels)
    {
        ASSERT_TRUE (pickDevice (*mc, cardName));
        ASSERT_NE (mc->deviceManager.getCurrentAudioDevice(), nullptr) << cardName;
        ASSERT_EQ (mc->numInputChannels, channels);
        ASSERT_EQ (mc->channelMeters.size(), channels);
        ASSERT_EQ (mc->channelBoxes.size(), channels);
        ASSERT_TRUE (waitForAudio (*mc)) << cardName;
    }
};
} // namespace

//==============================================================================
TEST_F (Endurance, AHundredDeviceChangesLeaveAWorkingWindowAndNoLeak)
{
    struct Step { const char* card; int channels; };
    const Step cycle[] = { { "Two Channel Card", 2 }, { "Thirty-Two Channel Card", 32 }, { "Twelve Channel Card", 12 } };
    constexpr int changes = 100;
    constexpr int warmUp = 10;

    juce::int64 afterWarmUp = 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int change = 1; change <= changes; ++change)
    {
        const auto& step = cycle[change % 3];
        SCOPED_TRACE ("change " + juce::String (change) + " to " + step.card);
        ASSERT_NO_FATAL_FAILURE (switchTo (step.card, step.channels));
        ASSERT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString (";");

        if (change == warmUp)
            afterWarmUp = residentBytes();
    }

    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto atEnd = residentBytes();
    std::cout << changes << " device changes in " << juce::String (elapsed, 1) << " s; resident memory after "
              << warmUp << ": " << mebibytes (afterWarmUp) << ", at the end: " << mebibytes (atEnd) << "\n";
    EXPECT_LT (atEnd - afterWarmUp, allowedGrowth) << "resident memory grew by " << mebibytes (atEnd - afterWarmUp);

    // The window still records after all that.
    mc->checkALL->setToggleState (false, juce::sendNotificationSync);
    mc->checkALL->setToggleState (true, juce::sendNotificationSync);
    mc->buttonClicked (&mc->recordButton);
    ASSERT_TRUE (mc->isRecording);
    pumpFor (1500);
    ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

    const auto report = vcard::checkFiles (takeFiles(), {});
    EXPECT_EQ ((int) report.files.size(), cycle[changes % 3].channels);
    EXPECT_TRUE (report.clean && report.sameLength) << vcard::toJson (report);
}
