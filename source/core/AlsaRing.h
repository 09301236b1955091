#pragma once

#include <juce_core/juce_core.h>

namespace core
{

//==============================================================================
/**
    The ring buffer, in frames, that the kernel's sound driver granted to a capture stream
    this process holds open, as /proc/asound tells it (the substream whose owner is `pid`):
    JUCE reports only the latency it derives from the period, and a driver may grant another
    period or period count than was asked for. 0 when there is none to read: a device of
    ALSA's user-space plug-ins, or no /proc.
*/
int grantedCaptureRing (const juce::File& procAsound, int pid);

/** The buffer_size of a substream's hw_params text when its status text names `pid` as
    owner; 0 otherwise (closed, another process's, unreadable). */
int capturedRingOf (const juce::String& statusText, const juce::String& hwParamsText, int pid);

} // namespace core
