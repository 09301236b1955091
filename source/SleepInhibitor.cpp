#include "SleepInhibitor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <unistd.h>

namespace
{
// The few sd-bus calls used here, declared by their stable ABI (sd-bus.h), so building the
// recorder needs no libsystemd headers.
struct BusError
{
    const char* name = nullptr;
    const char* message = nullptr;
    int needFree = 0;
};

struct Bus;
struct BusMessage;

struct SdBus
{
    int (*openSystem) (Bus**) = nullptr;
    int (*callMethod) (Bus*, const char*, const char*, const char*, const char*, BusError*, BusMessage**,
                       const char*, ...) = nullptr;
    int (*readMessage) (BusMessage*, const char*, ...) = nullptr;
    BusMessage* (*unrefMessage) (BusMessage*) = nullptr;
    Bus* (*flushCloseUnref) (Bus*) = nullptr;
    void (*freeError) (BusError*) = nullptr;
    int (*setMethodCallTimeout) (Bus*, std::uint64_t) = nullptr;   // since systemd 240; optional

    juce::String unusable;   // why it cannot be used; empty when it can
};

const SdBus& sdBus()
{
    static const SdBus loaded = []
    {
        SdBus sd;

        // Left loaded for the process's life, as a linked library would be.
        auto* library = dlopen ("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            sd.unusable = dlerror();
            return sd;
        }

        const auto find = [&] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));

            if (function == nullptr && sd.unusable.isEmpty())
                sd.unusable = juce::String ("libsystemd.so.0 has no ") + name;
        };

        find (sd.openSystem, "sd_bus_open_system");
        find (sd.callMethod, "sd_bus_call_method");
        find (sd.readMessage, "sd_bus_message_read");
        find (sd.unrefMessage, "sd_bus_message_unref");
        find (sd.flushCloseUnref, "sd_bus_flush_close_unref");
        find (sd.freeError, "sd_bus_error_free");
        sd.setMethodCallTimeout = reinterpret_cast<decltype (sd.setMethodCallTimeout)> (
            dlsym (library, "sd_bus_set_method_call_timeout"));
        return sd;
    }();

    return loaded;
}

/** Asks logind for the lock: its descriptor (close-on-exec, so no program the recorder
    starts keeps the machine awake), or -1 and the reason. */
int askLogind (juce::String& whyNot)
{
    const auto& sd = sdBus();

    if (sd.unusable.isNotEmpty())
    {
        whyNot = sd.unusable;
        return -1;
    }

    Bus* bus = nullptr;

    if (const auto opened = sd.openSystem (&bus); opened < 0)
    {
        whyNot = "no system bus: " + juce::String (std::strerror (-opened));
        return -1;
    }

    if (sd.setMethodCallTimeout != nullptr)
        sd.setMethodCallTimeout (bus, (std::uint64_t) SleepInhibitor::callTimeoutMs * 1000);

    BusError error;
    BusMessage* reply = nullptr;
    int held = -1;
    auto result = sd.callMethod (bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                 SleepInhibitor::what, SleepInhibitor::who, SleepInhibitor::why,
                                 SleepInhibitor::mode);

    if (result >= 0)
    {
        int inReply = -1;   // the reply's own, closed with it
        result = sd.readMessage (reply, "h", &inReply);

        if (result >= 0 && (held = fcntl (inReply, F_DUPFD_CLOEXEC, 3)) < 0)
            result = -errno;
    }

    if (result < 0)
        whyNot = error.message != nullptr ? juce::String (error.message) : juce::String (std::strerror (-result));

    if (reply != nullptr)
        sd.unrefMessage (reply);

    sd.freeError (&error);
    sd.flushCloseUnref (bus);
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
        state->asking = false;
        sayOnce (e.what());
    }
}

void SleepInhibitor::release()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->wanted = false;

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
