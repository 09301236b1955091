// A device that does not open says so in one box, and the lists then show nothing open:
// picked from the list, named by the settings at start, or asked for a rate it refuses.
#include "BlockDriverFixture.h"
#include "core/SettingsFormat.h"

using namespace testing_support;

// Drives the main window through device opens that fail and checks what the user is left with.
// Each parameter carries an action, the device it fails on and the expected reason. The shared
// test body opens a window on one good and two failing cards, runs the action, drains the posted
// messages, then compares the open alerts and the emptied lists. It ends by opening the good card
// and recording from it, so a refusal that leaves stale state behind fails too. A last test covers
// a settings id that matches no device, where no box may appear.
class DeviceRefusal;

namespace
{
const juce::String busyReason ("Device or resource busy");
constexpr double refusedRate = 48000.0;

BlockDriver::Device busyCard()
{
    // The error is returned by every open, whatever the rate, so this card never opens.
    auto device = drivenCard ("Busy Card", 4);
    device.openError = busyReason;
    return device;
}

BlockDriver::Device pickyCard()
{
    // The refused rate is also among the offered ones: the rate list can show 48000, and only
    // opening at it fails. At 44100 the card opens normally.
    auto device = drivenCard ("Picky Card", 6);
    device.rates = { 44100.0, refusedRate };
    device.refusedRates = { refusedRate };
    return device;
}

// Must match the device list's item text exactly, as listId() and the expected box text compare
// against it.
juce::String listed (const juce::String& name)  { return juce::String (BlockDriver::typeName) + " - " + name; }

juce::String notOpenedBox (const juce::String& name, const juce::String& reason)
{
    // In the "title|message" form that openAlerts() returns, so the two compare directly.
    return "Device not opened|\"" + listed (name) + "\" could not be opened:\n" + reason
           + "\n\nPick it again once it is free, or pick another device.";
}

/** Runs every message posted so far, and those they post, `depth` deep. */
void runPostedMessages (int depth = 3)
{
    // Each round queues a marker behind what is already posted and waits for it. Messages posted
    // meanwhile land behind that marker and are left to the next round, hence one round per level
    // of posting.
    for (int i = 0; i < depth; ++i)
    {
        // Shared rather than a local: if the wait times out, the assertion returns while the
        // marker is still queued, and it may yet run.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        ASSERT_TRUE (pumpUntil ([done] { return *done; }));
    }
}

// One way to be refused. `act` takes the fixture by reference, which is why the fixture is
// declared ahead of this struct: the fixture in turn needs this type as its parameter.
struct Refusal
{
    const char* what;
    const char* openFirst;   // a device open before, or none
    std::function<void (DeviceRefusal&)> act;
    const char* device;
    juce::String reason;
};

// googletest finds this by overload and prints the case's name instead of the struct's raw bytes.
void PrintTo (const Refusal& refusal, std::ostream* out)  { *out << refusal.what; }
} // namespace

//==============================================================================
class DeviceRefusal : public DrivenTakeTest, public ::testing::WithParamInterface<Refusal>
{
protected:
    // The id of the device's item in the list, or 0, which a combo box uses for "nothing
    // selected", when it is not there.
    int listId (const juce::String& name)
    {
        for (int i = 0; i < mc->deviceAsioCombo.getNumItems(); ++i)
            if (mc->deviceAsioCombo.getItemText (i) == listed (name))
                return mc->deviceAsioCombo.getItemId (i);

        return 0;
    }

public:
    // Public, unlike listId(), because the cases' lambdas call it from outside the class.
    void pick (const juce::String& name)              { EXPECT_FALSE (pickDriven (name)) << name << " opened"; }

    // Stores the device by its list id, so the window has to be open and its list filled before
    // this runs.
    void startWithSettingsNaming (const juce::String& name)
    {
        ASSERT_TRUE (core::writeSettingsFile (mc->settings.settingsFile,
                                              { { core::settingKeys::device, juce::String (listId (name)) },
                                                { core::settingKeys::sampleRate, "44100" } }));
        mc->getGlobalSettings();   // as the window's start runs it
    }

    void chooseRate (double rate)
    {
        // The rate list's ids are the rates themselves. The synchronous notification makes the
        // change handler run before this returns.
        mc->SRcombo.setSelectedId ((int) rate, juce::sendNotificationSync);
    }
};

TEST_P (DeviceRefusal, OneBoxNamesTheDeviceAndTheReasonAndTheListsShowNothingOpen)
{
    const auto& refusal = GetParam();
    ASSERT_NO_FATAL_FAILURE (openDrivenWindow ({ drivenCard ("Good Card", 2), busyCard(), pickyCard() }));

    // An empty name means the refusal happens with no device open before it.
    if (juce::String (refusal.openFirst).isNotEmpty())
    {
        ASSERT_TRUE (pickDriven (refusal.openFirst));
        ASSERT_TRUE (audioFlows());
    }

    refusal.act (*this);
    ASSERT_NO_FATAL_FAILURE (runPostedMessages());   // the box, and the cleared rate list's change

    // Compares whole arrays, so a second box fails this as surely as a missing or differently
    // worded one.
    EXPECT_EQ (openAlerts(), juce::StringArray (notOpenedBox (refusal.device, refusal.reason)));
    EXPECT_EQ (mc->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (mc->deviceAsioCombo.getSelectedId(), 0);
    EXPECT_TRUE (mc->deviceAsioCombo.getText().isEmpty()) << mc->deviceAsioCombo.getText();
    EXPECT_EQ (mc->SRcombo.getNumItems(), 0);
    EXPECT_TRUE (mc->SRcombo.getText().isEmpty()) << mc->SRcombo.getText();
    EXPECT_EQ (mc->numInputChannels, 0);
    EXPECT_TRUE (mc->channelBoxes.isEmpty());
    EXPECT_EQ (mc->channelContainer.getNumChildComponents(), 0);
    EXPECT_FALSE (mc->recordButton.isEnabled());

    // A good device afterwards opens and records as ever.
    closeAlerts();
    ASSERT_TRUE (pickDriven ("Good Card"));
    ASSERT_NO_FATAL_FAILURE (runPostedMessages());
    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString ("\n");
    EXPECT_EQ (mc->deviceAsioCombo.getText(), listed ("Good Card"));
    EXPECT_EQ (mc->SRcombo.getSelectedId(), 44100);
    ASSERT_EQ (mc->channelBoxes.size(), 2);
    tickChannels (*mc, {});
    EXPECT_TRUE (mc->recordButton.isEnabled());
    EXPECT_GT (record (1.5), 0);
    vcard::SetReport report;
    expectTakeRecorded (*mc, takeFiles(), { "Good Card", 16, 44100, {} }, report);
}

// `what` also becomes part of the test's name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P (
    Refusals, DeviceRefusal,
    ::testing::Values (
        Refusal { "PickedWithNothingOpen", "", [] (DeviceRefusal& t) { t.pick ("Busy Card"); },
                  "Busy Card", busyReason },
        Refusal { "PickedWhileAnotherIsOpen", "Good Card",
                  [] (DeviceRefusal& t) { t.pick ("Busy Card"); }, "Busy Card", busyReason },
        Refusal { "NamedByTheSettingsAtStart", "",
                  [] (DeviceRefusal& t) { t.startWithSettingsNaming ("Busy Card"); },
                  "Busy Card", busyReason },
        Refusal { "ARateTheDeviceRefuses", "Picky Card",
                  [] (DeviceRefusal& t) { t.chooseRate (refusedRate); },
                  "Picky Card", BlockDriver::refusedRateText (refusedRate) }),
    [] (const ::testing::TestParamInfo<Refusal>& info) { return std::string (info.param.what); });

using DeviceListedNowhere = DeviceRefusal;

// Runs on the same fixture but as a plain test: no parameter is set here, so GetParam() must not
// be called.
TEST_F (DeviceListedNowhere, ASettingsIdBeyondTheListIsNoRefusal)
{
    ASSERT_NO_FATAL_FAILURE (openDrivenWindow ({ drivenCard ("Good Card", 2) }));
    ASSERT_TRUE (core::writeSettingsFile (mc->settings.settingsFile,
                                          { { core::settingKeys::device, juce::String (mc->deviceAsioCombo.getNumItems() + 1) } }));
    mc->getGlobalSettings();
    ASSERT_NO_FATAL_FAILURE (runPostedMessages());

    EXPECT_TRUE (openAlerts().isEmpty()) << openAlerts().joinIntoString ("\n");
    EXPECT_EQ (mc->deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (mc->channelBoxes.isEmpty());
}
