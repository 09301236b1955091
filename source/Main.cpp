#include "BinaryData.h"
#include "Alerts.h"
#include "MainComponent.h"
#include "QuitSignals.h"
#include "WindowHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
class VorlanRecorderApplication final : public juce::JUCEApplication
{
public:
    VorlanRecorderApplication() = default;

    const juce::String getApplicationName() override       { return "Vorlan Recorder"; }
    const juce::String getApplicationVersion() override    { return "1.1"; }
    bool moreThanOneInstanceAllowed() override             { return false; }

    void initialise (const juce::String&) override
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::verdana_ttf,
                                                                 (size_t) BinaryData::verdana_ttfSize);
        lookAndFeel.setDefaultSansSerifTypeface (typeface);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        mainWindow.reset (new MainWindow (getApplicationName()));

        forwardQuitSignals ([this] { systemRequestedQuit(); });
    }

    void shutdown() override                               { mainWindow = nullptr; }
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override                    { quit(); }

    //==============================================================================
    class MainWindow final : public juce::DocumentWindow,
                             private juce::Timer
    {
    public:
        explicit MainWindow (const juce::String& name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel()
                                  .findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons,
                              true)
        {
            setUsingNativeTitleBar (true);
            mainComponent.reset (new MainComponent());
            setContentOwned (mainComponent.get(), true);
            setName (juce::String ("Vorlan Recorder") + " " + "1.1" + " (" + "Quillon Audioware" + ")");
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            setResizeLimits (800, 550, 4000, 4000);
            setVisible (true);
            toFront (true);

            // JUCE rewrites the window's size hints without the limits whenever it moves or
            // resizes the window, at times of its own choosing, so they are kept in place.
            timerCallback();
            startTimer (250);
        }

        ~MainWindow() override
        {
            stopTimer();
            mainComponent = nullptr;
        }

        void closeButtonPressed() override
        {
            if (! mainComponent->isRecording)
            {
                juce::JUCEApplication::getInstance()->systemRequestedQuit();
                return;
            }

            showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning",
                                 "Stop recording to close application.");
        }

    private:
        void timerCallback() override
        {
            if (auto* peer = getPeer())
                setNativeSizeLimits (peer->getNativeHandle(), 800, 550, 4000, 4000);
        }

        std::unique_ptr<MainComponent> mainComponent;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    juce::LookAndFeel_V4 lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
};

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VorlanRecorderApplication(); }

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
