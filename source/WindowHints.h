#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/**
    What the main window needs on X11 beyond what JUCE 8 does, on a timer of its own.

    - Held events: any round trip to the X server (ours or JUCE's, outside JUCE's event
      handler) reads pending events into Xlib's queue; the socket is then quiet, JUCE's event
      loop, which waits on the socket, does not look, and a click or a menu can wait until
      other X traffic comes. Every tick hands JUCE what Xlib holds (no I/O when it holds
      nothing), so a click waits one tick at most.
    - Size limits: JUCE leaves the window manager's minimum and maximum size hints out for
      a native-title-bar window, and rewrites the hints without them whenever it moves or
      resizes the window, at times of its own choosing; keepSizeLimits() sets them and puts
      them back every `sizeLimitsMs` (a look with no write while they are in place).
    - A lost display: when the X server goes away (a logout that ends it first, a lost
      remote session), Xlib calls the I/O error handler and then exit(), which would run the
      static destructors while the audio, writer and timer threads still run, and never the
      window's teardown that finishes a take. Our handler, installed after JUCE's, runs what
      onDisplayLost() was given and then ends the process at once with Xlib's status
      (lostDisplayExitCode), so it never returns to Xlib and its exit. What it runs must not
      talk to the X server.

    Message thread only (the only thread that talks to X here, so the handler runs there
    too); the timer and the handler are in place from construction to destruction.
*/
class X11WindowFixes final : private juce::Timer
{
public:
    X11WindowFixes();
    ~X11WindowFixes() override;

    /** Sets the window's size hints to these limits now and keeps them so. */
    void keepSizeLimits (juce::Component& window, int minWidth, int minHeight, int maxWidth, int maxHeight);

    /** What to do when the connection to the X server is lost, before the process ends;
        it must not talk to X. */
    void onDisplayLost (std::function<void()> finishNow);

    static constexpr int lostDisplayExitCode = 1;   // what Xlib's own exit() gives

    /** Often enough that a held click is not felt. */
    static constexpr int tickMs = 10;
    static constexpr int sizeLimitsMs = 250;

private:
    void timerCallback() override;
    void applySizeLimits();

    juce::Component::SafePointer<juce::Component> limitedWindow;
    juce::Rectangle<int> minimumSize, maximumSize;   // as widths and heights
    int ticksSinceLimits = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (X11WindowFixes)
};
