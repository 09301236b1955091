#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <pthread.h>

//==============================================================================
/** Asks for real-time (SCHED_FIFO) scheduling of a thread at the given priority, or at
    the lower one the user's RLIMIT_RTPRIO grants; false where the system refuses it,
    and the thread keeps its normal priority. Allocates nothing and logs nothing. */
bool requestRealtimeScheduling (pthread_t thread, int priority) noexcept;

//==============================================================================
/**
    Real-time scheduling for the audio thread and the disk writer. JUCE's ALSA thread runs
    at normal priority on Linux, so a busy machine can hold it off long enough to lose audio.

    Each thread asks the system first. Where that is refused (an ordinary user's
    RLIMIT_RTPRIO is 0), the thread is handed to a helper thread of this object's, which
    asks the desktop's RealtimeKit (see RealtimeKit.h): that question waits for the system
    bus, which the audio thread must never do. Where neither grants it, one line on standard
    error says so, once per process.

    The audio callback calls promoteCallingThread() every time; the first call on a
    thread names it and asks for SCHED_FIFO, later calls only read a flag of the
    thread's own.
*/
class AudioThreadPriority final
{
public:
    AudioThreadPriority();
    ~AudioThreadPriority();

    /** Real-time safe: no allocation, no lock, no logging. */
    void promoteCallingThread() noexcept;

    /** The disk writer's thread, by its handle and its kernel id (see WriterThread). */
    void promoteWriter (pthread_t thread, int kernelId) noexcept;

    /** The kernel id of the last thread this asked for (granted or not), 0 before the first
        callback. Once it shows a new thread, audioOutcome() is that thread's. */
    int threadId() const noexcept { return tid.load(); }

    /** What came of the last request for a thread. */
    enum class Outcome { none, asking, realtime, normal };
    Outcome audioOutcome() const noexcept;
    Outcome writerOutcome() const noexcept;

    /** What tools such as top -H and gdb show for the audio thread (at most 15 characters). */
    static constexpr const char* threadName = "Audio capture";

    /** A moderate priority: below the kernel's interrupt threads (50), which the device itself needs. */
    static constexpr int preferredPriority = 40;

    /** For the disk writer: above every normal program, below anything else real-time,
        so a busy desktop cannot hold it off until the channels' queues are full. */
    static constexpr int writerPriority = 1;

private:
    struct Helper;
    std::atomic<int> tid { 0 };
    std::shared_ptr<Helper> helper;   // shared with its thread, which may still wait for the bus

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioThreadPriority)
};
