#pragma once

// Folders and files that refuse what the recorder asks of them in ways that hold for root
// too (permission bits do not stop root): inode flags and small tmpfs mounts. Making them
// needs root's rights: an ordinary user's tests get them through `sudo -n` (never a
// password prompt), and skip with the reason where sudo does not grant them.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support
{
/** Runs a command with root's rights: directly as root, otherwise through `sudo -n`. False
    with the reason (the command and what it said) when it did not succeed. */
inline bool runAsRoot (juce::StringArray command, juce::String& why)
{
    if (::geteuid() != 0)
    {
        command.insert (0, "-n");
        command.insert (0, "sudo");
    }

    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        why = "cannot start " + command[0];
        return false;
    }

    const auto said = process.readAllProcessOutput().trim();

    if (process.getExitCode() == 0)
        return true;

    why = command.joinIntoString (" ") + ": " + (said.isEmpty() ? "failed" : said)
          + (::geteuid() != 0 ? " (needs root, or sudo rights without a password)" : "");
    return false;
}

/** Every entry under the folder, with its size, so that a test can show that nothing was
    made, removed or changed there. */
inline juce::StringArray treeOf (const juce::File& folder)
{
    juce::StringArray entries;

    // Hidden entries too: the recorder's temporary files are hidden.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        entries.add (entry.getFile().getRelativePathFrom (folder)
                     + (entry.isDirectory() ? "/" : " " + juce::String (entry.getFileSize())));

    entries.sort (false);
    return entries;
}

/** Sets an inode flag (FS_IMMUTABLE_FL: no name in a folder can be made, removed or
    renamed; FS_APPEND_FL: a file can only grow) for the object's life, and always clears
    it again. Check ok() and skip when it is false: only root (CAP_LINUX_IMMUTABLE) on a
    file system that has the flags can set them. */
class InodeFlag
{
public:
    InodeFlag (const juce::File& f, int flagToSet) : file (f), flag (flagToSet)
    {
        setOk = change (true);
    }

    ~InodeFlag()
    {
        if (setOk)
            change (false);
    }

    bool ok() const { return setOk; }
    juce::String reason() const { return why; }

private:
    bool change (bool on)
    {
        if (::geteuid() != 0)
        {
            const auto letter = flag == FS_IMMUTABLE_FL ? "i" : flag == FS_APPEND_FL ? "a" : nullptr;
            jassert (letter != nullptr);
            return runAsRoot ({ "chattr", juce::String (on ? "+" : "-") + letter, "--", file.getFullPathName() }, why);
        }

        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
        {
            why = "cannot open " + file.getFullPathName() + ": " + juce::String (std::strerror (errno));
            return false;
        }

        int flags = 0;
        bool done = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

        if (done)
        {
            flags = on ? (flags | flag) : (flags & ~flag);
            done = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }

        if (! done)
            why = "the file system of " + file.getFullPathName() + " refuses inode flags: " + juce::String (std::strerror (errno));

        ::close (fd);
        return done;
    }

    juce::File file;
    int flag;
    bool setOk = false;
    juce::String why;

    JUCE_DECLARE_NON_COPYABLE (InodeFlag)
};

/** A small tmpfs mounted on a new folder for the object's life (`options` as for mount,
    e.g. "size=8m,nr_inodes=6": the root folder takes one inode). Check ok() and skip when
    it is false: mounting needs root and a system that lets it. */
class SmallTmpfs
{
public:
    SmallTmpfs (const juce::File& where, const juce::String& options) : folder (where)
    {
        folder.createDirectory();

        if (::geteuid() != 0)
        {
            // Owned by this user, so that what the test records can go there.
            const auto owner = "uid=" + juce::String ((int) ::geteuid()) + ",gid=" + juce::String ((int) ::getegid());
            mounted = runAsRoot ({ "mount", "-t", "tmpfs", "-o", options + "," + owner + ",mode=0755,nosuid,nodev",
                                   "vr-test", folder.getFullPathName() }, why);
            return;
        }

        mounted = ::mount ("vr-test", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.toRawUTF8()) == 0;

        if (! mounted)
            why = "cannot mount a tmpfs on " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
    }

    ~SmallTmpfs()
    {
        if (mounted)
        {
            if (::geteuid() != 0)
                runAsRoot ({ "umount", "-l", folder.getFullPathName() }, why);
            else
                ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        }

        folder.deleteRecursively();
    }

    bool ok() const { return mounted; }
    juce::String reason() const { return why; }

private:
    juce::File folder;
    bool mounted = false;
    juce::String why;

    JUCE_DECLARE_NON_COPYABLE (SmallTmpfs)
};

} // namespace testing_support
