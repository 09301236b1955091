#pragma once

// What the stand-in services on a test's private system bus share: the events file the
// test reads, and serving one object under one name until the bus goes away.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace standin
{
inline FILE* events = nullptr;

/** One line in the events file, flushed at once: the test reads it while this runs. */
inline void say (const std::string& line)
{
    std::fprintf (events, "%s\n", line.c_str());
    std::fflush (events);
}

/** EVENTS_FILE [--refuse] [--bus=ADDRESS]: the file's path and whether to refuse every
    call; null (and the usage on standard error) when the arguments are not those. The bus's
    address comes as an argument too, as sudo clears the environment. */
inline const char* parseArguments (int argc, char** argv, bool& refuse)
{
    refuse = false;
    bool understood = argc >= 2 && argc <= 4;

    for (int i = 2; understood && i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument == "--refuse")
            refuse = true;
        else if (argument.rfind ("--bus=", 0) == 0)
            setenv ("DBUS_SYSTEM_BUS_ADDRESS", argument.c_str() + std::strlen ("--bus="), 1);
        else
            understood = false;
    }

    if (! understood)
    {
        std::fprintf (stderr, "usage: %s EVENTS_FILE [--refuse] [--bus=ADDRESS]\n", argv[0]);
        return nullptr;
    }

    return argv[1];
}

/** Connects to $DBUS_SYSTEM_BUS_ADDRESS, serves the vtable at path and interface, takes
    the name and says "ready"; null (and a line on standard error) when it cannot, or when
    there is no events file (parseArguments refused the arguments). */
inline sd_bus* serve (const char* eventsFile, const char* name, const char* path, const char* interface,
                      const sd_bus_vtable* vtable)
{
    if (eventsFile == nullptr)
        return nullptr;

    events = std::fopen (eventsFile, "a");
    sd_bus* bus = nullptr;

    if (events == nullptr
        || sd_bus_open_system (&bus) < 0
        || sd_bus_add_object_vtable (bus, nullptr, path, interface, vtable, nullptr) < 0
        || sd_bus_request_name (bus, name, 0) < 0)
    {
        std::fprintf (stderr, "%s stand-in: cannot serve on %s\n", name, std::getenv ("DBUS_SYSTEM_BUS_ADDRESS"));
        return nullptr;
    }

    say ("ready");
    return bus;
}

/** Whether standard input is a pipe, whose closing then ends the service: the test holds
    its other end, and cannot signal a stand-in that runs as root. */
inline bool inputIsAPipe()
{
    struct stat input {};
    return fstat (STDIN_FILENO, &input) == 0 && S_ISFIFO (input.st_mode);
}

/** Answers calls until the bus goes away or standard input (when a pipe) closes (0), or
    polling fails (1). Besides the bus it polls what `watched` adds each time, and hands the
    results to `seen`. */
inline int run (sd_bus* bus, const std::function<void (std::vector<pollfd>&)>& watched = {},
                const std::function<void (const std::vector<pollfd>&)>& seen = {})
{
    const auto watchInput = inputIsAPipe();

    for (;;)
    {
        int r;

        while ((r = sd_bus_process (bus, nullptr)) > 0) {}

        if (r < 0)
            return 0;   // the bus is gone

        std::vector<pollfd> polled { { sd_bus_get_fd (bus), (short) sd_bus_get_events (bus), 0 } };

        if (watched)
            watched (polled);

        if (watchInput)
            polled.push_back ({ STDIN_FILENO, POLLIN, 0 });

        // Short, so a timeout sd-bus keeps for itself is never missed by much.
        if (poll (polled.data(), polled.size(), 100) < 0 && errno != EINTR)
            return 1;

        if (watchInput && polled.back().revents != 0)
        {
            char byte;

            if (read (STDIN_FILENO, &byte, 1) <= 0)
                return 0;   // the test let go of it
        }

        if (seen)
            seen (polled);
    }
}
} // namespace standin
