#pragma once

// Folders and files that refuse what the recorder asks of them, made the way root's tests
// can make them (permission bits do not stop root): inode flags and small tmpfs mounts.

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
        if (::geteuid() != 0)
        {
            why = "setting inode flags needs root";
            return;
        }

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
        if (::geteuid() != 0)
        {
            why = "mounting a tmpfs needs root";
            return;
        }

        folder.createDirectory();
        mounted = ::mount ("vr-test", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.toRawUTF8()) == 0;

        if (! mounted)
            why = "cannot mount a tmpfs on " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
    }

    ~SmallTmpfs()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);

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
