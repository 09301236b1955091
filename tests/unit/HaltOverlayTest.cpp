// Nothing behind the halt overlay can be operated: the real window on the test's X server,
// a driven take stopped, and its finishing held at the folder sync until the test lets it go,
// so the overlay stays up while keys and clicks are delivered to the window's peer.
#include "Alerts.h"
#include "BlockDriverFixture.h"
#include "WindowHints.h"
#include "core/FileSync.h"

#include <condition_variable>
#include <mutex>

using namespace testing_support;

namespace
{
/** A gate the finaliser thread waits at until the test opens it. */
class Gate
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        reached = true;
        opened.wait (lock, [this] { return isOpen; });
    }

    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        opened.notify_all();
    }

    /** Closed again, for the next take. */
    void close()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = reached = false;
    }

    bool wasReached()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return reached;
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false, reached = false;
};

/** Counts the clicks of every button in a component tree. */
struct ClickCounter final : juce::Button::Listener
{
    void buttonClicked (juce::Button* b) override   { clicked.add (b->getName() + ":" + b->getButtonText()); }
    juce::StringArray clicked;
};

template <typename Type>
juce::Array<Type*> descendantsOfType (juce::Component& root)
{
    juce::Array<Type*> found;

    for (auto* child : root.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
            found.add (typed);

        found.addArray (descendantsOfType<Type> (*child));
    }

    return found;
}

class HaltOverlayTest : public DrivenTakeTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (openDrivenWindow ({ drivenCard ("Four Channel Card", 4) }));
        ASSERT_NO_FATAL_FAILURE (open ("Four Channel Card", 48000, 24));
        tickChannels (*mc, { 0, 2 });
        mc->takeFiles.syncToStorage = [this] (const juce::File& f)
        {
            finishing.wait();
            return core::syncToStorage (f);
        };

        // In a native window of its own, as the application shows it, holding the focus; with
        // the application's X fixes, without which a focus event that a round trip (ours
        // here, or the overlay's look at where the focus is) read off the connection waits
        // for other X traffic that a quiet window never gets.
        fixes = std::make_unique<X11WindowFixes>();
        window = std::make_unique<juce::DocumentWindow> ("Overlay", juce::Colours::black, juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (mc.get(), true);
        window->setVisible (true);
        window->toFront (true);
        ASSERT_TRUE (pumpUntil ([&] { return peer() != nullptr && peer()->isFocused(); })) << "the window never got the focus";

        for (auto* button : descendantsOfType<juce::Button> (*mc))
            button->addListener (&clicks);
    }

    void TearDown() override
    {
        finishing.open();   // the teardown waits for the finishing

        for (auto* button : descendantsOfType<juce::Button> (*mc))
            button->removeListener (&clicks);

        window = nullptr;
        fixes = nullptr;
        DrivenTakeTest::TearDown();
    }

    juce::ComponentPeer* peer() const   { return window != nullptr ? window->getPeer() : nullptr; }

    void startTake()
    {
        folder.deleteRecursively();   // no question about older files
        ASSERT_TRUE (audioFlows());
        mc->buttonClicked (&mc->recordButton);
        ASSERT_TRUE (mc->isRecording);
        deliver (0.2);
        clicks.clicked.clear();
    }

    /** Gives `c` the focus as a click on it would (at once: the window has the focus, and
        the take's device delivers only when driven); false when it would not take it. */
    bool focusOn (juce::Component& c)
    {
        c.grabKeyboardFocus();
        return c.hasKeyboardFocus (false);
    }

    /** The overlay is up while the take's files wait at the gate. */
    bool overlayHeldUp()
    {
        return pumpUntil ([&] { return finishing.wasReached() && mc->haltOverlay->isVisible(); });
    }

    /** What has the focus, when it is anything of the window but the overlay; else empty. */
    juce::String focusBehindTheOverlay() const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();

        if (focused == nullptr || focused == mc->haltOverlay.get() || ! window->isParentOf (focused))
            return {};

        return focused->getName().isNotEmpty() ? focused->getName() : juce::String (typeid (*focused).name());
    }

    /** Runs the message loop for a while and says where the focus stood behind the overlay. */
    juce::StringArray focusBehindWhilePumping (int ms)
    {
        juce::StringArray seen;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (juce::Time::getMillisecondCounter() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            if (const auto behind = focusBehindTheOverlay(); behind.isNotEmpty())
                seen.addIfNotAlreadyThere (behind);
        }

        return seen;
    }

    /** The top-level windows other than the main window and a tooltip: menus, boxes. */
    juce::StringArray otherWindows() const
    {
        juce::StringArray names;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != window.get() && dynamic_cast<juce::TooltipWindow*> (c) == nullptr)
                names.add (juce::String (typeid (*c).name()) + " " + c->getName());

        return names;
    }

    /** Presses keys as the keyboard does, through the window's peer, and checks that none
        of them did anything behind the overlay. */
    void expectKeysOperateNothing()
    {
        const auto prefix = mc->prefixTB.getText();
        ASSERT_EQ (otherWindows().joinIntoString (", "), "");
        const juce::KeyPress keys[] = {
            juce::KeyPress (juce::KeyPress::tabKey), juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0),
            juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), juce::KeyPress (juce::KeyPress::returnKey),
            juce::KeyPress (juce::KeyPress::downKey), juce::KeyPress (juce::KeyPress::upKey),
            juce::KeyPress (juce::KeyPress::rightKey), juce::KeyPress ('x', {}, 'x'),
            juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0), juce::KeyPress (juce::KeyPress::F4Key, juce::ModifierKeys::altModifier, 0),
        };

        for (const auto& key : keys)
        {
            SCOPED_TRACE (key.getTextDescription().toStdString());
            peer()->handleKeyUpOrDown (true);
            peer()->handleKeyPress (key);
            peer()->handleKeyUpOrDown (false);
            EXPECT_EQ (focusBehindWhilePumping (30).joinIntoString (", "), "") << "focus behind the overlay";
        }

        EXPECT_EQ (clicks.clicked.joinIntoString (", "), "") << "buttons behind the overlay were operated";
        EXPECT_FALSE (mc->isRecording);
        EXPECT_EQ (mc->prefixTB.getText(), prefix);

        for (auto* combo : { &mc->deviceAsioCombo, &mc->SRcombo, &mc->bitsCombo })
            EXPECT_FALSE (combo->isPopupActive()) << combo->getName();

        EXPECT_EQ (otherWindows().joinIntoString (", "), "") << "a menu or a box opened";
    }

    /** Clicks, as the mouse does, the middle of every control behind the overlay. */
    void expectClicksOperateNothing()
    {
        auto controls = descendantsOfType<juce::Button> (*mc);
        controls.removeIf ([] (juce::Button* b) { return ! b->isShowing(); });
        ASSERT_GT (controls.size(), 6);
        juce::Array<juce::Component*> targets { &mc->deviceAsioCombo, &mc->SRcombo, &mc->bitsCombo, &mc->prefixTB };
        targets.addArray (controls);

        for (auto* target : targets)
        {
            SCOPED_TRACE (target->getName().toStdString() + " " + typeid (*target).name());
            const auto inWindow = window->getLocalPoint (target, target->getLocalBounds().getCentre()).toFloat();
            const auto inMc = mc->getLocalPoint (target, target->getLocalBounds().getCentre());
            EXPECT_EQ (mc->getComponentAt (inMc), mc->haltOverlay.get());

            const auto now = juce::Time::getMillisecondCounter();
            peer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow,
                                      juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, now);
            peer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow,
                                      juce::ModifierKeys(), 0.0f, 0.0f, now + 1);
            EXPECT_EQ (focusBehindWhilePumping (30).joinIntoString (", "), "") << "focus behind the overlay";
        }

        EXPECT_EQ (clicks.clicked.joinIntoString (", "), "") << "buttons behind the overlay were clicked";

        for (auto* combo : { &mc->deviceAsioCombo, &mc->SRcombo, &mc->bitsCombo })
            EXPECT_FALSE (combo->isPopupActive()) << combo->getName();
    }

    /** Lets the take finish; the overlay goes and the focus comes to Record. */
    void expectFocusOnRecordOnceFinished()
    {
        finishing.open();
        ASSERT_TRUE (pumpUntil ([&] { return mc->finalizing == 0 && ! mc->haltOverlay->isVisible(); }));
        EXPECT_TRUE (pumpUntil ([&] { return mc->recordButton.hasKeyboardFocus (false); }, 2000))
            << "focus on " << focusBehindTheOverlay();
        EXPECT_TRUE (mc->recordButton.isEnabled());
        EXPECT_FALSE (mc->stopButton.isEnabled());
    }

    std::unique_ptr<X11WindowFixes> fixes;
    std::unique_ptr<juce::DocumentWindow> window;
    Gate finishing;
    ClickCounter clicks;
};
} // namespace

//==============================================================================
// Whatever had the focus before Stop (Stop itself, whose disabling hands it on; a control
// that stays enabled; the text field), the overlay holds it while it shows, and neither the
// keyboard nor the mouse reaches anything behind it.
TEST_F (HaltOverlayTest, NothingBehindTheOverlayTakesKeysOrClicks)
{
    struct Case { const char* focused; std::function<juce::Component&()> control; bool stopWithReturn; };
    const Case cases[] = {
        { "Stop, pressed with Return", [this]() -> juce::Component& { return mc->stopButton; }, true },
        { "Stop, clicked",            [this]() -> juce::Component& { return mc->stopButton; }, false },
        { "Save",                     [this]() -> juce::Component& { return mc->saveButton; }, false },
        { "the prefix field",         [this]() -> juce::Component& { return mc->prefixTB; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.focused);
        finishing.close();
        ASSERT_NO_FATAL_FAILURE (startTake());
        ASSERT_TRUE (focusOn (c.control()));

        if (c.stopWithReturn)
            peer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        else
            mc->buttonClicked (&mc->stopButton);

        ASSERT_TRUE (overlayHeldUp());
        EXPECT_TRUE (mc->recordButton.isEnabled()) << "the controls are enabled behind the overlay";
        EXPECT_TRUE (mc->haltOverlay->hasKeyboardFocus (false)) << "focus on " << focusBehindTheOverlay();
        clicks.clicked.removeString ("Stop:Stop");

        ASSERT_NO_FATAL_FAILURE (expectKeysOperateNothing());
        ASSERT_NO_FATAL_FAILURE (expectClicksOperateNothing());
        ASSERT_NO_FATAL_FAILURE (expectFocusOnRecordOnceFinished());
    }
}

// A message box open when the overlay comes (the window does not have the focus then) keeps
// its focus; when it closes, the window gets the focus back, and JUCE hands it to the control
// that had it before the box: the overlay takes it from there.
TEST_F (HaltOverlayTest, AMessageBoxKeepsItsFocusAndClosingItGivesTheFocusToTheOverlay)
{
    ASSERT_NO_FATAL_FAILURE (startTake());
    ASSERT_TRUE (focusOn (mc->stopButton));

    showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Box", "Over the window");
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        driver->process (1);   // the take goes on meanwhile: its device is not seen to stop

        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                box = alert;

        // Also once JUCE has heard that the window lost it: it keeps the control that had it.
        return box != nullptr && box->getPeer() != nullptr && box->getPeer()->isFocused() && ! window->hasKeyboardFocus (true);
    })) << "the box never got the focus";

    mc->buttonClicked (&mc->stopButton);
    ASSERT_TRUE (overlayHeldUp());
    pumpFor (200);
    EXPECT_TRUE (box->getPeer()->isFocused()) << "the overlay took the box's focus";

    box->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([&] { return peer()->isFocused(); })) << "the window never got the focus back";
    EXPECT_EQ (focusBehindWhilePumping (300).joinIntoString (", "), "") << "focus behind the overlay";
    EXPECT_TRUE (mc->haltOverlay->hasKeyboardFocus (false)) << "focus on " << focusBehindTheOverlay();

    ASSERT_NO_FATAL_FAILURE (expectKeysOperateNothing());
    ASSERT_NO_FATAL_FAILURE (expectFocusOnRecordOnceFinished());
}
