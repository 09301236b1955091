#include "BinaryData.h"
#include "Alerts.h"
#include "InstanceLock.h"
#include "MainComponent.h"
#include "ProductInfo.h"
#include "QuitSignals.h"
#include "WindowHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

//==============================================================================
class VorlanRecorderApplication final : public juce::JUCEApplication
{
public:
    VorlanRecorderApplication() = default;

    const juce::String getApplicationName() override       { return product::name; }
    const juce::String getApplicationVersion() override    { return product::version; }
    // The framework's own check is one lock for the whole machine that anyone can hold and
    // that counts as taken when it cannot be opened; InstanceLock keeps one per user instead.
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String&) override
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::verdana_ttf,
                                                                 (size_t) BinaryData::verdana_ttfSize);
        lookAndFeel.setDefaultSansSerifTypeface (typeface);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        forwardQuitSignals ([this] { systemRequestedQuit(); });

        if (! takeInstanceLock())
            return;

        mainWindow.reset (new MainWindow (getApplicationName()));
        instanceLock->onFrontRequest ([this] { if (mainWindow != nullptr) mainWindow->bringToFront(); });
    }

    void shutdown() override                               { mainWindow = nullptr; }
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override                    { quit(); }

    /** One instance per user: a second start brings the running window forward and ends
        quietly; a lock that cannot be taken ends the start with a message rather than
        risk two instances writing the same takes. */
    bool takeInstanceLock()
    {
        instanceLock = std::make_unique<InstanceLock> (InstanceLock::placeForThisUser());

        switch (instanceLock->getState())
        {
            case InstanceLock::State::acquired:
                return true;

            case InstanceLock::State::held:
                instanceLock->askHolderToComeToFront();
                quit();
                return false;

            case InstanceLock::State::failed:
                break;
        }

        const auto title = juce::String (product::name) + " cannot start";
        const auto message = "The lock that keeps it to one instance per user cannot be taken:\n\n"
                             + instanceLock->getError();
        std::cerr << title << ": " << message.replace ("\n\n", " ") << std::endl;

        setApplicationReturnValue (1);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, nullptr,
                                                juce::ModalCallbackFunction::create ([] (int) { quit(); }));
        return false;
    }

    //==============================================================================
    class MainWindow final : public juce::DocumentWindow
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
            setName (juce::String (product::name) + " " + product::version + " (" + product::maker + ")");
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            setResizeLimits (800, 550, 4000, 4000);
            setVisible (true);
            toFront (true);
            x11Fixes.keepSizeLimits (*this, 800, 550, 4000, 4000);
            // The take's files as after a quit, though the window can no longer be torn down.
            x11Fixes.onDisplayLost ([this] { if (mainComponent != nullptr) mainComponent->finishTakeNow(); });
        }

        /** Every native window the frame gets carries the application's icon, for the task
            list and the window switcher: choosing the native title bar replaces the first
            one, and the base class made that one before this override was in place. */
        void parentHierarchyChanged() override
        {
            DocumentWindow::parentHierarchyChanged();

            if (auto* peer = getPeer())
                peer->setIcon (juce::ImageCache::getFromMemory (BinaryData::ico_new_png, BinaryData::ico_new_pngSize));
        }

        /** Another start asked for this window: shown, raised and made the active one. */
        void bringToFront()
        {
            if (isMinimised())
                setMinimised (false);

            toFront (true);

            if (auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->toFront (true);
        }

        ~MainWindow() override
        {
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
        X11WindowFixes x11Fixes;   // first in: at work while the content is built
        std::unique_ptr<MainComponent> mainComponent;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<InstanceLock> instanceLock;   // first in, last out: held until the window has gone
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
