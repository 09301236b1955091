#include "WriterThread.h"

#include <unistd.h>

namespace
{
double nowMs() noexcept
{
    // The monotonic clock: never set back, whatever happens to the time of day.
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

WriterThread::WriterThread (const juce::String& name) : juce::Thread (name) {}

WriterThread::~WriterThread()
{
    stopThread (2000);
}

void WriterThread::addClient (Client* client, int millisecondsBeforeStarting)
{
    if (client == nullptr)
        return;

    const juce::ScopedLock sl (listLock);
    client->nextCallMs = nowMs() + millisecondsBeforeStarting;
    clients.addIfNotAlreadyThere (client);
    notify();
}

void WriterThread::removeClient (Client* client)
{
    // Waits for a call in progress: the callback lock is held around every call.
    const juce::ScopedLock sl1 (callbackLock);
    const juce::ScopedLock sl2 (listLock);
    clients.removeFirstMatchingValue (client);
}

int WriterThread::getNumClients() const
{
    const juce::ScopedLock sl (listLock);
    return clients.size();
}

void WriterThread::run()
{
    kernelId = (int) gettid();

    while (! threadShouldExit())
    {
        double waitMs = 500.0;

        {
            const juce::ScopedLock sl (callbackLock);
            Client* due = nullptr;

            {
                const juce::ScopedLock sl2 (listLock);
                const auto now = nowMs();

                // The client whose time came first, or how long until the next one's does.
                for (auto* client : clients)
                {
                    if (client->nextCallMs <= now && (due == nullptr || client->nextCallMs < due->nextCallMs))
                        due = client;
                    else if (client->nextCallMs > now)
                        waitMs = juce::jmin (waitMs, client->nextCallMs - now);
                }
            }

            if (due != nullptr)
            {
                const auto msUntilNextCall = due->useTimeSlice();
                const juce::ScopedLock sl2 (listLock);

                if (msUntilNextCall >= 0)
                    due->nextCallMs = nowMs() + msUntilNextCall;
                else
                    clients.removeFirstMatchingValue (due);

                continue;   // others may be due at the same instant
            }
        }

        wait (juce::jmax (1, (int) std::ceil (waitMs)));
    }
}
