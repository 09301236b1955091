#pragma once

// What a take of the pattern must leave, whichever device delivered it.

#include "AppFixture.h"
#include "core/RecordingNames.h"

namespace testing_support
{
struct Take
{
    juce::String cardName;
    int bits;
    int rate;
    juce::Array<int> channels;      // indices to tick; empty: all
};

/** Chooses the rate of the device just picked, and the files' resolution. */
inline void chooseRateAndBits (MainComponent& mc, int rate, int bits)
{
    if (rate != (int) mc.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate())
        mc.SRcombo.setSelectedId (rate, juce::sendNotificationSync);

    mc.bitsCombo.setSelectedId (bits, juce::dontSendNotification);
    ASSERT_EQ ((int) mc.deviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), rate);
}

inline void tickChannels (MainComponent& mc, const juce::Array<int>& channels)
{
    if (channels.isEmpty())
        mc.checkALL->setToggleState (true, juce::sendNotificationSync);

    for (auto c : channels)
        mc.channelBoxes[c]->setToggleState (true, juce::sendNotificationSync);
}

/** Checks every file of a finished take sample by sample, the counted bytes and the controls
    Stop gives back, then unticks the channels; `report` is what the checker found. */
inline void expectTakeRecorded (MainComponent& mc, const std::vector<std::string>& files, const Take& take,
                                vcard::SetReport& report)
{
    const auto numExpected = take.channels.isEmpty() ? mc.numInputChannels : take.channels.size();
    ASSERT_EQ ((int) files.size(), numExpected);

    if (! take.channels.isEmpty())
    {
        for (int i = 0; i < numExpected; ++i)
            EXPECT_EQ (juce::File (files[(size_t) i]).getFileName(), core::channelFileName ("Track", take.channels[i]));
    }

    report = vcard::checkFiles (files, {});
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

    EXPECT_EQ (mc.bytesRecorded.load(), dataBytes) << "the counted bytes are exactly the bytes written";

    // Every channel is metered, the last one too.
    EXPECT_GT (mc.channelLevels.getLast()->load(), 0.0f);

    // Stop gives the controls back.
    EXPECT_TRUE (mc.recordButton.isEnabled());
    EXPECT_FALSE (mc.stopButton.isEnabled());
    EXPECT_TRUE (mc.deviceAsioCombo.isEnabled());
    EXPECT_TRUE (mc.channelBoxes[0]->isEnabled());
    mc.checkALL->setToggleState (false, juce::sendNotificationSync);
}

} // namespace testing_support
