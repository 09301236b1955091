#pragma once

/** Tells the X11 window manager the smallest and largest client size of a native
    top-level window (JUCE leaves these hints out for native-title-bar windows). Does
    nothing when the window already carries exactly these limits. */
void setNativeSizeLimits (void* nativeWindowHandle, int minWidth, int minHeight, int maxWidth, int maxHeight);

/** Hands JUCE the X events that Xlib has already read off the connection but nobody has
    taken. Any round trip (ours or JUCE's, outside JUCE's event handler) reads pending
    events into Xlib's queue; the socket is then quiet, JUCE's event loop, which waits on
    the socket, does not look, and a click or a menu can wait until other X traffic comes.
    Cheap when the queue is empty: no I/O. Message thread only. */
void dispatchHeldXEvents();
