#pragma once

#include "AudioThreadPriority.h"
#include "CaptureWatch.h"
#include "InputPlayer.h"
#include "Settings.h"
#include "SleepInhibitor.h"
#include "TakeFiles.h"
#include "Widgets.h"
#include "core/LevelMaths.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using LevelFollower = core::LevelFollower;

//==============================================================================
/**
    The recorder's one screen and its hub: it owns every control, the audio
    device (through juce::AudioAppComponent), the channel strips, the writers of
    the running recording, the writer and finaliser threads and the settings.

    Its members are implemented across several files, one per concern:
    MainComponent.cpp (construction, controls, layout, teardown, button dispatch, the
    settings' restore and save), HaltOverlay.cpp (the halt overlay), DeviceSetup.cpp,
    AudioCallback.cpp, Recording.cpp and StatusTimer.cpp. A take's files are TakeFiles' business.
*/
class MainComponent final : public juce::AudioAppComponent,
                            public juce::Button::Listener,
                            private juce::ComboBox::Listener,
                            public juce::Timer
{
public:
    //==============================================================================
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    void timerCallback() override;
    void buttonClicked (juce::Button*) override;
    /** Focus that enters from outside the component may land behind the overlay. */
    void focusOfChildComponentChanged (FocusChangeType) override;

    //==============================================================================
    /** Configures every control and builds the component tree; run once. */
    void setObjects();
    /** Lays out the channel viewport, the Select-all box and the strips' container. */
    void ChannelContainerResize();

    /** Fills the device list with every input device of every device type. */
    void getDevices();
    /** Closes the device, opens the one chosen in the device list and rebuilds the strips. */
    void SetAsioDevice (bool fromSettings, bool rateOnly);
    void SRcomboChanged();
    /** Recomputes the ticked channels and enables Record when there is at least one. */
    void CheckBoxState();

    /** Ends a recording: in the background behind the overlay, or on this thread. */
    void doStop (bool inBackground);
    /** Deletes every writer, which completes and closes the WAV files. */
    void CleanWriters();
    /** Ends a running take and finishes its files on this thread, and from here on the audio
        callback does nothing: the teardown's way, and a lost display's (see X11WindowFixes),
        so it touches no control and nothing that talks to the X server. */
    void finishTakeNow();

    /** Reads the settings file, applies it and opens the device it names. */
    void getGlobalSettings();
    void donateClick();

    //==============================================================================
    /** The waiting overlay shown while recorded files are finalised (HaltOverlay.cpp).

        Nothing behind it can be operated while it shows: it covers the whole component, so
        it takes every click, and it holds the keyboard focus and swallows every key. Focus
        that reaches anything behind it (a control disabled while focused hands it to a
        sibling; the window's return to the front, after a message box, gives it back to the
        control that had it) is taken back at once: holdFocus(), called from its own focus
        loss and by the hub when focus enters it from outside, with a desktop focus listener
        behind them. Only focus within its own window is taken: a message box's or another
        program's never is. When it hides holding the focus, the focus goes to
        `focusAfterwards` if that can take it.
    */
    class HaltOverlayClass final : public juce::Component,
                                   private juce::FocusChangeListener
    {
    public:
        HaltOverlayClass();
        ~HaltOverlayClass() override;
        void paint (juce::Graphics&) override;

        /** Takes the focus when it shows and the focus is on something behind it. */
        void holdFocus();

        bool keyPressed (const juce::KeyPress&) override   { return true; }
        bool keyStateChanged (bool) override               { return true; }
        void focusLost (FocusChangeType) override;
        void visibilityChanged() override;

        juce::Component::SafePointer<juce::Component> focusAfterwards;

    private:
        void globalFocusChanged (juce::Component*) override   { holdFocus(); }
        bool focusIsBehind() const;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HaltOverlayClass)
    };

    //==============================================================================
    std::atomic<bool> isRecording { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<int> finalizing { -1 };   // -1 never, 1 running, 0 done

    InputPlayer audioPlayer;   // every input of the device, however many

    juce::ComboBox deviceAsioCombo, SRcombo, bitsCombo;
    juce::Label deviceLabel, selectAllLabel, channelListLabel, sampleRateLabel,
                resolutionLabel, prefixLabel, pathLabel;

    juce::Viewport channelViewport, folderViewport;
    backgroundComponent channelContainer, prefixPanel, pathPanel, folderPanel, mainPanel;
    juce::Viewport mainViewport;

    juce::ImageButton donateButton;
    juce::TextButton recordButton, stopButton, changeFolderButton, saveButton;
    juce::TextEditor prefixTB, folderTB;

    juce::OwnedArray<CheckBox> channelBoxes;
    juce::Array<int> selectedChannels;
    juce::OwnedArray<vuMeter2> channelMeters;
    std::unique_ptr<CheckBox> checkALL { std::make_unique<CheckBox> ("checkALL") };

    juce::File targetFile { juce::File::getCurrentWorkingDirectory() };
    juce::OwnedArray<std::atomic<float>> channelLevels;
    int numSelectedChannels = 0;
    juce::OwnedArray<LevelFollower> levelFollowers;

    // An exact byte count: a float would stop counting in long multichannel takes.
    std::atomic<juce::int64> bytesRecorded { 0 };
    infoComponent infoPanel;
    /** Why the audio thread ended a take, for the status timer's box. */
    enum class DiskWriteError { none, queueFull, writeRefused };
    std::atomic<DiskWriteError> diskWriteError { DiskWriteError::none };
    CounterComponent counter;

    juce::uint32 recordStartTime = juce::Time::getMillisecondCounter();
    juce::uint32 recordNowMs = juce::Time::getMillisecondCounter();
    juce::String counterText;

    int numInputChannels = 0;
    std::atomic<int> currentSampleRate { 44100 };
    std::atomic<int> recordBits { 16 };
    int meterTicks = 0, diskInfoTicks = 0, counterTicks = 0;
    /** The status timer's period; its duties run every 20, 50 and 500 ms, so a tick of
        10 ms serves them all, where a tick each millisecond would cost an idle window several
        per cent of a core in thread wake-ups. */
    static constexpr int timerTickMs = 10;

    juce::ImageButton logoButton;

    WriterThread writerThread { "Audio Recorder Thread" };   // on the monotonic clock: see WriterThread
    juce::OwnedArray<ChannelWriter> writers;
    TakeFiles takeFiles { writers, writerThread };   // the take's files, folder and failures
    std::thread finalizeThread;
    juce::CriticalSection deviceLock;

    juce::String folderPath;
    std::vector<std::pair<juce::String, juce::String>> settingsPairs;
    Settings settings;

    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    std::unique_ptr<HaltOverlayClass> haltOverlay;

    //==============================================================================
    // Nothing lost when the machine or the device fails (AudioCallback.cpp, StatusTimer.cpp,
    // Recording.cpp): the audio thread's scheduling and the watch on the device and on lost audio.
    AudioThreadPriority audioThreadPriority;
    CaptureWatch captureWatch;
    SleepInhibitor sleepInhibitor;                   // held while a take runs

private:
    //==============================================================================
    void comboBoxChanged (juce::ComboBox*) override {}
    void channelClick (CheckBox*) {}

    // The controls' construction (MainComponent.cpp), a row of the window at a time.
    void setUpDeviceRow();
    void setUpTransport();
    void setUpChannelList();
    void setUpFolderRow();

    void changeFolderClicked();
    void recordClicked();
    void saveSettingsClicked();
    void setFolderText (const juce::String& path, juce::NotificationType);

    // The device set-up's steps (DeviceSetup.cpp).
    void removeChannelStrips();
    /** Makes the device chosen in the list, not yet open, with the rate asked for in `setup`;
        returns its name, and in `error` why there is none. */
    juce::String openChosenDevice (juce::AudioDeviceManager::AudioDeviceSetup&, juce::String& error);
    /** Opens that device, once, with every input; returns the device then open, if any, and
        in `error` why none is. */
    juce::AudioIODevice* openWithAllInputs (juce::AudioDeviceManager::AudioDeviceSetup&, juce::String& error);
    /** The chosen device did not open: the lists show none, and one box says which and why. */
    void reportDeviceNotOpened (const juce::String& deviceName, const juce::String& error);
    void listSampleRates (juce::AudioIODevice&, double currentRate);
    void buildChannelStrips (double sampleRate);
    void showSelectAll();

    // The audio callback's steps (AudioCallback.cpp), audio thread only.
    struct BlockQueue;
    /** A writer that the disk refused ends the take, before this block is offered to any. */
    void endTakeOnRefusedStream();
    void meterAndQueue (const juce::AudioBuffer<float>&);
    /** Runs `count` channels from `first` on through copies of their followers, into `next`. */
    void followChunk (const juce::AudioBuffer<float>&, int first, int count, LevelFollower* next);
    void publishLevel (int channel, const LevelFollower& followed);
    /** Hands a ticked channel's block to its writer; false when the writer refused it. */
    bool queueToWriter (const juce::AudioBuffer<float>&, int channel, BlockQueue&);

    // The status timer's duties (StatusTimer.cpp), in the order a tick runs them.
    void updateMeters();
    void reportWriteError();
    /** Ends the take with one box when the device stopped; counts a sleep as a dropout. */
    void watchTheDevice();
    /** Hides the overlay once the take's files are finished, and says what went wrong. */
    void reportFinishedTake();
    void updateDiskFigures();
    void updateCounter();

    // The steps of Record and Stop (Recording.cpp). A step of Record that returns false
    // ends the click: it has said why, and the controls come back through a stop.
    void setRecordingControlsEnabled (bool);
    void setChannelBoxesEnabled (bool);
    /** Why Record cannot start, found without touching the disk; empty when it can. */
    juce::String startRefusal (juce::AudioIODevice*, const juce::String& folderText, const juce::String& name) const;
    /** One "Error" box with the reason, and the controls back as they were before Record. */
    void refuseStart (const juce::String& message);
    /** Makes the take's folder; `madeFolders` receives the folders this made. */
    bool recordingFolderMade (const juce::String& folderText, const juce::String& name, juce::Array<juce::File>& madeFolders);
    bool takeFilesMade (const juce::File& subFolder, const juce::String& name, juce::AudioIODevice&,
                        const juce::Array<juce::File>& madeFolders);
    void startTake (juce::AudioIODevice&);

    /** What the stopped take lost to a machine that did not keep up, or slept. */
    CaptureWatch::Losses stopTake();
    void finishTake (bool inBackground);
    void reportDropouts (const CaptureWatch::Losses&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
