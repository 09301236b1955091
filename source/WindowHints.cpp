#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowHints.h"

#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <cstdint>
#include <utility>
#include <unistd.h>

namespace
{
/** Tells the window manager the smallest and largest client size of a native top-level
    window; nothing is written when the window already carries exactly these limits. */
void setNativeSizeLimits (void* nativeWindowHandle, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (nativeWindowHandle == nullptr || display == nullptr)
        return;

    // On JUCE's own connection, so they are ordered with the hints JUCE writes itself.
    juce::XWindowSystemUtilities::ScopedXLock lock;

    const auto window = (::Window) (std::uintptr_t) nativeWindowHandle;
    XSizeHints hints {};
    long supplied = 0;
    XGetWMNormalHints (display, window, &hints, &supplied);

    if ((hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0
        && hints.min_width == minWidth && hints.min_height == minHeight
        && hints.max_width == maxWidth && hints.max_height == maxHeight)
        return;

    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = minWidth;
    hints.min_height = minHeight;
    hints.max_width = maxWidth;
    hints.max_height = maxHeight;
    XSetWMNormalHints (display, window, &hints);
    XFlush (display);
}

/** Hands JUCE the X events that Xlib has read off the connection but nobody has taken. */
void dispatchHeldXEvents()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    int held = 0;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        held = XEventsQueued (display, QueuedAlready);
    }

    if (held > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}

//==============================================================================
std::function<void()> finishOnLostDisplay;
XIOErrorHandler previousIOErrorHandler = nullptr;

/** Xlib's call once the connection is broken: the take is finished, then the process ends
    here. Returning would let Xlib call exit(), whose static destructors would race the
    threads that still run; _exit leaves them to the kernel, with the files already done.
    (libX11 1.8's XSetIOErrorExitHandler would serve too; a handler that never returns needs
    no particular Xlib.) */
int onLostDisplay (Display*)
{
    if (auto finish = std::exchange (finishOnLostDisplay, nullptr))
        finish();

    ::_exit (X11WindowFixes::lostDisplayExitCode);
}
} // namespace

//==============================================================================
X11WindowFixes::X11WindowFixes()
{
    // JUCE installs its handlers as it connects: ours goes in after, so it is the one called.
    juce::XWindowSystem::getInstance();
    previousIOErrorHandler = XSetIOErrorHandler (onLostDisplay);
    startTimer (tickMs);
}

X11WindowFixes::~X11WindowFixes()
{
    stopTimer();
    finishOnLostDisplay = nullptr;

    // One installed after ours stays in place.
    if (const auto current = XSetIOErrorHandler (previousIOErrorHandler); current != onLostDisplay)
        XSetIOErrorHandler (current);
}

void X11WindowFixes::onDisplayLost (std::function<void()> finishNow)
{
    finishOnLostDisplay = std::move (finishNow);
}

void X11WindowFixes::keepSizeLimits (juce::Component& window, int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    limitedWindow = &window;
    minimumSize = { minWidth, minHeight };
    maximumSize = { maxWidth, maxHeight };
    applySizeLimits();
}

void X11WindowFixes::timerCallback()
{
    if (++ticksSinceLimits >= sizeLimitsMs / tickMs)
        applySizeLimits();

    // Last, so what the size hints' round trip read is handed over in the same tick.
    dispatchHeldXEvents();
}

void X11WindowFixes::applySizeLimits()
{
    ticksSinceLimits = 0;

    if (limitedWindow == nullptr)
        return;

    if (auto* peer = limitedWindow->getPeer())
        setNativeSizeLimits (peer->getNativeHandle(), minimumSize.getWidth(), minimumSize.getHeight(),
                             maximumSize.getWidth(), maximumSize.getHeight());
}
