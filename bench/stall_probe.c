/*
    Preloaded into the recorder by device_bench.py: how long its message thread goes without
    returning to its event loop. JUCE's Linux message loop waits for X and its own messages in
    poll() on the main thread; while the thread is elsewhere (opening a device, painting), no
    click or key is answered. Every such stretch of VR_STALL_MIN_US microseconds or more
    (default 5000) is appended to VR_STALL_LOG as "<start ns> <end ns>" of CLOCK_MONOTONIC.
    Nothing of the product: a bench tool only.
*/
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static uint64_t now_ns (void)
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * 1000000000ull + (uint64_t) ts.tv_nsec;
}

static uint64_t lastReturn; /* main thread only */

int poll (struct pollfd* fds, nfds_t nfds, int timeout)
{
    static int (*realPoll) (struct pollfd*, nfds_t, int);

    if (realPoll == NULL)
        realPoll = (int (*) (struct pollfd*, nfds_t, int)) dlsym (RTLD_NEXT, "poll");

    const int mainThread = syscall (SYS_gettid) == getpid();

    if (mainThread && lastReturn != 0)
    {
        static long long minNs = -1;
        static const char* path;

        if (minNs < 0)
        {
            const char* v = getenv ("VR_STALL_MIN_US");
            minNs = (v != NULL ? atoll (v) : 5000) * 1000ll;
            path = getenv ("VR_STALL_LOG");
        }

        const uint64_t now = now_ns();

        if (path != NULL && (long long) (now - lastReturn) >= minNs)
        {
            char line[64];
            const int n = snprintf (line, sizeof line, "%llu %llu\n", (unsigned long long) lastReturn,
                                    (unsigned long long) now);
            const int fd = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

            if (fd >= 0)
            {
                if (write (fd, line, (size_t) n) < 0) {}
                close (fd);
            }
        }
    }

    const int result = realPoll (fds, nfds, timeout);

    if (mainThread)
        lastReturn = now_ns();

    return result;
}
