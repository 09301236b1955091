// A stand-in for RealtimeKit on a private bus, for the real-time scheduling tests. Like the
// real service it makes the asked thread SCHED_FIFO itself (so it must run with the right
// to, e.g. as root), only for a thread of the calling process, only up to its
// MaxRealtimePriority, and only for a process whose RLIMIT_RTTIME is at most RTTimeUSecMax.
//
//   rtkit_standin EVENTS_FILE [--refuse] [--bus=ADDRESS]
//
// It connects to ADDRESS (or $DBUS_SYSTEM_BUS_ADDRESS), takes the name org.freedesktop.RealtimeKit1 and
// appends one line per event to EVENTS_FILE:
//   ready                          the name is taken: calls reach it from now on
//   realtime PID TID PRIORITY      a call, with what it asked for
//   granted                        that thread is SCHED_FIFO at that priority now
//   refused REASON                 that call was answered with an error (always with --refuse)
// It runs until it is killed, the bus goes away or its standard input (a pipe) closes.
#include "Standin.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using standin::say;

namespace
{
constexpr std::int32_t maxRealtimePriority = 20;
constexpr std::int32_t minNiceLevel = -15;
constexpr std::int64_t rttimeUSecMax = 200000;
bool refuse = false;

/** The process's RLIMIT_RTTIME (soft, hard) as its /proc/PID/limits states it; -1 for unlimited. */
bool readRealtimeTimeout (std::uint64_t pid, long long& soft, long long& hard)
{
    std::ifstream limits ("/proc/" + std::to_string (pid) + "/limits");

    for (std::string line; std::getline (limits, line);)
    {
        if (line.rfind ("Max realtime timeout", 0) != 0)
            continue;

        char a[32] = {}, b[32] = {};

        if (std::sscanf (line.c_str() + std::strlen ("Max realtime timeout"), "%31s %31s", a, b) != 2)
            return false;

        soft = std::strcmp (a, "unlimited") == 0 ? -1 : std::atoll (a);
        hard = std::strcmp (b, "unlimited") == 0 ? -1 : std::atoll (b);
        return true;
    }

    return false;
}

int refuseWith (sd_bus_error* error, const char* name, const std::string& reason)
{
    say ("refused " + reason);
    return sd_bus_error_set (error, name, reason.c_str());
}

int makeRealtime (sd_bus_message* call, std::uint64_t pid, std::uint64_t tid, std::uint32_t priority, sd_bus_error* error)
{
    say ("realtime " + std::to_string (pid) + " " + std::to_string (tid) + " " + std::to_string (priority));

    if (refuse)
        return refuseWith (error, SD_BUS_ERROR_ACCESS_DENIED, "Operation not permitted");

    // The caller may ask only for a thread of its own process.
    sd_bus_creds* creds = nullptr;
    pid_t caller = 0;
    const auto r = sd_bus_query_sender_creds (call, SD_BUS_CREDS_PID, &creds);

    if (r < 0 || sd_bus_creds_get_pid (creds, &caller) < 0)
    {
        sd_bus_creds_unref (creds);
        return refuseWith (error, SD_BUS_ERROR_ACCESS_DENIED, "the caller's process is not known");
    }

    sd_bus_creds_unref (creds);
    struct stat task {};

    if ((std::uint64_t) caller != pid
        || stat (("/proc/" + std::to_string (pid) + "/task/" + std::to_string (tid)).c_str(), &task) != 0)
        return refuseWith (error, SD_BUS_ERROR_ACCESS_DENIED, "not a thread of the caller's process");

    if (priority < 1 || (std::int32_t) priority > maxRealtimePriority)
        return refuseWith (error, SD_BUS_ERROR_INVALID_ARGS, "priority out of range");

    long long soft = 0, hard = 0;

    if (! readRealtimeTimeout (pid, soft, hard) || soft < 0 || hard < 0 || soft > rttimeUSecMax || hard > rttimeUSecMax)
        return refuseWith (error, SD_BUS_ERROR_ACCESS_DENIED, "RLIMIT_RTTIME above RTTimeUSecMax");

    sched_param param {};
    param.sched_priority = (int) priority;

    if (sched_setscheduler ((pid_t) tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        return refuseWith (error, SD_BUS_ERROR_ACCESS_DENIED, std::strerror (errno));

    say ("granted");
    return sd_bus_reply_method_return (call, "");
}

int withPid (sd_bus_message* call, void*, sd_bus_error* error)
{
    std::uint64_t pid = 0, tid = 0;
    std::uint32_t priority = 0;

    if (const auto r = sd_bus_message_read (call, "ttu", &pid, &tid, &priority); r < 0)
        return r;

    return makeRealtime (call, pid, tid, priority, error);
}

int ofCaller (sd_bus_message* call, void*, sd_bus_error* error)
{
    std::uint64_t tid = 0;
    std::uint32_t priority = 0;
    sd_bus_creds* creds = nullptr;
    pid_t caller = 0;

    if (const auto r = sd_bus_message_read (call, "tu", &tid, &priority); r < 0)
        return r;

    if (sd_bus_query_sender_creds (call, SD_BUS_CREDS_PID, &creds) >= 0)
        sd_bus_creds_get_pid (creds, &caller);

    sd_bus_creds_unref (creds);
    return makeRealtime (call, (std::uint64_t) caller, tid, priority, error);
}

int property (sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void*, sd_bus_error*)
{
    if (std::strcmp (name, "MaxRealtimePriority") == 0)  return sd_bus_message_append (reply, "i", maxRealtimePriority);
    if (std::strcmp (name, "MinNiceLevel") == 0)         return sd_bus_message_append (reply, "i", minNiceLevel);
    return sd_bus_message_append (reply, "x", rttimeUSecMax);
}

const sd_bus_vtable service[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_METHOD ("MakeThreadRealtime", "tu", "", ofCaller, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD ("MakeThreadRealtimeWithPID", "ttu", "", withPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY ("MaxRealtimePriority", "i", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("MinNiceLevel", "i", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY ("RTTimeUSecMax", "x", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END
};
} // namespace

int main (int argc, char** argv)
{
    auto* bus = standin::serve (standin::parseArguments (argc, argv, refuse), "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                "org.freedesktop.RealtimeKit1", service);
    return bus == nullptr ? 1 : standin::run (bus);
}
