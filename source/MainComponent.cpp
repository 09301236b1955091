/*
 * Builds the recorder's main screen, lays it out, routes its button clicks, and loads and saves
 * the global settings. The constructor creates the controls with their defaults, sizes the screen,
 * lays the saved settings over those defaults and finishes with the overlay that covers everything
 * during a stop. Buttons registered with this component as listener arrive in buttonClicked, while
 * the combo boxes and the picture buttons carry their own lambdas. The recording folder lives both
 * in a text field and in targetFile, and setFolderText keeps the two in step.
 */
#include "MainComponent.h"
#include "Alerts.h"
#include "BinaryData.h"
#include "core/SettingsFormat.h"

#include <optional>

namespace
{
// No dot, space or path separator is in the set, so a typed prefix stays a single plain name.
const juce::String recordingNameCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

// A build without the maker's addresses (the CMake settings are empty) opens nothing
// rather than a page that is not the maker's.
juce::String donationPageAddress()
{
    if (juce::String (VR_DONATE_BUTTON_ID).isEmpty())
        return {};

    return juce::String (VR_DONATE_HOST) + "/cgi-bin/webscr"
           + "?cmd=_s-xclick"
           + "&hosted_button_id=" + VR_DONATE_BUTTON_ID
           + "&source=url";
}

void openInBrowser (const juce::String& address)
{
    // An empty address is how a caller says there is no page to open, so neither the logo nor the
    // donate button needs a test of its own.
    if (address.isNotEmpty())
        juce::URL (address).launchInDefaultBrowser();
}

void setPicture (juce::ImageButton& button, const char* data, int size, float hoverAlpha, float downAlpha)
{
    // One picture serves the normal, hover and pressed states, and only the yellow tint tells them
    // apart. The logo passes 0 for both alphas and so never changes. The closing 0.0f is the
    // hit-test threshold: transparent parts of the picture are clickable too.
    const auto picture = juce::ImageCache::getFromMemory (data, size);
    button.setImages (false, true, true,
                      picture, 1.0f, juce::Colours::black.withAlpha (0.0f),
                      picture, 1.0f, juce::Colours::yellow.withAlpha (hoverAlpha),
                      picture, 1.0f, juce::Colours::yellow.withAlpha (downAlpha),
                      0.0f);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}
} // namespace

//==============================================================================
MainComponent::MainComponent()
{
    // No device opens before the settings name one (the device manager makes its types on
    // first use): an open of the default device here would only be closed again, at the
    // cost of a start and a stop of that device before the window shows.
    writerThread.startThread();
    // Ticks are delivered by the message loop, so none reaches the controls while this constructor
    // is still building them.
    startTimer (timerTickMs);
    // Has to come before getGlobalSettings: it fills in the defaults (prefix, folder, 16 bit) that
    // the saved values then replace. The other way round, the defaults would overwrite what the
    // user saved.
    setObjects();
    getDevices();
    centreWithSize (800, 550);
    getGlobalSettings();

    // Made last, so it lies above the other children, and added without being shown. Sizing and
    // focus changes can happen before this point, which is why resized and
    // focusOfChildComponentChanged test the pointer for null.
    haltOverlay = std::make_unique<HaltOverlayClass>();
    haltOverlay->setBounds (0, 0, 800, 550);
    haltOverlay->focusAfterwards = &recordButton;   // what comes after a stop
    addChildComponent (haltOverlay.get());
}

MainComponent::~MainComponent()
{
    // Held through the whole body, and the order counts. The timer stops first, so no tick meets a
    // half-closed state; the take is finished before audio is shut down; the player is unhooked
    // from the device manager before its source is taken away, so no further block asks for that
    // source.
    const juce::ScopedLock sl (deviceLock);
    stopTimer();
    finishTakeNow();
    shutdownAudio();
    deviceManager.removeAudioCallback (&audioPlayer);
    audioPlayer.setSource (nullptr);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkgrey);
}

void MainComponent::setObjects()
{
    addAndMakeVisible (tooltipWindow);

    // In this order: it is the order of the main panel's children.
    setUpDeviceRow();

    // The false leaves ownership here: the panel is a member, and a viewport that owned it would
    // delete it a second time. The channel and folder viewports are set up the same way.
    mainViewport.setViewedComponent (&mainPanel, false);
    addAndMakeVisible (mainViewport);

    setUpTransport();
    setUpChannelList();
    setUpFolderRow();
}

void MainComponent::setUpDeviceRow()
{
    setPicture (logoButton, BinaryData::logo_quillon_png, BinaryData::logo_quillon_pngSize, 0.0f, 0.0f);
    logoButton.setTooltip ("Go to WebSite");
    logoButton.onClick = [] { openInBrowser (VR_WEBSITE_URL); };
    mainPanel.addAndMakeVisible (logoButton);

    deviceLabel.setFont (juce::Font (juce::FontOptions (16.0f, juce::Font::bold)));
    deviceLabel.setText ("Select device:", juce::dontSendNotification);
    mainPanel.addAndMakeVisible (deviceLabel);

    saveButton.setButtonText ("Save global settings");
    saveButton.addListener (this);
    mainPanel.addAndMakeVisible (saveButton);

    SRcombo.onChange = [this] { SRcomboChanged(); };
    SRcombo.setEnabled (false);
    mainPanel.addAndMakeVisible (SRcombo);

    bitsCombo.addItem ("16 bit", 16);
    // The item ids are the bit depths themselves, so the selected id can be saved and restored as
    // a number: choosing 24 bit stores 24.
    bitsCombo.addItem ("24 bit", 24);
    bitsCombo.setSelectedId (16, juce::dontSendNotification);
    bitsCombo.setEnabled (false);
    mainPanel.addAndMakeVisible (bitsCombo);

    channelListLabel.setText ("Channel list", juce::dontSendNotification);
    sampleRateLabel.setText ("SampleRate", juce::dontSendNotification);
    resolutionLabel.setText ("Resolution", juce::dontSendNotification);
    for (auto* label : { &channelListLabel, &sampleRateLabel, &resolutionLabel })
        mainPanel.addAndMakeVisible (label);

    mainPanel.addAndMakeVisible (deviceAsioCombo);
    // Runs for a choice made by the user. Restoring the saved device sets the box silently and
    // calls SetAsioDevice itself, with true as the first argument.
    deviceAsioCombo.onChange = [this] { SetAsioDevice (false, false); };
}

void MainComponent::setUpTransport()
{
    setPicture (donateButton, BinaryData::PaypalButton_png, BinaryData::PaypalButton_pngSize, 0.3f, 0.5f);
    donateButton.setTooltip ("Click to donate");
    donateButton.onClick = [this] { donateClick(); };
    mainPanel.addAndMakeVisible (donateButton);

    // The text is ARGB in hex: ff is full opacity, then come red, green and blue.
    infoPanel.backgroundColour = juce::Colour::fromString ("ff90906a");
    mainPanel.addAndMakeVisible (infoPanel);

    counter.backgroundColour = juce::Colour::fromString ("ff636262");
    mainPanel.addAndMakeVisible (counter);

    // The pairs hold pointers, so the copy taken in each turn still sets up the real button. Both
    // start disabled and have to be enabled by later code.
    for (auto [button, text] : { std::pair { &recordButton, "Record" }, std::pair { &stopButton, "Stop" } })
    {
        button->setButtonText (text);
        button->setName (text);
        button->setEnabled (false);
        button->addListener (this);
        mainPanel.addAndMakeVisible (button);
    }
}

void MainComponent::setUpChannelList()
{
    // The strips and the Select-all box are made for each device (DeviceSetup.cpp).
    selectAllLabel.setColour (juce::Label::textColourId, juce::Colours::yellow);
    selectAllLabel.setText ("Select all", juce::dontSendNotification);

    channelContainer.fillColour = juce::Colour::fromString ("ff182947");
    channelContainer.setOpaque (true);   // its fill covers it: the meters' repaints draw nothing behind it
    channelViewport.setViewedComponent (&channelContainer, false);
    mainPanel.addAndMakeVisible (channelViewport);
}

void MainComponent::setUpFolderRow()
{
    prefixTB.setFont (juce::Font (juce::FontOptions (14.0f, juce::Font::plain)));
    prefixTB.setText ("Track", true);
    prefixTB.setInputRestrictions (20, recordingNameCharacters);

    prefixLabel.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    prefixLabel.setTooltip ("Set recording sub-Folder");
    prefixLabel.setText ("Prefix", juce::dontSendNotification);

    prefixPanel.fillColour = juce::Colour::fromString ("ff003366");
    prefixPanel.addAndMakeVisible (prefixLabel);
    prefixPanel.addAndMakeVisible (prefixTB);

    // This runs before the settings are read, so a missing default folder is created even when the
    // saved settings go on to name another one.
    const juce::File defaultFolder (settings.defaultRecordFolderPath);
    if (! defaultFolder.exists())
        defaultFolder.createDirectory();

    folderTB.setFont (juce::Font (juce::FontOptions (12.0f, juce::Font::plain)));
    setFolderText (defaultFolder.getFullPathName(), juce::dontSendNotification);
    // Typing here would change the text without changing targetFile; new paths have to go through
    // setFolderText.
    folderTB.setReadOnly (true);
    folderTB.moveCaretToStartOfLine (false);

    changeFolderButton.setColour (juce::TextButton::textColourOffId, juce::Colours::yellow);
    changeFolderButton.setButtonText ("Change folder");
    changeFolderButton.addListener (this);

    pathLabel.setText ("Path", juce::dontSendNotification);

    pathPanel.fillColour = juce::Colour::fromString ("ff003366");
    pathPanel.addAndMakeVisible (changeFolderButton);
    pathPanel.addAndMakeVisible (folderTB);
    pathPanel.addAndMakeVisible (pathLabel);

    folderPanel.fillColour = juce::Colours::transparentWhite;
    folderPanel.addAndMakeVisible (prefixPanel);
    folderPanel.addAndMakeVisible (pathPanel);
    folderViewport.setViewedComponent (&folderPanel, false);
    mainPanel.addAndMakeVisible (folderViewport);
}

//==============================================================================
void MainComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (haltOverlay != nullptr && haltOverlay->isVisible())
    {
        haltOverlay->setSize (w, h);
        haltOverlay->repaint();
    }

    mainViewport.setBounds (0, 0, w, h);
    mainPanel.setBounds (0, 0, w, h);

    // The top row is chained from left to right: the device box ends at 210, the rate box starts
    // at 220, the bits box at 330 and the save button covers 440 to 590. The logo hangs on the
    // right edge instead, at 730 for a width of 800, so widening the chain eats into that gap.
    deviceLabel.setBounds (10, 20, 100, 20);
    deviceAsioCombo.setBounds (10, 40, 200, 20);
    SRcombo.setBounds (deviceAsioCombo.getRight() + 10, 40, 100, 20);
    sampleRateLabel.setBounds (SRcombo.getX(), SRcombo.getY() - 20, 100, 20);
    bitsCombo.setBounds (SRcombo.getRight() + 10, SRcombo.getY(), 100, 20);
    resolutionLabel.setBounds (bitsCombo.getX(), bitsCombo.getY() - 20, 100, 20);
    saveButton.setBounds (bitsCombo.getRight() + 10, bitsCombo.getY(), 150, 20);
    logoButton.setBounds (mainPanel.getWidth() - 70, 10, 60, 49);

    folderViewport.setBounds (deviceAsioCombo.getX(), deviceAsioCombo.getBottom() + 10, w - 20, 30);
    folderPanel.setBounds (0, 0, folderViewport.getWidth(), folderViewport.getHeight());
    prefixPanel.setBounds (0, 0, 200, folderViewport.getHeight());
    pathPanel.setBounds (prefixPanel.getRight() + 10, 0, folderViewport.getWidth() - 200, folderViewport.getHeight());
    prefixLabel.setBounds (0, 5, 50, 20);
    prefixTB.setBounds (prefixLabel.getRight(), prefixLabel.getY(), 140, 20);
    folderTB.setBounds (40, 5, 410, 20);
    pathLabel.setBounds (0, 5, 40, 20);
    changeFolderButton.setBounds (folderTB.getRight() + 5, 5, 100, 20);

    // The folder row covers y 70 to 100, so these buttons take 120 to 150. The channel list below
    // uses fixed positions from 180 on, so a taller row up here does not push it down.
    recordButton.setBounds (folderViewport.getX(), folderViewport.getBottom() + 20, 95, 30);
    stopButton.setBounds (recordButton.getRight() + 10, recordButton.getY(), 95, 30);
    counter.setBounds (stopButton.getRight() + 10, stopButton.getY(), 140, 30);

    ChannelContainerResize();

    donateButton.setBounds (w - 100, stopButton.getY(), 100, 20);
    infoPanel.setBounds (10, h - 60, w - 20, 50);
}

void MainComponent::ChannelContainerResize()
{
    const auto w = getWidth();

    channelViewport.setBounds (10, 210, w - 20, 180);
    channelListLabel.setBounds (10, 180, 100, 30);
    selectAllLabel.setBounds (channelViewport.getWidth() - 80, channelViewport.getBottom() + 5, 60, 20);
    // Used without a null test, so the box must exist before the first resize, which
    // centreWithSize already causes in the constructor.
    checkALL->setBounds (selectAllLabel.getRight(), selectAllLabel.getY(), 30, 20);
    // Each strip takes 40 pixels, and the container never gets narrower than its viewport, so its
    // fill leaves no gap. At a width of 800 the viewport has 780: 10 strips need 400 and get 780,
    // while 32 strips need 1280 and scroll.
    channelContainer.setBounds (0, 0, juce::jmax (channelBoxes.size() * 40, channelViewport.getWidth()), 180);
}

void MainComponent::focusOfChildComponentChanged (FocusChangeType)
{
    // Called for every focus change among the children. While the overlay is showing it takes the
    // focus back, so keys cannot work the controls beneath it; otherwise holdFocus does nothing.
    if (haltOverlay != nullptr)
        haltOverlay->holdFocus();
}

//==============================================================================
void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        saveSettingsClicked();
    else if (button == &changeFolderButton)
        changeFolderClicked();
    else if (button == checkALL.get())
    {
        const auto state = checkALL->getToggleState();

        // The boxes are set silently and CheckBoxState runs once afterwards, when all of them
        // agree, instead of once per strip with the list half changed.
        for (auto* box : channelBoxes)
            box->setToggleState (state, juce::dontSendNotification);

        CheckBoxState();
    }
    else if (button == &recordButton)
        recordClicked();
    else if (button == &stopButton)
        doStop (true);
}

void MainComponent::donateClick()
{
    openInBrowser (donationPageAddress());
}

// Only sendNotification makes the text field announce the change; any other value sets it
// silently. A path that is not absolute, such as one from a damaged settings file, is still
// displayed but leaves targetFile empty, because juce::File expects absolute paths.
void MainComponent::setFolderText (const juce::String& path, juce::NotificationType notification)
{
    folderTB.setText (path, notification == juce::sendNotification);
    // The disk figures describe the volume the next recording goes to.
    targetFile = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

//==============================================================================
void MainComponent::getGlobalSettings()
{
    settings.pairs = core::readSettingsFile (settings.settingsFile);

    // No path or recording name is this long; a damaged file's megabyte of text would
    // only stall the text fields.
    constexpr int longestSensibleText = 4096;

    // The latest save wins: of each setting, the last value that can be used is the one
    // applied. Applying every earlier one as well would end the same, only later: a file of
    // many saves would hold up the start by a setText for each.
    const auto latest = [this] (const char* key)
    {
        // Stays empty when the key has no usable value, which differs from a value saved as empty
        // text. With A, then B, then a text of 5000 characters stored for one key, the last is
        // skipped and B is returned.
        std::optional<juce::String> found;

        for (const auto& [k, value] : settings.pairs)
            if (k == key && value.length() <= longestSensibleText)
                found = value;

        return found;
    };

    // A setting that is not found leaves its control as setObjects made it. The combo boxes are
    // set without notification, so their handlers do not run while only part of the settings is in
    // place.
    if (const auto value = latest (core::settingKeys::device))
        deviceAsioCombo.setSelectedId (core::deviceIdFromSetting (*value), juce::dontSendNotification);
    if (const auto value = latest (core::settingKeys::prefix))
        prefixTB.setText (*value, true);
    if (const auto value = latest (core::settingKeys::folder))
        setFolderText (*value, juce::sendNotification);
    if (const auto value = latest (core::settingKeys::sampleRate))
        SRcombo.setSelectedId (core::sampleRateIdFromSetting (*value), juce::dontSendNotification);
    if (const auto value = latest (core::settingKeys::bits))
        bitsCombo.setSelectedId (core::bitsIdFromSetting (*value), juce::dontSendNotification);

    // Called once, after all the boxes have their saved values, so the device is set up from the
    // complete selection.
    SetAsioDevice (true, false);
}

void MainComponent::saveSettingsClicked()
{
    settingsPairs.emplace_back (core::settingKeys::prefix, prefixTB.getText());
    // Taken from the text field, which still has the path as shown where targetFile is empty.
    settingsPairs.emplace_back (core::settingKeys::folder, folderTB.getText());
    settingsPairs.emplace_back (core::settingKeys::device, juce::String (deviceAsioCombo.getSelectedId()));
    settingsPairs.emplace_back (core::settingKeys::sampleRate, juce::String (SRcombo.getSelectedId()));
    settingsPairs.emplace_back (core::settingKeys::bits, juce::String (bitsCombo.getSelectedId()));

    // Replaced before the write, so the settings in memory hold the new values even when the file
    // cannot be written.
    settings.pairs = settingsPairs;

    if (core::writeSettingsFile (settings.settingsFile, settings.pairs))
        showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Settings saved.", {});
    else
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings not saved",
                             "The settings could not be written to\n" + settings.settingsFile.getFullPathName()
                                 + "\nCheck that this folder can be written.");
}
