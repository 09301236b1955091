// The device list, opening a device, the channel strips and the channel selection,
// on virtual capture cards through the real ALSA path.
#include "AppFixture.h"
#include "core/SettingsFormat.h"

using namespace testing_support;

namespace
{
// Gives each test its own set of virtual cards and a fresh MainComponent built on them. The tests
// drive the component's own controls and read its members, while the cards' call log shows what
// reached the driver side.
class DeviceSetup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This card can be opened but never delivers audio, which is a different failure from the
        // unplugged card's refused open.
        auto broken = card ("vc_broken", "Broken Card", 4);
        broken.failAfterMs = 0;

        // Gone while its unplug file exists: ALSA refuses to open it at all.
        auto unplugged = card ("vc_unplugged", "Unplugged Card", 4);
        unplugged.unplugFile = home().getChildFile ("unplugged").getFullPathName().toStdString();
        ASSERT_TRUE (home().getChildFile ("unplugged").replaceWithText ("gone"));

        // The vector holds copies, so both failing cards must be fully set up before this point;
        // later changes to the local variables would not reach the installed cards.
        std::vector<vcard::Card> cards { card ("vc_two", "Two Channel Card", 2),
                                         card ("vc_twelve", "Twelve Channel Card", 12),
                                         card ("vc_many", "Thirty-Two Channel Card", 32),
                                         broken, unplugged };

        // All cards write to one log, which is why cardCalls() has to sort the lines by card name.
        for (auto& c : cards)
            c.callLog = callLog().getFullPathName().toStdString();

        // The cards must be installed before the component is built: the first test reads the
        // device list straight after construction, with no rescan in between.
        installCards (cards);
        mc = std::make_unique<MainComponent>();
    }

    void TearDown() override
    {
        closeAlerts();
        mc = nullptr;
    }

    // Null while nothing is open. The device is looked up anew on every call because a rate change
    // or another pick can replace it, so a pointer kept across such a step may dangle.
    juce::AudioIODevice* device() { return mc->deviceManager.getCurrentAudioDevice(); }

    static juce::File callLog() { return home().getChildFile ("card-calls.log"); }

    /** The events the cards recorded, in order ("open", "start", "wait RUNNING", ...), of the
        card `pcm` only unless it is empty; then each as "pcm event". */
    static juce::StringArray cardCalls (const juce::String& pcm = "vc_twelve")
    {
        // A log line has a leading field, then the card, then the event. With a card given,
        // repeats are kept, so that events can be counted. With an empty name each "card event"
        // pair appears once, which is enough to ask whether it ever happened but useless for
        // counting.
        juce::StringArray events;

        for (const auto& line : juce::StringArray::fromLines (callLog().loadFileAsString()))
        {
            // Drops the leading field. A line without a space becomes empty here and is removed at
            // the end.
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);

            if (pcm.isEmpty())
                events.addIfNotAlreadyThere (rest);
            else if (rest.startsWith (pcm + " "))
                events.add (rest.fromFirstOccurrenceOf (" ", false, false));
        }

        events.removeEmptyStrings();
        return events;
    }

    static int countOf (const juce::StringArray& events, const juce::String& event)
    {
        return (int) std::count (events.begin(), events.end(), event);
    }

    /** The boxes open once every message posted so far, and those they post, has run. */
    juce::StringArray alertsAfterPostedMessages()
    {
        // Messages run in the order they were posted, so once the marker has run, those ahead of
        // it have too. What they posted in turn is ahead of the second marker, and the third round
        // covers one more such step.
        for (int i = 0; i < 3; ++i)
        {
            // Shared with the callback, so the flag still exists if the wait gives up and the
            // marker runs after this round has ended.
            auto done = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([done] { *done = true; });
            EXPECT_TRUE (pumpUntil ([done] { return *done; }));
        }

        return openAlerts();
    }

    void expectNothingOpenShown()
    {
        EXPECT_EQ (device(), nullptr);
        // ID 0 is JUCE's "nothing selected". The text is checked as well, because a combo box can
        // show text that belongs to no item and still report 0.
        EXPECT_EQ (mc->deviceAsioCombo.getSelectedId(), 0);
        EXPECT_TRUE (mc->deviceAsioCombo.getText().isEmpty()) << mc->deviceAsioCombo.getText();
        EXPECT_EQ (mc->SRcombo.getNumItems(), 0);
        EXPECT_EQ (mc->numInputChannels, 0);
        EXPECT_TRUE (mc->channelBoxes.isEmpty());
        EXPECT_EQ (mc->channelContainer.getNumChildComponents(), 0);
        EXPECT_FALSE (mc->recordButton.isEnabled());
    }

    // Some tests destroy and rebuild it to play a second start of the program with settings on
    // disk.
    std::unique_ptr<MainComponent> mc;
};

// The item IDs of the rate list are the rates in Hz themselves, so this returns the offered rates
// in list order.
juce::Array<int> rateIds (const juce::ComboBox& combo)
{
    juce::Array<int> ids;

    for (int i = 0; i < combo.getNumItems(); ++i)
        ids.add (combo.getItemId (i));

    return ids;
}
} // namespace

//==============================================================================
TEST_F (DeviceSetup, FirstStartListsEveryCardAndOpensNothing)
{
    juce::StringArray texts;

    for (int i = 0; i < mc->deviceAsioCombo.getNumItems(); ++i)
    {
        // Counting starts at 1 because JUCE reserves 0 for no selection. The settings store this
        // same ID as the device.
        EXPECT_EQ (mc->deviceAsioCombo.getItemId (i), i + 1) << "IDs count from 1 in list order";
        texts.add (mc->deviceAsioCombo.getItemText (i));
    }

    for (auto name : { "Two Channel Card", "Twelve Channel Card", "Thirty-Two Channel Card", "Broken Card" })
        EXPECT_TRUE (texts.contains (juce::String ("ALSA - ") + name)) << texts.joinIntoString (", ").toStdString();

    EXPECT_EQ (mc->deviceAsioCombo.getSelectedId(), 0);
    EXPECT_EQ (device(), nullptr);
    EXPECT_EQ (mc->numInputChannels, 0);
    EXPECT_TRUE (mc->channelBoxes.isEmpty());
    EXPECT_FALSE (mc->SRcombo.isEnabled());
    EXPECT_FALSE (mc->bitsCombo.isEnabled());
    EXPECT_FALSE (mc->recordButton.isEnabled());
}

TEST_F (DeviceSetup, PickingACardOpensItAndBuildsOneStripPerInput)
{
    ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));
    // Checked apart from the pick: pickDevice also returns true for a card that then fails to
    // open, so its result alone does not prove that a device is there.
    ASSERT_NE (device(), nullptr);

    EXPECT_EQ (mc->numInputChannels, 12);
    EXPECT_EQ (device()->getActiveInputChannels().countNumberOfSetBits(), 12);
    EXPECT_EQ (rateIds (mc->SRcombo), juce::Array<int> ({ 44100, 48000, 88200, 96000, 176400, 192000 }));
    EXPECT_EQ (mc->SRcombo.getSelectedId(), (int) device()->getCurrentSampleRate());
    EXPECT_EQ (mc->SRcombo.getText(), juce::String (device()->getCurrentSampleRate()));
    EXPECT_TRUE (mc->SRcombo.isEnabled());
    EXPECT_TRUE (mc->bitsCombo.isEnabled());
    // A device alone does not enable recording; at least one channel has to be ticked, and new
    // strips start unticked.
    EXPECT_FALSE (mc->recordButton.isEnabled());

    ASSERT_EQ (mc->channelBoxes.size(), 12);
    ASSERT_EQ (mc->channelMeters.size(), 12);
    EXPECT_EQ (mc->channelLevels.size(), 12);
    EXPECT_EQ (mc->levelFollowers.size(), 12);

    // Strips are 40 pixels wide. Strip 3 has its box at x = 120 and its meter at 125, and the
    // 30-pixel meter leaves 5 pixels free on either side.
    for (int i = 0; i < 12; ++i)
    {
        auto* box = mc->channelBoxes[i];
        EXPECT_EQ (box->getName(), "cb" + juce::String (i));
        EXPECT_EQ (box->labelText, juce::String (i + 1));
        EXPECT_TRUE (box->getButtonText().isEmpty());
        EXPECT_FALSE (box->getToggleState());
        EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (40 * i, 3, 40, 30));
        EXPECT_EQ (box->getParentComponent(), &mc->channelContainer);
        EXPECT_EQ (mc->channelMeters[i]->getBounds(), juce::Rectangle<int> (5 + 40 * i, 45, 30, 130));
    }

    // Attack and release are worked out from the sample rate, so the expected values are built
    // from the rate the device really runs at.
    const auto expected = core::makeLevelFollower (device()->getCurrentSampleRate());
    EXPECT_EQ (mc->levelFollowers[0]->attack, expected.attack);
    EXPECT_EQ (mc->levelFollowers[0]->release, expected.release);

    // 12 strips fit: the container is as wide as the viewport.
    EXPECT_EQ (mc->channelContainer.getWidth(), mc->channelViewport.getWidth());
    EXPECT_EQ (mc->checkALL->getParentComponent(), &mc->mainPanel);
    EXPECT_TRUE (mc->selectAllLabel.isVisible());
}

// A prepared capture stream delivers nothing until it is started: a wait on it before the
// start would sit out its whole timeout, with the window frozen behind the open.
TEST_F (DeviceSetup, APickStartsTheCaptureOnceAndNeverWaitsOnAStreamNotStarted)
{
    ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));
    ASSERT_NE (device(), nullptr);
    ASSERT_TRUE (waitForAudio (*mc));

    const auto calls = cardCalls();
    const auto trace = calls.joinIntoString (", ").toStdString();

    // A wait is logged with the stream's state at that moment; PREPARED means it was not running
    // yet.
    EXPECT_FALSE (calls.contains ("wait PREPARED")) << trace;

    // Every wait and read of an open follows that open's start.
    bool started = false;
    int starts = 0, waits = 0;

    // Replays the log as a small state machine: open, close and prepare clear the flag, start sets
    // it. "open, prepare, start, wait RUNNING" passes, whereas a wait directly after prepare
    // fails.
    for (const auto& event : calls)
    {
        if (event == "open" || event == "close" || event == "prepare")
            started = false;
        else if (event == "start")
            started = (++starts, true);
        else if (event.startsWith ("wait") || event == "first period")
        {
            ++waits;
            EXPECT_TRUE (started) << "\"" << event << "\" before the start: " << trace;
        }
    }

    // Without this, a log that held no waits would pass the loop above without having tested
    // anything.
    EXPECT_GT (waits, 0) << trace;
    // One open with every input serves the pick: the device is started once.
    EXPECT_EQ (starts, 1) << trace;
}

// The start opens only what the settings name: nothing at the first start, then the
// twelve-channel card, started once.
TEST_F (DeviceSetup, AStartStartsNoDeviceButTheOneTheSettingsName)
{
    // Taken before any pick, so it holds only what building the component caused. One entry per
    // card and event is enough, since just the absence of a start matters.
    const auto everyCard = cardCalls ({});

    for (const auto& c : { "vc_two", "vc_twelve", "vc_many", "vc_broken" })
        EXPECT_FALSE (everyCard.contains (juce::String (c) + " start")) << everyCard.joinIntoString (", ").toStdString();

    // The settings name a device by its list ID, not by its text, so the ID is looked up first. It
    // stays 0 if the card is not listed, which the assertion below catches.
    int twelveId = 0;

    for (int i = 0; i < mc->deviceAsioCombo.getNumItems(); ++i)
        if (mc->deviceAsioCombo.getItemText (i) == "ALSA - Twelve Channel Card")
            twelveId = mc->deviceAsioCombo.getItemId (i);

    ASSERT_GT (twelveId, 0);
    // The old component goes before the log is deleted, so nothing it does while closing can be
    // counted as part of the second start.
    mc = nullptr;
    ASSERT_TRUE (callLog().deleteFile());
    ASSERT_TRUE (core::writeSettingsFile (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                              .getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml"),
                                          { { core::settingKeys::device, juce::String (twelveId) },
                                            { core::settingKeys::sampleRate, "48000" } }));
    // From here the log describes the second start alone; no test code picks a device, so the open
    // comes from the settings file.
    mc = std::make_unique<MainComponent>();
    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (device()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (mc->channelBoxes.size(), 12);
    ASSERT_TRUE (waitForAudio (*mc));

    const auto calls = cardCalls();
    EXPECT_EQ (countOf (calls, "start"), 1) << calls.joinIntoString (", ").toStdString();
    EXPECT_FALSE (calls.contains ("wait PREPARED")) << calls.joinIntoString (", ").toStdString();

    for (const auto& c : { "vc_two", "vc_many", "vc_broken" })
        EXPECT_EQ (countOf (cardCalls (c), "start"), 0) << c;
}

TEST_F (DeviceSetup, ThirtyTwoChannelsScrollSideways)
{
    ASSERT_TRUE (pickDevice (*mc, "Thirty-Two Channel Card"));
    ASSERT_EQ (mc->numInputChannels, 32);
    // 32 strips of 40 pixels make 1280, more than the viewport shows, so only the horizontal bar
    // is needed.
    EXPECT_EQ (mc->channelContainer.getWidth(), 1280);
    EXPECT_TRUE (mc->channelViewport.getHorizontalScrollBar().isVisible());
    EXPECT_FALSE (mc->channelViewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (mc->channelViewport.getScrollBarThickness(), 10);

    mc->channelViewport.setViewPosition (500, 0);
    // The viewport limits a position to what can be scrolled, so reaching 500 also shows that at
    // least that much of the container lies outside the view.
    EXPECT_EQ (mc->channelViewport.getViewPositionX(), 500);
}

TEST_F (DeviceSetup, RateChangeReopensTheDeviceAndKeepsTheRateList)
{
    ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));
    const auto rates = rateIds (mc->SRcombo);
    // Picks a rate the device is not running at, because choosing the current one would reopen
    // nothing.
    const auto newRate = device()->getCurrentSampleRate() == 96000 ? 48000 : 96000;

    // The rate it already runs at: nothing happens, the strips stay the same objects.
    auto* firstBox = mc->channelBoxes[0];
    mc->SRcombo.setSelectedId ((int) device()->getCurrentSampleRate(), juce::sendNotificationSync);
    // Same address, same object: the strips were not rebuilt. The pointer must not be used after
    // the real rate change below, which replaces them.
    EXPECT_EQ (mc->channelBoxes[0], firstBox);

    // Ticked as a marker: if the box at index 3 is unticked afterwards, it is a new one.
    mc->channelBoxes[3]->setToggleState (true, juce::sendNotificationSync);
    mc->SRcombo.setSelectedId (newRate, juce::sendNotificationSync);
    pumpFor (100);

    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (device()->getCurrentSampleRate(), newRate);
    // Blocks of about 40 ms at either rate: the driver's ring of four holds some 170 ms.
    EXPECT_EQ (device()->getCurrentBufferSizeSamples(), newRate == 96000 ? 4096 : 2048);
    // Three of the ring's four blocks count as latency: 3 * 2048 samples at 48000 Hz or 3 * 4096
    // at 96000 Hz, 128 ms either way.
    EXPECT_EQ (device()->getInputLatencyInSamples(), 3 * device()->getCurrentBufferSizeSamples());
    EXPECT_EQ (rateIds (mc->SRcombo), rates);
    EXPECT_EQ (mc->SRcombo.getSelectedId(), newRate);
    ASSERT_EQ (mc->channelBoxes.size(), 12);
    EXPECT_FALSE (mc->channelBoxes[3]->getToggleState()) << "the strips are rebuilt";
    EXPECT_FALSE (mc->recordButton.isEnabled());
    // Waited for rather than compared at once, since the component's own copy of the rate may
    // follow the reopened device a little later.
    EXPECT_TRUE (pumpUntil ([&] { return mc->currentSampleRate == newRate; }));
}

TEST_F (DeviceSetup, SelectAllAndSingleBoxesDriveRecord)
{
    ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));

    mc->channelBoxes[1]->setToggleState (true, juce::sendNotificationSync);
    mc->channelBoxes[4]->setToggleState (true, juce::sendNotificationSync);
    // Channel indices count from 0, so these are the strips labelled 2 and 5.
    EXPECT_EQ (mc->selectedChannels, juce::Array<int> ({ 1, 4 }));
    EXPECT_EQ (mc->numSelectedChannels, 2);
    EXPECT_TRUE (mc->recordButton.isEnabled());

    mc->checkALL->setToggleState (true, juce::sendNotificationSync);
    // Twelve, not fourteen: the two channels ticked earlier are not entered a second time.
    EXPECT_EQ (mc->numSelectedChannels, 12);
    for (auto* box : mc->channelBoxes)
        EXPECT_TRUE (box->getToggleState());
    EXPECT_TRUE (mc->recordButton.isEnabled());

    mc->checkALL->setToggleState (false, juce::sendNotificationSync);
    // Clearing Select all unticks every box, including those ticked one by one before it; the
    // earlier selection does not come back.
    EXPECT_EQ (mc->numSelectedChannels, 0);
    EXPECT_TRUE (mc->selectedChannels.isEmpty());
    for (auto* box : mc->channelBoxes)
        EXPECT_FALSE (box->getToggleState());
    EXPECT_FALSE (mc->recordButton.isEnabled());
}

TEST_F (DeviceSetup, ADeviceChangeGivesNewUntickedBoxes)
{
    ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));
    mc->checkALL->setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (mc->recordButton.isEnabled());

    ASSERT_TRUE (pickDevice (*mc, "Two Channel Card"));
    pumpFor (200);   // the cleared rate list reports its change later

    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (mc->numInputChannels, 2);
    ASSERT_EQ (mc->channelBoxes.size(), 2);
    for (auto* box : mc->channelBoxes)
        EXPECT_FALSE (box->getToggleState());
    // The tick therefore does not mirror the boxes after a device change, and Record follows the
    // boxes, not this tick.
    EXPECT_TRUE (mc->checkALL->getToggleState()) << "Select all keeps its tick";
    EXPECT_FALSE (mc->recordButton.isEnabled());
    // Still six rates, so the list was refilled and not appended to.
    EXPECT_EQ (mc->SRcombo.getNumItems(), 6);
}

TEST_F (DeviceSetup, ACardThatCannotBeOpenedSaysWhyLeavesNothingOpenAndAnotherCardStillWorks)
{
    struct Case { const char* card; const char* reason; };
    const Case cases[] = {
        { "Unplugged Card", "No such device" },         // ALSA refuses the open itself
        { "Broken Card",    "device didn't start" },    // opens, but never delivers
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.card);
        // Each round starts from a working device, so the checks below also show that a failed
        // pick does not leave the previous card open or its strips on screen.
        ASSERT_TRUE (pickDevice (*mc, "Twelve Channel Card"));
        ASSERT_TRUE (pickDevice (*mc, c.card));

        // One box, although the cleared rate list's change sets the device up once more.
        EXPECT_EQ (alertsAfterPostedMessages(),
                   juce::StringArray ("Device not opened|\"ALSA - " + juce::String (c.card) + "\" could not be opened:\n"
                                      + c.reason + "\n\nPick it again once it is free, or pick another device."));
        expectNothingOpenShown();
        // The next round compares the whole list of open boxes, so this one must be gone by then.
        closeAlerts();
    }

    ASSERT_TRUE (pickDevice (*mc, "Two Channel Card"));
    ASSERT_NE (device(), nullptr);
    EXPECT_EQ (mc->numInputChannels, 2);
    // An open device is not enough here: audio has to arrive, which shows that the two failures
    // did not block later captures.
    EXPECT_TRUE (waitForAudio (*mc));
    EXPECT_TRUE (alertsAfterPostedMessages().isEmpty());
}

TEST_F (DeviceSetup, ACardNamedByTheSettingsThatCannotBeOpenedSaysSoOnceTheWindowIsUp)
{
    int unpluggedId = 0;

    for (int i = 0; i < mc->deviceAsioCombo.getNumItems(); ++i)
        if (mc->deviceAsioCombo.getItemText (i) == "ALSA - Unplugged Card")
            unpluggedId = mc->deviceAsioCombo.getItemId (i);

    ASSERT_GT (unpluggedId, 0);
    mc = nullptr;
    ASSERT_TRUE (core::writeSettingsFile (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                              .getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml"),
                                          { { core::settingKeys::device, juce::String (unpluggedId) },
                                            { core::settingKeys::sampleRate, "48000" } }));
    mc = std::make_unique<MainComponent>();

    // Must come before any messages are pumped. The constructor only posts the box, and the next
    // check runs the queue and then finds exactly one.
    EXPECT_TRUE (openAlerts().isEmpty()) << "a box before the window is up";
    EXPECT_EQ (alertsAfterPostedMessages(),
               juce::StringArray ("Device not opened|\"ALSA - Unplugged Card\" could not be opened:\nNo such device"
                                  "\n\nPick it again once it is free, or pick another device."));
    expectNothingOpenShown();
}
