// A stand-in for systemd-logind's Inhibit call on a private bus, for the sleep inhibitor's
// tests. Each lock it hands out is the write end of a pipe whose read end it keeps, so it
// sees when the last holder closes the lock.
//
//   logind_standin EVENTS_FILE [--refuse] [--bus=ADDRESS]
//
// It connects to ADDRESS (or $DBUS_SYSTEM_BUS_ADDRESS), takes the name org.freedesktop.login1 and
// appends one line per event to EVENTS_FILE:
//   ready                          the name is taken: calls reach it from now on
//   inhibit WHAT|WHO|WHY|MODE      a call, with what it asked for
//   refused                        that call was answered with AccessDenied (--refuse)
//   released N                     the N-th lock handed out was let go by every holder
// It runs until it is killed, the bus goes away or its standard input (a pipe) closes.
#include "Standin.h"

#include <fcntl.h>
#include <unistd.h>

using standin::say;

namespace
{
bool refuse = false;

struct HandedLock
{
    int readEnd;
    int number;
};

std::vector<HandedLock> handed;
int handedCount = 0;

int inhibit (sd_bus_message* call, void*, sd_bus_error* error)
{
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;

    if (const auto r = sd_bus_message_read (call, "ssss", &what, &who, &why, &mode); r < 0)
        return r;

    say (std::string ("inhibit ") + what + "|" + who + "|" + why + "|" + mode);

    if (refuse)
    {
        say ("refused");
        return sd_bus_error_set (error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
    }

    int ends[2];

    if (pipe2 (ends, O_CLOEXEC) < 0)
        return -errno;

    // The reply carries a copy of the write end; this process keeps none.
    const auto r = sd_bus_reply_method_return (call, "h", ends[1]);
    close (ends[1]);

    if (r < 0)
    {
        close (ends[0]);
        return r;
    }

    handed.push_back ({ ends[0], ++handedCount });
    return 1;
}

const sd_bus_vtable manager[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_METHOD ("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END
};
} // namespace

int main (int argc, char** argv)
{
    auto* bus = standin::serve (standin::parseArguments (argc, argv, refuse), "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", manager);

    if (bus == nullptr)
        return 1;

    return standin::run (bus,
        [] (std::vector<pollfd>& watched)
        {
            for (const auto& lock : handed)
                watched.push_back ({ lock.readEnd, POLLIN, 0 });
        },
        [] (const std::vector<pollfd>& watched)
        {
            for (size_t i = handed.size(); i-- > 0;)
            {
                if (watched[i + 1].revents == 0)
                    continue;

                char byte;

                if (read (handed[i].readEnd, &byte, 1) == 0)   // every write end is closed
                {
                    say ("released " + std::to_string (handed[i].number));
                    close (handed[i].readEnd);
                    handed.erase (handed.begin() + (long) i);
                }
            }
        });
}
