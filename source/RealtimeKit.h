#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

//==============================================================================
/**
    Real-time scheduling for a user without the right to it: the desktop's RealtimeKit
    service on the system bus makes a thread SCHED_FIFO on the process's behalf, as it does
    for the sound servers, within the limits it states.
*/
namespace realtimekit
{
constexpr const char* service = "org.freedesktop.RealtimeKit1";
constexpr const char* objectPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* interface = "org.freedesktop.RealtimeKit1";

/** How long each question may take before the thread goes on at normal priority. */
constexpr int callTimeoutMs = 1000;

struct Answer
{
    int priority = 0;      // the SCHED_FIFO priority granted; 0: none
    juce::String whyNot;   // when none: "RealtimeKit is not available: ..." or "RealtimeKit refused: ..."
};

/** Asks for the thread `tid` of this process at `priority`, or at the highest priority the
    service allows if that is lower. The service refuses a process whose RLIMIT_RTTIME
    exceeds its RTTimeUSecMax, so that limit (soft and hard) is lowered to it first and
    kept. Waits for the bus: never call it from the audio thread. */
Answer makeThreadRealtime (pid_t tid, int priority);
} // namespace realtimekit
