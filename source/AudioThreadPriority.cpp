#include "AudioThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

bool requestRealtimeScheduling (pthread_t thread, int priority) noexcept
{
    sched_param param {};
    param.sched_priority = std::clamp (priority, sched_get_priority_min (SCHED_FIFO),
                                       sched_get_priority_max (SCHED_FIFO));
    const auto result = pthread_setschedparam (thread, SCHED_FIFO, &param);

    if (result != EPERM)
        return result == 0;

    // Without the privilege a user may still be granted a lower real-time priority
    // (e.g. the limits an "audio" group gets).
    rlimit limit {};

    if (getrlimit (RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0 || limit.rlim_cur >= (rlim_t) param.sched_priority)
        return false;

    param.sched_priority = (int) limit.rlim_cur;
    return pthread_setschedparam (thread, SCHED_FIFO, &param) == 0;
}

//==============================================================================
void AudioThreadPriority::promoteCallingThread() noexcept
{
    // The device's thread is new after every device change, and may get the old one's
    // pthread_t (glibc reuses them): a flag of the thread's own tells a new thread.
    thread_local bool tried = false;

    if (tried)
        return;

    tried = true;
    tid.store ((int) gettid(), std::memory_order_relaxed);

    // JUCE's name for it is longer than the kernel keeps, so it would show as the program's.
    pthread_setname_np (pthread_self(), threadName);
    requestRealtimeScheduling (pthread_self(), preferredPriority);
}
