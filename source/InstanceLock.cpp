#include "InstanceLock.h"
#include "core/XdgFolders.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
juce::String systemReason (int errorNumber)
{
    return ::strerror (errorNumber);
}

/** Why a folder could not be opened as one, in the user's terms. */
juce::String whyNotAFolder (const juce::File& path, int errorNumber)
{
    struct stat info {};

    if (::lstat (path.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISLNK (info.st_mode))
            return "is a symbolic link; the lock needs a real folder of this user's";

        if (! S_ISDIR (info.st_mode))
            return "is not a folder";
    }

    return systemReason (errorNumber);
}

juce::String octalMode (mode_t mode)
{
    char text[8];
    std::snprintf (text, sizeof text, "%04o", (unsigned) (mode & 07777));
    return text;
}

/** The socket's address. A long folder path does not fit in sun_path; the folder's open
    descriptor names the same folder in a few bytes. */
bool socketAddress (const juce::File& socketFile, int folderFd, sockaddr_un& address)
{
    auto path = socketFile.getFullPathName().toStdString();

    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string (folderFd) + "/" + socketFile.getFileName().toStdString();

    if (folderFd < 0 || path.size() >= sizeof address.sun_path)
        return false;

    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}
} // namespace

//==============================================================================
InstanceLock::Place InstanceLock::placeFor (const juce::String& runtimeDir, const juce::String& cacheHome,
                                            const juce::File& home)
{
    if (runtimeDir.startsWithChar ('/'))
        return { juce::File (runtimeDir), false };

    return { core::xdgFolder (cacheHome, home.getChildFile (".cache")).getChildFile ("vorlan-recorder"), true };
}

InstanceLock::Place InstanceLock::placeForThisUser()
{
    const auto variable = [] (const char* name) { return juce::String (juce::CharPointer_UTF8 (::getenv (name))); };

    return placeFor (variable ("XDG_RUNTIME_DIR"), variable ("XDG_CACHE_HOME"),
                     juce::File::getSpecialLocation (juce::File::userHomeDirectory));
}

//==============================================================================
InstanceLock::InstanceLock (const Place& place)
    : folder (place.folder)
{
    state = take (place.mayCreateFolder);
}

InstanceLock::~InstanceLock()
{
    if (callbackRegistered)
        juce::LinuxEventLoop::unregisterFdCallback (listenFd);

    // The socket goes before the lock: once the lock is free, the next holder's socket has this name.
    if (listenFd >= 0)
    {
        ::unlinkat (folderFd, socketFileName, 0);
        ::close (listenFd);
    }

    if (lockFd >= 0)
        ::close (lockFd);

    if (folderFd >= 0)
        ::close (folderFd);
}

InstanceLock::State InstanceLock::fail (const juce::File& path, const juce::String& reason)
{
    error = path.getFullPathName() + ": " + reason;
    return State::failed;
}

InstanceLock::State InstanceLock::take (bool mayCreateFolder)
{
    if (folder == juce::File())
        return fail (folder, "no folder for the lock: neither XDG_RUNTIME_DIR nor a home folder is known");

    const auto folderPath = folder.getFullPathName();

    if (mayCreateFolder)
    {
        folder.getParentDirectory().createDirectory();

        if (::mkdir (folderPath.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return fail (folder, systemReason (errno));
    }

    // Opened once and checked through the descriptor, so what is checked is what is used.
    folderFd = ::open (folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (folderFd < 0)
        return fail (folder, whyNotAFolder (folder, errno));

    struct stat info {};

    if (::fstat (folderFd, &info) != 0)
        return fail (folder, systemReason (errno));

    if (info.st_uid != ::geteuid())
        return fail (folder, "belongs to user " + juce::String ((int) info.st_uid)
                                 + ", and this is user " + juce::String ((int) ::geteuid()));

    if ((info.st_mode & 077) != 0)
        return fail (folder, "is open to other users (mode " + octalMode (info.st_mode) + "); it must be 0700");

    lockFd = ::openat (folderFd, lockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);

    if (lockFd < 0)
        return fail (getLockFile(), errno == ELOOP ? juce::String ("is a symbolic link") : systemReason (errno));

    if (::fstat (lockFd, &info) != 0 || ! S_ISREG (info.st_mode))
        return fail (getLockFile(), "is not a regular file");

    // An open-file-description lock: a second open of the file conflicts even in this process,
    // and closing some other descriptor of the file does not drop it.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;

    if (::fcntl (lockFd, F_OFD_SETLK, &whole) != 0)
    {
        const auto reason = errno;
        ::close (lockFd);
        lockFd = -1;

        if (reason == EAGAIN || reason == EACCES)
            return State::held;

        return fail (getLockFile(), systemReason (reason));
    }

    // The holder's pid, for whoever looks: a lock query cannot tell it for this kind of lock.
    const auto pid = std::to_string (::getpid()) + "\n";
    [[maybe_unused]] auto truncated = ::ftruncate (lockFd, 0);
    [[maybe_unused]] auto written = ::pwrite (lockFd, pid.data(), pid.size(), 0);

    listenForFrontRequests();
    return State::acquired;
}

void InstanceLock::listenForFrontRequests()
{
    // Left by a holder that crashed; only the lock's holder gets here, so it is nobody's now.
    ::unlinkat (folderFd, socketFileName, 0);

    sockaddr_un address;

    if (! socketAddress (getSocketFile(), folderFd, address))
        return;

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    // Without the socket a second start cannot bring this window forward; the lock still holds.
    if (listenFd >= 0
        && (::bind (listenFd, reinterpret_cast<const sockaddr*> (&address), sizeof address) != 0
            || ::listen (listenFd, 8) != 0))
    {
        ::close (listenFd);
        listenFd = -1;
    }
}

//==============================================================================
bool InstanceLock::askHolderToComeToFront() const
{
    sockaddr_un address;

    if (state != State::held || ! socketAddress (getSocketFile(), folderFd, address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    // The connection itself is the request; a full backlog means enough requests are waiting.
    const auto reached = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof address) == 0;
    ::close (fd);
    return reached;
}

int InstanceLock::takeFrontRequests()
{
    int count = 0;

    while (listenFd >= 0)
    {
        const int connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
        {
            if (errno == EINTR)
                continue;

            break;
        }

        ::close (connection);
        ++count;
    }

    return count;
}

void InstanceLock::onFrontRequest (std::function<void()> onRequest)
{
    if (listenFd < 0 || callbackRegistered)
        return;

    juce::LinuxEventLoop::registerFdCallback (listenFd, [this, onRequest = std::move (onRequest)] (int)
    {
        if (takeFrontRequests() > 0)
            onRequest();
    });

    callbackRegistered = true;
}
