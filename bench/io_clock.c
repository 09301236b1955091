/*
    Clocks a program's disk calls: loaded with LD_PRELOAD, it stands in front of the C
    library's write, pwrite, fsync, fdatasync and close and, for files whose path contains
    VR_IO_CLOCK_PATH, appends one line per call to VR_IO_CLOCK_LOG once the call returns:

        <call> <start> <end> <bytes>

    start and end in seconds of CLOCK_MONOTONIC (Python's time.monotonic()), bytes what the
    call wrote (0 for the others). The stop benchmark adds up the calls that lie between the
    Stop click and the overlay's end: the time the disk took for what was still queued.
    Every call goes through unchanged.
*/
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

static int isClocked (int fd)
{
    const char* pattern = getenv ("VR_IO_CLOCK_PATH");
    char link[64], path[4096];

    if (pattern == NULL || *pattern == 0 || fd < 0)
        return 0;

    snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink (link, path, sizeof path - 1);

    if (n <= 0)
        return 0;

    path[n] = 0;
    return strstr (path, pattern) != NULL;
}

static void note (const char* call, double start, double end, long long bytes)
{
    static int logFd = -2;

    if (logFd == -2)
    {
        const char* log = getenv ("VR_IO_CLOCK_LOG");
        logFd = log != NULL ? open (log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }

    if (logFd < 0)
        return;

    char line[128];
    const int length = snprintf (line, sizeof line, "%s %.6f %.6f %lld\n", call, start, end, bytes);
    static ssize_t (*realWrite) (int, const void*, size_t);

    if (realWrite == NULL)
        realWrite = (ssize_t (*) (int, const void*, size_t)) dlsym (RTLD_NEXT, "write");

    if (length > 0)
        (void) realWrite (logFd, line, (size_t) length);
}

#define CLOCKED(call, result, bytesOf, ...)                                \
    const int clocked = isClocked (fd);                                    \
    const int savedErrno = errno;                                          \
    const double start = clocked ? now() : 0.0;                            \
    errno = savedErrno;                                                    \
    const result r = real (__VA_ARGS__);                                   \
    if (clocked)                                                           \
    {                                                                      \
        const int callErrno = errno;                                       \
        note (call, start, now(), bytesOf);                                \
        errno = callErrno;                                                 \
    }                                                                      \
    return r

ssize_t write (int fd, const void* data, size_t size)
{
    static ssize_t (*real) (int, const void*, size_t);
    if (real == NULL)
        real = (ssize_t (*) (int, const void*, size_t)) dlsym (RTLD_NEXT, "write");
    CLOCKED ("write", ssize_t, r > 0 ? (long long) r : 0, fd, data, size);
}

ssize_t pwrite (int fd, const void* data, size_t size, off_t offset)
{
    static ssize_t (*real) (int, const void*, size_t, off_t);
    if (real == NULL)
        real = (ssize_t (*) (int, const void*, size_t, off_t)) dlsym (RTLD_NEXT, "pwrite");
    CLOCKED ("pwrite", ssize_t, r > 0 ? (long long) r : 0, fd, data, size, offset);
}

ssize_t pwrite64 (int fd, const void* data, size_t size, off_t offset)
{
    return pwrite (fd, data, size, offset);
}

int fsync (int fd)
{
    static int (*real) (int);
    if (real == NULL)
        real = (int (*) (int)) dlsym (RTLD_NEXT, "fsync");
    CLOCKED ("fsync", int, 0, fd);
}

int fdatasync (int fd)
{
    static int (*real) (int);
    if (real == NULL)
        real = (int (*) (int)) dlsym (RTLD_NEXT, "fdatasync");
    CLOCKED ("fdatasync", int, 0, fd);
}

int close (int fd)
{
    static int (*real) (int);
    if (real == NULL)
        real = (int (*) (int)) dlsym (RTLD_NEXT, "close");
    CLOCKED ("close", int, 0, fd);
}
