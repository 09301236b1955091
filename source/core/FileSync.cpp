#include "FileSync.h"

#include <fcntl.h>
#include <unistd.h>

namespace core
{

bool syncToStorage (const juce::File& fileOrFolder)
{
    // fsync works through a read-only descriptor on Linux, and that is the only way to open a folder.
    const auto fd = ::open (fileOrFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}

juce::Array<juce::File> syncRecording (const juce::Array<juce::File>& files, const juce::File& folder,
                                       const std::function<bool (const juce::File&)>& sync)
{
    juce::Array<juce::File> failed;

    for (const auto& file : files)
        if (! sync (file))
            failed.add (file);

    if (folder == juce::File())
        return failed;

    for (const auto& dir : { folder, folder.getParentDirectory() })
        if (! sync (dir))
            failed.add (dir);

    return failed;
}

} // namespace core
