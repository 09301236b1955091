// A long evening in one run: hundreds of takes and device changes must neither crash nor
// leak, and the halt overlay must never stay up. Real virtual cards, files read back.
#include "AppFixture.h"

#include <unistd.h>

using namespace testing_support;

namespace
{
/** Resident memory of this process, from the kernel's own count. */
juce::int64 residentBytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), false);
    return fields[1].getLargeIntValue() * (juce::int64) sysconf (_SC_PAGESIZE);
}

juce::String mebibytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 2) + " MiB";
}

/** Growth allowed between warm-up and the end: a leak of one buffer per take or per device
    change (tens of kilobytes at least) grows far beyond it over a hundred of them. */
constexpr juce::int64 allowedGrowth = 4 * 1024 * 1024;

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
TEST_F (Endurance, TwoHundredTakesInARowLeaveValidFilesAndNoLeak)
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
        pumpFor (take % 50 == 0 ? 1200 : 60);   // mostly very short takes, now and then a longer one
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
            EXPECT_GT (report.files[0].wav.frames, 48000u);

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
