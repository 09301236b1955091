#pragma once

#include <juce_core/juce_core.h>

/** ALSA's own reason for refusing to open, for capture, the PCM that JUCE's ALSA device type
    lists under `deviceName` ("Device or resource busy", "No such device"); empty when it opens,
    or when no PCM is listed under that name.

    JUCE probes a PCM before it opens it, and reports one that refused the probe only as
    "no channels": this asks ALSA directly, so a box can say what the system said. */
juce::String alsaCaptureRefusal (const juce::String& deviceName);
