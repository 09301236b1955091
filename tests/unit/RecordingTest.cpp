// Recording through the real ALSA path from virtual cards, checked sample by sample.
#include "TakeChecks.h"

using namespace testing_support;

namespace
{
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
        ASSERT_NO_FATAL_FAILURE (chooseRateAndBits (*mc, rate, bits));
    }

    void tick (const juce::Array<int>& channels) { tickChannels (*mc, channels); }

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

        vcard::SetReport report;
        ASSERT_NO_FATAL_FAILURE (expectTakeRecorded (*mc, takeFiles(), take, report));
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

TEST_F (Recording, ABusyLockChangesNothingAndTheBlockIsLeftAsItCame)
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

    // The block is the input player's copy of the inputs, which never reaches an output
    // (InputPlayer.TheDevicesOutputsAreSilentWhateverTheSourceDoes): the callback leaves it be.
    auto untouched = [&] { for (int c = 0; c < 2; ++c) { const auto r = buffer.findMinMax (c, 0, 512);
                                                          if (r.getStart() != 0.5f || r.getEnd() != 0.5f) return false; }
                           return true; };

    fill();
    mc->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_TRUE (untouched());
    EXPECT_EQ (mc->channelLevels[0]->load(), 0.0f);

    release = true;
    holder.join();

    // And with the lock free the same block is metered, and still left as it came.
    fill();
    mc->getNextAudioBlock (juce::AudioSourceChannelInfo (buffer));
    EXPECT_TRUE (untouched());
    EXPECT_GT (mc->channelLevels[0]->load(), 0.4f);
}
