/*
 * Asks RealtimeKit over the system bus to make one thread real-time, in a fixed order: read the
 * service's two limits, clamp the priority, lower this process's RLIMIT_RTTIME, then send the
 * request. A step that fails ends the attempt with the reason in whyNot and priority still 0, so a
 * caller can tell a grant by the priority alone.
 */
#include "RealtimeKit.h"
#include "SystemBus.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace realtimekit
{
namespace
{
// Value must be as wide as the D-Bus type that `type` names ('i' 32 bits, 'x' 64), since the bus
// call writes through its bare address.
template <typename Value>
bool readProperty (const systembus::Connection& bus, const char* name, char type, Value& value, juce::String& whyNot)
{
    systembus::ScopedError error;
    const auto result = systembus::library().getPropertyTrivial (bus.get(), service, objectPath, interface, name,
                                                                 &error.error, type, &value);
    if (result < 0)
        whyNot = error.describe (result);

    return result >= 0;
}

/** RLIMIT_RTTIME, soft and hard, at most `maxUs`: a lower limit already set is kept. */
juce::String limitRealtimeCpu (std::int64_t maxUs)
{
    rlimit limit {};

    if (getrlimit (RLIMIT_RTTIME, &limit) != 0)
        return std::strerror (errno);

    // RLIM_INFINITY is the largest rlim_t, so an unlimited side never wins: with maxUs 200000,
    // soft 150000 and hard unlimited, both become 150000. An unprivileged process cannot raise the
    // hard limit again.
    const auto wanted = std::min ({ (rlim_t) maxUs, limit.rlim_max, limit.rlim_cur });
    const rlimit lowered { wanted, wanted };

    if (setrlimit (RLIMIT_RTTIME, &lowered) != 0)
        return std::strerror (errno);

    return {};
}
} // namespace

Answer makeThreadRealtime (pid_t tid, int priority)
{
    Answer answer;
    const systembus::Connection bus (callTimeoutMs);
    std::int32_t maxPriority = 0;
    std::int64_t rttimeMaxUs = 0;
    juce::String whyNot;

    if (bus.get() == nullptr)
        whyNot = bus.whyNot();
    else
        readProperty (bus, "MaxRealtimePriority", 'i', maxPriority, whyNot)
            && readProperty (bus, "RTTimeUSecMax", 'x', rttimeMaxUs, whyNot);

    if (whyNot.isNotEmpty())
    {
        answer.whyNot = "RealtimeKit is not available: " + whyNot;
        return answer;
    }

    priority = std::min (priority, (int) maxPriority);

    if (priority < 1)
    {
        answer.whyNot = "RealtimeKit refused: it allows no real-time priority (MaxRealtimePriority is "
                        + juce::String (maxPriority) + ")";
        return answer;
    }

    if (rttimeMaxUs <= 0)
    {
        answer.whyNot = "RealtimeKit refused: RTTimeUSecMax is " + juce::String (rttimeMaxUs);
        return answer;
    }

    // The lowered limit stays in force even when the request below is refused.
    if (const auto refused = limitRealtimeCpu (rttimeMaxUs); refused.isNotEmpty())
    {
        answer.whyNot = "RealtimeKit refused: RLIMIT_RTTIME cannot be set to " + juce::String (rttimeMaxUs) + " us: " + refused;
        return answer;
    }

    systembus::ScopedError error;
    systembus::Message* reply = nullptr;
    // The trailing arguments are variadic, so the casts must give exactly the widths "ttu" reads:
    // two 64-bit values, then one of 32 bits.
    const auto result = systembus::library().callMethod (bus.get(), service, objectPath, interface,
                                                         "MakeThreadRealtimeWithPID", &error.error, &reply, "ttu",
                                                         (std::uint64_t) getpid(), (std::uint64_t) tid,
                                                         (std::uint32_t) priority);
    if (reply != nullptr)
        systembus::library().unrefMessage (reply);

    if (result < 0)
        answer.whyNot = "RealtimeKit refused: " + error.describe (result);
    else
        answer.priority = priority;

    return answer;
}
} // namespace realtimekit
