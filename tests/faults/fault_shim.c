/*
    Makes the disk fail under chosen files of a real program: loaded with LD_PRELOAD, it
    stands in front of the C library's write, pwrite, fsync and fdatasync.

    VR_FAULT_PATH    the files it hits: those whose path contains this text (none when unset)
    VR_FAULT         "fsync":  fsync and fdatasync fail, and sync nothing
                     "slowsync": fsync and fdatasync wait VR_FAULT_BYTES milliseconds first,
                               then sync (a slow disk: Stop's finishing takes that long)
                     "write":  a write that would take the file past VR_FAULT_BYTES writes up
                               to there (a short write, as on a full disk) and the next fails
                     "short":  every write takes at most VR_FAULT_BYTES bytes
    VR_FAULT_BYTES   the length or count above
    VR_FAULT_ERRNO   the errno of a failure (EIO when unset)
    VR_FAULT_LOG     a file that gets one line per write or sync of a file it hits, once the
                     call has returned: "write <path>", "fsync <path>" or "fsync-failed <path>"
                     (nothing when unset);
                     written at once, so it is complete however the program ends

    Every other call goes through unchanged.
*/
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static const char* setting (const char* name)
{
    const char* value = getenv (name);
    return value != NULL ? value : "";
}

static int faultIs (const char* mode)
{
    return strcmp (setting ("VR_FAULT"), mode) == 0;
}

static long long faultBytes (void)
{
    return atoll (setting ("VR_FAULT_BYTES"));
}

static int faultErrno (void)
{
    const int error = atoi (setting ("VR_FAULT_ERRNO"));
    return error > 0 ? error : EIO;
}

/* The path the descriptor refers to, when it is a file the fault is for; else NULL. */
static const char* hitPath (int fd, char* path, size_t size)
{
    const char* pattern = setting ("VR_FAULT_PATH");
    char link[64];

    if (*pattern == 0)
        return NULL;

    snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink (link, path, size - 1);

    if (length <= 0)
        return NULL;

    path[length] = 0;
    return strstr (path, pattern) != NULL ? path : NULL;
}

static int hits (int fd)
{
    char path[4096];
    return hitPath (fd, path, sizeof path) != NULL;
}

static void* real (const char* name)
{
    return dlsym (RTLD_NEXT, name);
}

/* Appends "<what> <path>" to VR_FAULT_LOG for a file the fault is for, in one write of the
   real call, so lines of several threads never mix. errno is left as the call left it. */
static void logCall (const char* what, int fd)
{
    const char* logPath = setting ("VR_FAULT_LOG");
    char path[4096], line[4200];

    if (*logPath == 0 || hitPath (fd, path, sizeof path) == NULL)
        return;

    const int savedErrno = errno;
    const int length = snprintf (line, sizeof line, "%s %s\n", what, path);
    const int log = open (logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (log >= 0)
    {
        ssize_t (*realWrite) (int, const void*, size_t) = (ssize_t (*) (int, const void*, size_t)) real ("write");
        if (length > 0 && (size_t) length < sizeof line)
            realWrite (log, line, (size_t) length);
        close (log);
    }

    errno = savedErrno;
}

/* How much of a write of `count` bytes at `offset` the fault lets through; -1 with errno set
   when it fails. */
static ssize_t allowed (int fd, size_t count, off_t offset)
{
    if (! hits (fd))
        return (ssize_t) count;

    const long long bytes = faultBytes();

    if (faultIs ("short") && bytes > 0 && (long long) count > bytes)
        return (ssize_t) bytes;

    if (faultIs ("write") && (long long) offset + (long long) count > bytes)
    {
        if ((long long) offset >= bytes)
        {
            errno = faultErrno();
            return -1;
        }

        return (ssize_t) (bytes - offset);
    }

    return (ssize_t) count;
}

ssize_t write (int fd, const void* data, size_t count)
{
    static ssize_t (*next) (int, const void*, size_t);
    if (next == NULL)
        next = (ssize_t (*) (int, const void*, size_t)) real ("write");

    const off_t offset = hits (fd) ? lseek (fd, 0, SEEK_CUR) : 0;
    const ssize_t n = allowed (fd, count, offset < 0 ? 0 : offset);
    const ssize_t done = n < 0 ? -1 : next (fd, data, (size_t) n);
    logCall ("write", fd);
    return done;
}

static ssize_t positionedWrite (const char* name, int fd, const void* data, size_t count, off_t offset)
{
    ssize_t (*next) (int, const void*, size_t, off_t) = (ssize_t (*) (int, const void*, size_t, off_t)) real (name);
    const ssize_t n = allowed (fd, count, offset);
    const ssize_t done = n < 0 ? -1 : next (fd, data, (size_t) n, offset);
    logCall ("write", fd);
    return done;
}

ssize_t pwrite (int fd, const void* data, size_t count, off_t offset)
{
    return positionedWrite ("pwrite", fd, data, count, offset);
}

ssize_t pwrite64 (int fd, const void* data, size_t count, off64_t offset)
{
    return positionedWrite ("pwrite64", fd, data, count, (off_t) offset);
}

static int failOrSync (const char* name, int fd)
{
    if (faultIs ("fsync") && hits (fd))
    {
        errno = faultErrno();
        logCall ("fsync-failed", fd);
        return -1;
    }

    if (faultIs ("slowsync") && hits (fd))
    {
        const long long ms = faultBytes();
        struct timespec pause = { (time_t) (ms / 1000), (long) (ms % 1000) * 1000000L };
        while (nanosleep (&pause, &pause) != 0 && errno == EINTR) {}
    }

    const int result = ((int (*) (int)) real (name)) (fd);
    logCall (result == 0 ? "fsync" : "fsync-failed", fd);
    return result;
}

int fsync (int fd)
{
    return failOrSync ("fsync", fd);
}

int fdatasync (int fd)
{
    return failOrSync ("fdatasync", fd);
}
