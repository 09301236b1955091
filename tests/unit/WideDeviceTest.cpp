// Devices of more than 256 channels through the real ALSA path: a virtual card of 512 and
// virtual cards joined by ALSA's "multi", beside plug-in devices whose channel range is open.
#include "SanitizerBuild.h"
#include "TakeChecks.h"

#include <algorithm>
#include <set>
#include <sstream>

using namespace testing_support;

// Code built with a sanitizer runs several times slower by design: the audio thread of such
// a build cannot keep up with hundreds of channels in real time, so frames are lost at the
// device. There the take is checked for what the sanitizer is for (every sample that was
// converted and written is its own channel's, none doubled or foreign, the files whole);
// frame-exactness in real time is the main build's.

namespace
{

/** The asoundrc entry of a capture device `id`, listed as `name`, joining the cards `parts`
    (each behind mmap_emul, which gives multi the memory-mapped access it asks of its slaves)
    in order: channel c of the joined device is channel c mod 256 of card c / 256. */
std::string joinedDevice (const std::string& id, const std::string& name, const std::vector<vcard::Card>& parts)
{
    std::ostringstream out;
    out << "\npcm." << id << " {\n    type multi\n";

    for (size_t i = 0; i < parts.size(); ++i)
        out << "    slaves.s" << i << ".pcm { type mmap_emul slave.pcm \"" << parts[i].id << "\" }\n"
            << "    slaves.s" << i << ".channels " << parts[i].channels << "\n";

    int channel = 0;

    for (size_t i = 0; i < parts.size(); ++i)
        for (int c = 0; c < parts[i].channels; ++c, ++channel)
            out << "    bindings." << channel << " { slave s" << i << " channel " << c << " }\n";

    out << "    hint {\n        show on\n        description \"" << name << "|IOIDInput\"\n    }\n}\n";
    return out.str();
}

/** A listed capture device of another ALSA type, e.g. "plug" with `body` 'slave.pcm "x"'. */
std::string pluginDevice (const std::string& id, const std::string& name, const std::string& type,
                          const std::string& body)
{
    return "\npcm." + id + " {\n    type " + type + "\n    " + body + "\n    hint {\n        show on\n"
           "        description \"" + name + "|IOIDInput\"\n    }\n}\n";
}

class WideDevice : public TakeTest
{
protected:
    void SetUp() override
    {
        // JUCE converts a block in tiles of about 64 KiB: 32 frames of 512 float channels
        // (the block in whole tiles), 56 of 384 packed 24-bit ones (a part tile at the end).
        auto wide = card ("vc_wide", "Wide 512", 512);
        wide.rates = { 48000 };
        wide.formats = { "FLOAT_LE" };
        auto packed = card ("vc_packed", "Packed 384", 384);
        packed.rates = { 48000 };
        packed.formats = { "S24_3LE" };
        std::vector<vcard::Card> cards { card ("vc_twelve", "Twelve Channel Card", 12), wide, packed };

        for (int i = 0; i < 4; ++i)
        {
            auto part = card ("vc_part" + std::to_string (i), "Part " + std::to_string (i), 256);
            part.rates = { 48000 };
            cards.push_back (part);
        }

        auto last = card ("vc_part_half", "Half Part", 128);
        last.rates = { 48000 };
        cards.push_back (last);

        openWindow (cards, joinedDevice ("vc_512", "Joined 512", { cards[3], cards[4] })
                           + joinedDevice ("vc_384", "Joined 384", { cards[5], last })
                           + joinedDevice ("vc_1024", "Joined 1024", { cards[3], cards[4], cards[5], cards[6] })
                           + pluginDevice ("vc_plug", "Plug Card", "plug", "slave.pcm \"vc_twelve\"")
                           + pluginDevice ("vc_route", "Route Card", "route",
                                           "slave { pcm { type mmap_emul slave.pcm \"vc_twelve\" } channels 12 }\n"
                                           "    ttable.0.0 1")
                           + pluginDevice ("vc_null", "Null Card", "null", ""));
    }

    /** What the ALSA device type tells of the listed input `name`, without opening it. */
    int listedInputs (const juce::String& name)
    {
        for (auto* type : mc->deviceManager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != "ALSA" || ! type->getDeviceNames (true).contains (name))
                continue;

            std::unique_ptr<juce::AudioIODevice> device (type->createDevice ({}, name));
            return device != nullptr ? device->getInputChannelNames().size() : -1;
        }

        return -1;
    }
};
} // namespace

//==============================================================================
// A device with a bounded range lists all its channels, above 256 too; one whose range is
// open (a plug-in that converts or makes up channels: 1 to 10000 and more) lists 256.
TEST_F (WideDevice, ABoundedRangeListsEveryChannelAndAnOpenOneLists256)
{
    const std::pair<const char*, int> cases[] = {
        { "Twelve Channel Card", 12 }, { "Wide 512", 512 }, { "Packed 384", 384 },
        { "Joined 384", 384 }, { "Joined 512", 512 }, { "Joined 1024", 1024 },
        { "Plug Card", 256 }, { "Route Card", 256 }, { "Null Card", 256 },
    };

    for (const auto& [name, inputs] : cases)
        EXPECT_EQ (listedInputs (name), inputs) << name;
}

TEST_F (WideDevice, HundredsOfChannelsOpenMeterAndRecordEverySampleExactly)
{
    for (const auto& [name, inputs] : { std::pair<juce::String, int> { "Wide 512", 512 }, { "Packed 384", 384 } })
    {
        SCOPED_TRACE (name);
        folder.deleteRecursively();
        ASSERT_TRUE (pickDevice (*mc, name));
        ASSERT_NE (mc->deviceManager.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (mc->deviceManager.getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), inputs);
        ASSERT_EQ (mc->numInputChannels, inputs);
        ASSERT_EQ (mc->channelBoxes.size(), inputs);
        ASSERT_NO_FATAL_FAILURE (chooseRateAndBits (*mc, 48000, 24));
        tickChannels (*mc, {});

        ASSERT_TRUE (waitForAudio (*mc));
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        pumpFor (1500);
        ASSERT_NO_FATAL_FAILURE (stopAndWaitForFiles());

        // One file per input, each holding its own channel (the checker takes file N as card
        // channel N - 1).
        const auto files = takeFiles();
        ASSERT_EQ ((int) files.size(), inputs);
        std::set<std::string> names;

        for (const auto& path : files)
            names.insert (juce::File (path).getFileName().toStdString());

        for (int c = 0; c < inputs; ++c)
            EXPECT_EQ (names.count (core::channelFileName ("Track", c).toStdString()), 1u) << c;

       #ifndef VR_SANITIZER_BUILD
        vcard::SetReport report;
        ASSERT_NO_FATAL_FAILURE (expectTakeRecorded (*mc, files, { name, 24, 48000, {} }, report));
       #else
        const auto report = vcard::checkFiles (files, {});
        ASSERT_EQ ((int) report.files.size(), inputs);

        for (const auto& file : report.files)
        {
            EXPECT_TRUE (file.wav.headerLengthMatches);
            EXPECT_EQ (file.wav.bits, 24);
            ASSERT_EQ (file.tracks.size(), 1u);
            const auto& track = file.tracks[0];
            EXPECT_TRUE (track.decoded && track.fine);
            EXPECT_EQ (track.channel, track.expectedChannel);
            EXPECT_TRUE (track.repeated.empty() && track.undecodable.empty() && track.foreignSamples == 0)
                << vcard::toJson (report);
        }

        EXPECT_GT (mc->channelLevels.getLast()->load(), 0.0f);
        mc->checkALL->setToggleState (false, juce::sendNotificationSync);

        // What was lost was said: the take's dropouts box.
        const auto lostFrames = std::any_of (report.files.begin(), report.files.end(),
                                             [] (const auto& file) { return ! file.tracks[0].missing.empty(); });

        if (lostFrames)
            EXPECT_TRUE (openAlerts().joinIntoString ("\n").startsWith ("Dropouts|")) << openAlerts().joinIntoString ("\n");

        closeAlerts();
       #endif
    }
}
