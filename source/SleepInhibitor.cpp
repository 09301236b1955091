/*
 * Takes and drops the lock through a State shared with a detached thread. acquire() marks the lock
 * wanted and starts that thread, which makes the blocking bus call without the mutex, then takes
 * it to store the descriptor or close it. release() clears the wish and closes what is held.
 * State's fields are read and written only under its mutex.
 */
#include "SleepInhibitor.h"
#include "SystemBus.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <unistd.h>

namespace
{
/** Asks logind for the lock: its descriptor (close-on-exec, so no program the recorder
    starts keeps the machine awake), or -1 and the reason. */
int askLogind (juce::String& whyNot)
{
    const systembus::Connection bus (SleepInhibitor::callTimeoutMs);

    if (bus.get() == nullptr)
    {
        whyNot = bus.whyNot();
        return -1;
    }

    const auto& sd = systembus::library();
    systembus::ScopedError error;
    systembus::Message* reply = nullptr;
    int held = -1;
    auto result = sd.callMethod (bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit", &error.error, &reply, "ssss",
                                 SleepInhibitor::what, SleepInhibitor::who, SleepInhibitor::why,
                                 SleepInhibitor::mode);

    if (result >= 0)
    {
        int inReply = -1;   // the reply's own, closed with it
        result = sd.readMessage (reply, "h", &inReply);

        // Unreferencing the reply closes its descriptor, so the lock outlives the reply only
        // through this duplicate. Starting at 3 keeps it off standard input, output and error.
        if (result >= 0 && (held = fcntl (inReply, F_DUPFD_CLOEXEC, 3)) < 0)
            result = -errno;
    }

    if (result < 0)
        whyNot = error.describe (result);

    if (reply != nullptr)
        sd.unrefMessage (reply);

    return held;
}

void sayOnce (const juce::String& whyNot)
{
    static std::atomic<bool> said { false };

    if (! said.exchange (true))
        std::fprintf (stderr, "%s: the computer may sleep during recordings (%s)\n", product::name, whyNot.toRawUTF8());
}
} // namespace

//==============================================================================
struct SleepInhibitor::State
{
    std::mutex lock;
    bool wanted = false, asking = false;
    int held = -1;
};

SleepInhibitor::SleepInhibitor() : state (std::make_shared<State>()) {}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::acquire()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->wanted = true;

    // A question still on its way serves this call too: after acquire, release, acquire, wanted is
    // true again when the single answer arrives, so it is kept.
    if (state->held >= 0 || state->asking)
        return;

    state->asking = true;

    try
    {
        std::thread ([shared = state]
        {
            juce::String whyNot;
            const auto answer = askLogind (whyNot);

            {
                const std::lock_guard<std::mutex> answered (shared->lock);
                shared->asking = false;

                // A failed answer stores -1, which leaves held as it was, so a later acquire()
                // asks again.
                if (shared->wanted && shared->held < 0)
                    shared->held = answer;
                else if (answer >= 0)
                    ::close (answer);
            }

            if (answer < 0)
                sayOnce (whyNot);
        }).detach();
    }
    catch (const std::system_error& e)
    {
        // No thread started, so nothing else would clear this flag, and later acquire() calls
        // would return without asking.
        state->asking = false;
        sayOnce (e.what());
    }
}

void SleepInhibitor::release()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->wanted = false;

    // Resetting held to -1 keeps a second release(), such as the destructor's, from closing a
    // number the system has since reused.
    if (state->held >= 0)
        ::close (std::exchange (state->held, -1));
}

bool SleepInhibitor::isHeld() const
{
    const std::lock_guard<std::mutex> guard (state->lock);
    return state->held >= 0;
}

bool SleepInhibitor::isAsking() const
{
    const std::lock_guard<std::mutex> guard (state->lock);
    return state->asking;
}
