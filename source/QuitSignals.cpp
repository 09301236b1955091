/*
 * Carries a quit signal out of the signal handler through a non-blocking pipe, whose read end the
 * message loop watches and answers with onQuit.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
int signalPipe[2] = { -1, -1 };

extern "C" void onQuitSignal (int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write (signalPipe[1], &byte, 1);
}
} // namespace

void forwardQuitSignals (std::function<void()> onQuit)
{
    if (signalPipe[0] >= 0 || ::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [onQuit = std::move (onQuit)] (int fd)
    {
        char bytes[16];

        // Emptied before the call, so signals already waiting together give one onQuit; the loop
        // ends because an empty non-blocking pipe returns -1.
        while (::read (fd, bytes, sizeof bytes) > 0) {}

        onQuit();
    });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (auto sig : { SIGTERM, SIGINT, SIGHUP })
        sigaction (sig, &action, nullptr);
}
