#pragma once

/** Tells the X11 window manager the smallest and largest client size of a native
    top-level window (JUCE leaves these hints out for native-title-bar windows). Does
    nothing when the window already carries exactly these limits. */
void setNativeSizeLimits (void* nativeWindowHandle, int minWidth, int minHeight, int maxWidth, int maxHeight);
