#include "RecordingNames.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core
{

namespace
{
juce::Result systemError (int error)
{
    return juce::Result::fail (juce::String (std::strerror (error)));
}

/** The missing folders of the path, the outermost first; stops at the first that exists. */
juce::Array<juce::File> missingFolders (const juce::File& folder)
{
    juce::Array<juce::File> missing;

    for (auto f = folder; ! f.exists() && ! f.isRoot(); f = f.getParentDirectory())
        missing.insert (0, f);

    return missing;
}
} // namespace

juce::String effectiveRecordingName (const juce::String& typedName)
{
    return typedName.isEmpty() ? juce::String ("Track") : typedName;
}

juce::String channelFileName (const juce::String& recordingName, int channelIndex)
{
    return recordingName + juce::String (channelIndex + 1).paddedLeft ('0', 2) + ".wav";
}

juce::File recordingSubFolder (const juce::String& folderText, const juce::String& recordingName)
{
    // "~/x" and relative texts would name a folder that depends on who runs the recorder
    // and from where, not the one shown.
    if (! folderText.startsWithChar ('/'))
        return {};

    return juce::File (folderText).getChildFile (recordingName);
}

bool isSafeRecordingName (const juce::String& recordingName)
{
    // The longest channel suffix in practice, "100.wav", must still fit a file name.
    constexpr size_t maxNameBytes = NAME_MAX - 7;

    // A leading '~' makes juce::File::getChildFile read the channel file as a home folder path.
    if (recordingName.containsAnyOf ("/\\") || recordingName.startsWithChar ('~')
        || recordingName.getNumBytesAsUTF8() > maxNameBytes)
        return false;

    const auto cleaned = juce::File::createLegalPathName ("//" + recordingName).substring (2);

    for (const auto& name : { recordingName, cleaned })
        if (name.isEmpty() || name == "." || name == "..")
            return false;

    return true;
}

juce::Result checkRecordingFolder (const juce::String& folderText, const juce::String& recordingName)
{
    const auto subFolder = recordingSubFolder (folderText, recordingName);

    if (subFolder == juce::File())
        return juce::Result::fail ("The folder must be a full path, starting with \"/\".");

    for (const auto& part : juce::StringArray::fromTokens (subFolder.getFullPathName(), "/", {}))
        if (part.getNumBytesAsUTF8() > NAME_MAX)
            return juce::Result::fail ("The folder name \"" + part.substring (0, 40) + "...\" is longer than "
                                       + juce::String (NAME_MAX) + " bytes.");

    // A channel number of four digits, for devices with a thousand inputs.
    const auto longestFile = subFolder.getChildFile (channelFileName (recordingName, 999));

    if (longestFile.getFullPathName().getNumBytesAsUTF8() >= PATH_MAX)
        return juce::Result::fail ("The path is longer than the system's limit of " + juce::String (PATH_MAX - 1)
                                   + " bytes.");

    const auto missing = missingFolders (subFolder);
    const auto existing = missing.isEmpty() ? subFolder : missing.getFirst().getParentDirectory();

    if (! existing.isDirectory())
        return juce::Result::fail (existing.getFullPathName() + " is a file, not a folder.");

    return juce::Result::ok();
}

juce::Result createFolderChain (const juce::File& folder, juce::Array<juce::File>* madeHere)
{
    juce::Array<juce::File> made;

    for (const auto& f : missingFolders (folder))
    {
        if (::mkdir (f.getFullPathName().toRawUTF8(), 0777) == 0)
        {
            made.add (f);
        }
        else if (const auto error = errno; ! (error == EEXIST && f.isDirectory()))   // made meanwhile by someone else
        {
            removeEmptyFolders (made);
            return systemError (error);
        }
    }

    if (! folder.isDirectory())
        return systemError (ENOTDIR);

    if (madeHere != nullptr)
        *madeHere = made;

    return juce::Result::ok();
}

void removeEmptyFolders (const juce::Array<juce::File>& folders)
{
    for (int i = folders.size(); --i >= 0;)
        ::rmdir (folders.getReference (i).getFullPathName().toRawUTF8());
}

//==============================================================================
juce::Result createTemporaryFor (const juce::File& finalFile, juce::File& temporary)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    juce::Random random;

    // "." + name + "." + six letters must still be a name the system takes.
    auto base = finalFile.getFileName();

    while (base.getNumBytesAsUTF8() + 8 > NAME_MAX)
        base = base.dropLastCharacters (1);

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::String suffix;

        for (int i = 0; i < 6; ++i)
            suffix += juce::String::charToString ((juce::juce_wchar) letters[random.nextInt ((int) sizeof (letters) - 1)]);

        const auto candidate = finalFile.getSiblingFile ("." + base + "." + suffix);

        // O_EXCL: never an existing file, whatever it is, nor a link's target. The mode is
        // the one JUCE gives the files it creates.
        const auto fd = ::open (candidate.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd >= 0)
        {
            ::close (fd);
            temporary = candidate;
            return juce::Result::ok();
        }

        if (errno != EEXIST)
            return systemError (errno);
    }

    return systemError (EEXIST);
}

juce::Result replaceWithTemporary (const juce::File& temporary, const juce::File& finalFile)
{
    if (std::rename (temporary.getFullPathName().toRawUTF8(), finalFile.getFullPathName().toRawUTF8()) != 0)
        return systemError (errno);

    return juce::Result::ok();
}

} // namespace core
