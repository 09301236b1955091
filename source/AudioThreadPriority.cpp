#include "AudioThreadPriority.h"
#include "ProductInfo.h"
#include "RealtimeKit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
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
namespace
{
enum Role { audioRole, writerRole, numRoles };

void sayOnce (Role role, const juce::String& whyNot)
{
    static std::atomic<bool> said { false };

    if (said.exchange (true))
        return;

    rlimit limit {};
    const auto direct = getrlimit (RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0
                          ? juce::String ("RLIMIT_RTPRIO is 0")
                          : "SCHED_FIFO was refused although RLIMIT_RTPRIO is " + juce::String ((juce::int64) limit.rlim_cur);

    // Both threads ask the same way, so the audio thread's refusal is the writer's too.
    std::fprintf (stderr, "%s: %s at normal priority (no real-time rights: %s and %s)\n", product::name,
                  role == audioRole ? "the audio and disk threads run" : "the disk thread runs",
                  direct.toRawUTF8(), whyNot.toRawUTF8());
}
} // namespace

/** The threads the system refused, each waiting in a slot of its role for the helper
    thread, which asks RealtimeKit for them. */
struct AudioThreadPriority::Helper
{
    Helper()  { sem_init (&wake, 0, 0); }
    ~Helper() { sem_destroy (&wake); }

    static std::uint64_t pack (int kernelId, int priority) noexcept
    {
        return ((std::uint64_t) (std::uint32_t) kernelId << 8) | (std::uint64_t) (priority & 0xff);
    }

    /** Real-time safe: an atomic store and a semaphore post. */
    void handOver (Role role, int kernelId, int priority) noexcept
    {
        outcome[role].store (Outcome::asking);
        pending[role].store (pack (kernelId, priority));
        sem_post (&wake);
    }

    void run()
    {
        while (! quit.load())
        {
            if (sem_wait (&wake) != 0)
                continue;   // EINTR

            for (int role = 0; role < numRoles && ! quit.load(); ++role)
                if (const auto asked = pending[role].exchange (0); asked != 0)
                    ask ((Role) role, (int) (asked >> 8), (int) (asked & 0xff));
        }
    }

    void ask (Role role, int kernelId, int priority)
    {
        // The writer is handed over at every take: once granted, it stays so.
        if ((sched_getscheduler (kernelId) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO)   // RealtimeKit sets that flag
        {
            outcome[role].store (Outcome::realtime);
            return;
        }

        const auto answer = realtimekit::makeThreadRealtime (kernelId, priority);
        outcome[role].store (answer.priority > 0 ? Outcome::realtime : Outcome::normal);

        if (answer.priority == 0)
            sayOnce (role, answer.whyNot);
    }

    sem_t wake;
    std::atomic<std::uint64_t> pending[numRoles] {};
    std::atomic<Outcome> outcome[numRoles] { Outcome::none, Outcome::none };
    std::atomic<bool> quit { false };
};

AudioThreadPriority::AudioThreadPriority() : helper (std::make_shared<Helper>())
{
    try
    {
        std::thread ([shared = helper] { shared->run(); }).detach();
    }
    catch (const std::system_error& e)
    {
        helper->quit = true;
        sayOnce (audioRole, juce::String ("RealtimeKit cannot be asked: ") + e.what());
    }
}

AudioThreadPriority::~AudioThreadPriority()
{
    // The helper may be waiting for a bus that does not answer: it ends when it is back.
    helper->quit = true;
    sem_post (&helper->wake);
}

void AudioThreadPriority::promoteCallingThread() noexcept
{
    // The device's thread is new after every device change, and may get the old one's
    // pthread_t (glibc reuses them): a flag of the thread's own tells a new thread.
    thread_local bool tried = false;

    if (tried)
        return;

    tried = true;
    const auto self = (int) gettid();

    // Asking before the new id shows, so no one reads the last thread's outcome as this one's.
    helper->outcome[audioRole].store (Outcome::asking);
    tid.store (self);

    // JUCE's name for it is longer than the kernel keeps, so it would show as the program's.
    pthread_setname_np (pthread_self(), threadName);

    if (requestRealtimeScheduling (pthread_self(), preferredPriority))
        helper->outcome[audioRole].store (Outcome::realtime);
    else if (! helper->quit.load())
        helper->handOver (audioRole, self, preferredPriority);
    else
        helper->outcome[audioRole].store (Outcome::normal);
}

void AudioThreadPriority::promoteWriter (pthread_t thread, int kernelId) noexcept
{
    if (requestRealtimeScheduling (thread, writerPriority))
        helper->outcome[writerRole].store (Outcome::realtime);
    else if (kernelId > 0 && ! helper->quit.load())
        helper->handOver (writerRole, kernelId, writerPriority);
    else
        helper->outcome[writerRole].store (Outcome::normal);
}

AudioThreadPriority::Outcome AudioThreadPriority::audioOutcome() const noexcept
{
    return helper->outcome[audioRole].load();
}

AudioThreadPriority::Outcome AudioThreadPriority::writerOutcome() const noexcept
{
    return helper->outcome[writerRole].load();
}
