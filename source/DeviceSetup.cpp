/*
 * Fills the device list, opens the device picked there and builds a checkbox, meter and level for
 * each of its inputs. SetAsioDevice runs the whole sequence under deviceLock. Opening takes two
 * passes: openChosenDevice has the device made so that its inputs and rates can be read, then
 * openWithAllInputs opens it at a rate and block size chosen from them. numInputChannels, set in
 * the second pass, decides how many strips are built and how many boxes CheckBoxState reads to
 * derive the selected channels and enable recording.
 */
#include "MainComponent.h"
#include "Alerts.h"
#include "AlsaRefusal.h"
#include "core/CaptureClock.h"

//==============================================================================
void MainComponent::getDevices()
{
    // Numbered across all device types, from 1: a ComboBox keeps ID 0 for "nothing selected",
    // which reportDeviceNotOpened relies on.
    int itemId = 1;

    for (auto* type : deviceManager.getAvailableDeviceTypes())
    {
        // JUCE requires a scan before a type can be asked for its device names.
        type->scanForDevices();
        const auto typeName = type->getTypeName();

        for (const auto& name : type->getDeviceNames (true))
            deviceAsioCombo.addItem (typeName + " - " + name, itemId++);
    }
}

void MainComponent::SetAsioDevice (bool fromSettings, bool rateOnly)
{
    const juce::ScopedLock sl (deviceLock);

    shutdownAudio();

    // Clearing also drops the selected rate. It must survive when it comes from the settings or
    // was just picked, because openChosenDevice reads it as the rate to ask for.
    if (! fromSettings && ! rateOnly)
        SRcombo.clear (juce::sendNotificationAsync);

    // Only after audio is shut down, since this frees the levels and followers.
    removeChannelStrips();

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    juce::String error;
    const auto deviceName = openChosenDevice (setup, error);
    auto* device = deviceManager.getCurrentAudioDevice() != nullptr ? openWithAllInputs (setup, error)
                                                                    : nullptr;

    if (device == nullptr)
    {
        shutdownAudio();
        numInputChannels = 0;

        // An empty name means that nothing was picked, which is no failure to report.
        if (deviceName.isNotEmpty())
            reportDeviceNotOpened (deviceName, error);
    }
    else
    {
        const auto fs = device->getCurrentSampleRate();

        // After a mere rate change the list still holds this device's rates; adding them again
        // would repeat their IDs.
        if (! rateOnly)
            listSampleRates (*device, fs);

        SRcombo.setEnabled (true);
        buildChannelStrips (fs);
        showSelectAll();
    }

    CheckBoxState();
}

void MainComponent::reportDeviceNotOpened (const juce::String& deviceName, const juce::String& error)
{
    // Read before the selection is cleared below, which would leave no text for the message.
    const auto listedName = deviceAsioCombo.getItemText (deviceAsioCombo.getSelectedItemIndex());
    const auto alsaReason = deviceManager.getCurrentAudioDeviceType() == "ALSA" ? alsaCaptureRefusal (deviceName)
                                                                                : juce::String();
    const auto reason = (alsaReason.isNotEmpty() ? alsaReason : error).trim();

    // The lists show what is open: nothing, so no device and no rate of one.
    deviceAsioCombo.setSelectedId (0, juce::dontSendNotification);
    SRcombo.clear (juce::dontSendNotification);

    const auto message = "\"" + listedName + "\" could not be opened"
                         + (reason.isNotEmpty() ? ":\n" + reason : juce::String ("."))
                         + "\n\nPick it again once it is free, or pick another device.";

    // After the window is up, also at start-up; a box of its own never waits under the device lock.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this), message]
    {
        if (safe != nullptr)
            showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Device not opened", message);
    });
}

void MainComponent::removeChannelStrips()
{
    // These arrays share the channel number as their index, so they are emptied together.
    channelBoxes.clear();
    channelMeters.clear();
    channelLevels.clear();
    levelFollowers.clear();
    channelContainer.removeAllChildren();
}

juce::String MainComponent::openChosenDevice (juce::AudioDeviceManager::AudioDeviceSetup& setup, juce::String& error)
{
    const auto text = deviceAsioCombo.getItemText (deviceAsioCombo.getSelectedItemIndex());

    if (text.isEmpty())
        return {};

    // Undoes the "type - name" text made in getDevices: "ALSA - Mic - 2" gives the type "ALSA",
    // and skipping 4 + 3 characters leaves "Mic - 2". Dashes in a device name survive; one in a
    // type name would break the split.
    const auto typeName = juce::StringArray::fromTokens (text, "-", "")[0].trim();
    const auto deviceName = text.substring (typeName.length() + 3);

    // The last ID set, even one no item has: at start-up, the rate restored from the settings.
    const int requestedRate = SRcombo.getSelectedIdAsValue().getValue();

    // No channels yet: the manager makes the device, which tells its inputs and rates,
    // without opening it; the one open follows with all of them.
    deviceManager.setCurrentAudioDeviceType (typeName, true);
    deviceManager.getAudioDeviceSetup (setup);
    // With the defaults left on, the manager would fill in channels of its own over the empty
    // sets.
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.outputChannels.clear();
    setup.inputDeviceName = deviceName;
    // 0 leaves the choice to the manager. The value also stays in `setup` as the wish that
    // openWithAllInputs passes to openingRate.
    setup.sampleRate = requestedRate > 0 ? requestedRate : 0;
    setup.bufferSize = 0;
    error = deviceManager.setAudioDeviceSetup (setup, true);
    return deviceName;
}

juce::AudioIODevice* MainComponent::openWithAllInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                                       juce::String& error)
{
    // Must not be null here; SetAsioDevice checks that before calling.
    auto* device = deviceManager.getCurrentAudioDevice();

    bitsCombo.setEnabled (true);
    numInputChannels = device->getInputChannelNames().size();

    channelViewport.setScrollBarsShown (false, true, false, false);
    channelViewport.setScrollBarPosition (true, true);
    channelViewport.setScrollBarThickness (10);

    // Blocks of about 40 ms at the rate the device is opened at.
    const auto rates = device->getAvailableSampleRates();
    setup.sampleRate = core::openingRate ({ rates.begin(), rates.end() }, setup.sampleRate, device->getCurrentSampleRate());
    setup.bufferSize = core::captureBlockSize (setup.sampleRate);
    // A device that tells no inputs (one that is gone) is still asked to open, so that it
    // refuses and says why.
    setup.inputChannels.setRange (0, juce::jmax (1, numInputChannels), true);
    error = deviceManager.setAudioDeviceSetup (setup, true);
    deviceManager.addAudioCallback (&audioPlayer);
    audioPlayer.setSource (this);

    // Asked for afresh, as the manager drops a device that fails to open; SetAsioDevice takes null
    // as the refusal.
    return deviceManager.getCurrentAudioDevice();
}

void MainComponent::listSampleRates (juce::AudioIODevice& device, double fs)
{
    const auto rates = device.getAvailableSampleRates();

    for (int j = 0; j < rates.size(); ++j)
    {
        // The ID is the rate in whole Hz (48000.0 becomes 48000), so a selected ID can be used
        // directly as a rate.
        SRcombo.addItem (juce::String (rates[j]), (int) rates[j]);

        if (rates[j] == fs)
            SRcombo.setSelectedItemIndex (j, juce::dontSendNotification);
    }
}

void MainComponent::buildChannelStrips (double fs)
{
    for (int i = 0; i < numInputChannels; ++i)
    {
        // Strips are 40 pixels apart: channel 2 has x = 85, its box spanning 80 to 120 and its
        // meter 85 to 115.
        const auto x = 5 + 40 * i;

        auto* box = channelBoxes.add (std::make_unique<CheckBox>());
        box->setName ("cb" + juce::String (i));
        box->labelText = juce::String (i + 1);
        box->setColour (juce::TextButton::buttonColourId, juce::Colours::black);
        box->setBounds (x - 5, 3, 40, 30);
        box->onClick = [this] { CheckBoxState(); };

        auto* meter = channelMeters.add (std::make_unique<vuMeter2>());
        meter->setBounds (x, 45, 30, 130);

        channelLevels.add (std::make_unique<std::atomic<float>> (0.0f));
        // Made for this sample rate, so a change of rate needs new followers.
        levelFollowers.add (std::make_unique<LevelFollower> (core::makeLevelFollower (fs)));

        channelContainer.addAndMakeVisible (box);
        channelContainer.addAndMakeVisible (meter);
    }
}

void MainComponent::showSelectAll()
{
    // Runs after each successful opening; JUCE ignores a listener that is already registered.
    checkALL->addListener (this);
    mainPanel.addAndMakeVisible (selectAllLabel);
    mainPanel.addAndMakeVisible (checkALL.get());
    ChannelContainerResize();
}

void MainComponent::SRcomboChanged()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
    {
        SetAsioDevice (false, true);
        return;
    }

    const auto id = SRcombo.getSelectedId();

    // Reopening replaces every channel box, so it is skipped when the rate is already running or
    // nothing is selected (ID 0).
    if (device->getCurrentSampleRate() == (double) id || id == 0)
        return;

    SetAsioDevice (false, true);
}

// Rebuilds the selection from the boxes each time, in ascending channel order. With no device open
// numInputChannels is 0, so the list ends empty and recording stays disabled.
void MainComponent::CheckBoxState()
{
    recordButton.setEnabled (false);
    selectedChannels.clearQuick();
    selectedChannels.minimiseStorageOverheads();

    for (int k = 0; k < numInputChannels; ++k)
        if (auto* box = channelBoxes[k]; box != nullptr && box->getToggleState())
            selectedChannels.add (k);

    numSelectedChannels = selectedChannels.size();
    recordButton.setEnabled (numSelectedChannels > 0);
}

//==============================================================================
void MainComponent::prepareToPlay (int, double sampleRate)
{
    currentSampleRate = (int) sampleRate;
}

void MainComponent::releaseResources() {}
