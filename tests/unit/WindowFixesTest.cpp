// The X11 work-arounds on a real native-title-bar window of the test's X server: the size
// limits the window manager is told, and clicks that Xlib holds back from JUCE.
#include "AppFixture.h"
#include "WindowHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <memory>
#include <optional>

using namespace testing_support;

namespace
{
struct Limits
{
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    bool operator== (const Limits& other) const
    {
        return std::tie (minWidth, minHeight, maxWidth, maxHeight)
            == std::tie (other.minWidth, other.minHeight, other.maxWidth, other.maxHeight);
    }
};

/** The window's published minimum and maximum size, as the window manager reads them (on a
    connection of its own); nothing when either is left out. */
std::optional<Limits> publishedLimits (juce::Component& window)
{
    const std::unique_ptr<Display, decltype (&XCloseDisplay)> display (XOpenDisplay (nullptr), XCloseDisplay);
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr)
        return {};

    XSizeHints hints {};
    long supplied = 0;
    XGetWMNormalHints (display.get(), (::Window) (std::uintptr_t) peer->getNativeHandle(), &hints, &supplied);

    if ((hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0)
        return {};

    return Limits { hints.min_width, hints.min_height, hints.max_width, hints.max_height };
}
} // namespace

//==============================================================================
TEST (WindowFixes, SizeLimitsArePublishedAndPutBackAfterJuceRewritesTheHints)
{
    juce::DocumentWindow window ("Limits", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setUsingNativeTitleBar (true);
    window.setResizable (true, true);
    window.centreWithSize (800, 550);
    window.setVisible (true);

    const Limits wanted { 800, 550, 4000, 4000 };
    X11WindowFixes fixes;
    fixes.keepSizeLimits (window, wanted.minWidth, wanted.minHeight, wanted.maxWidth, wanted.maxHeight);
    ASSERT_EQ (publishedLimits (window), std::optional<Limits> (wanted)) << "set at once";

    // JUCE writes the window's hints anew when it resizes it, without any limits.
    window.setSize (1000, 700);
    ASSERT_TRUE (pumpUntil ([&] { return ! publishedLimits (window).has_value(); }, 2000))
        << "JUCE keeps the limits in place here, so their putting back goes untried";

    EXPECT_TRUE (pumpUntil ([&] { return publishedLimits (window) == std::optional<Limits> (wanted); }));
}

//==============================================================================
namespace
{
struct ClickCounter final : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++clicks; }
    int clicks = 0;
};
} // namespace

// A round trip outside JUCE's event handler (here the pointer query) reads the click off the
// connection into Xlib's queue; the socket is then quiet, and JUCE's event loop alone would
// not look until other X traffic came.
TEST (WindowFixes, AClickThatARoundTripReadOffTheConnectionIsHandedOver)
{
    ClickCounter content;
    juce::DocumentWindow window ("Clicks", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (&content, false);
    window.centreWithSize (400, 300);
    window.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return content.isShowing() && content.getScreenBounds().getWidth() == 400; }));
    pumpFor (200);   // the mapping's own events

    X11WindowFixes fixes;
    // Relative to the window as the X server has it: the window manager may still be moving
    // it by its frame when JUCE's idea of where it stands is already read.
    const auto windowId = (juce::uint64) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    const auto centre = content.getLocalBounds().getCentre();
    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", "--window", juce::String (windowId),
                                                    juce::String (centre.x), juce::String (centre.y), "click", "1" }));
    ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
    ASSERT_EQ (xdotool.getExitCode(), 0u);

    juce::Desktop::getMousePosition();
    EXPECT_TRUE (pumpUntil ([&] { return content.clicks > 0; }));
}
