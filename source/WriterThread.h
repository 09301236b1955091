#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

//==============================================================================
/**
    The thread that writes a recording's queues to disk: it calls each client in turn,
    each again after the number of milliseconds the client asked for.

    It does what juce::TimeSliceThread does, on the monotonic clock: that one schedules by
    the wall clock, so a clock set back by a time daemon or by hand stopped every client
    for as long, long enough for the queues to overflow and the take to end.
*/
class WriterThread final : public juce::Thread
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;

        /** Does some work; returns how many milliseconds until it wants to be called again. */
        virtual int useTimeSlice() = 0;

    private:
        friend class WriterThread;
        double nextCallMs = 0.0;
    };

    explicit WriterThread (const juce::String& name);
    ~WriterThread() override;

    /** Adds the client, to be called first after this many milliseconds. */
    void addClient (Client*, int millisecondsBeforeStarting);

    /** Removes the client; when the thread is calling it, waits until the call returns. */
    void removeClient (Client*);

    int getNumClients() const;

    /** The thread's kernel id (what RealtimeKit and /proc name it by), 0 until it runs. */
    int kernelThreadId() const noexcept { return kernelId.load(); }

private:
    void run() override;

    juce::CriticalSection callbackLock, listLock;
    juce::Array<Client*> clients;
    std::atomic<int> kernelId { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WriterThread)
};
