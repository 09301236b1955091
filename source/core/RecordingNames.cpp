#include "RecordingNames.h"

namespace core
{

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
    const auto folder = juce::File::createLegalPathName (folderText);

    if (folder.isEmpty())
        return {};

    // The doubled separator collapses when the path is parsed.
    const auto path = juce::File::createLegalPathName (folder + "//" + recordingName);

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    // juce::File resolves a relative path against the working directory too, but asserts.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool isSafeRecordingName (const juce::String& recordingName)
{
    // The longest channel suffix in practice, "100.wav", must still fit a file name.
    constexpr size_t maxNameBytes = 255 - 7;

    // A leading '~' makes juce::File::getChildFile read the channel file as a home folder path.
    if (recordingName.containsAnyOf ("/\\") || recordingName.startsWithChar ('~')
        || recordingName.getNumBytesAsUTF8() > maxNameBytes)
        return false;

    // The name as it appears inside the sub-folder path once cleaned: ".:." becomes "..".
    const auto cleaned = juce::File::createLegalPathName ("//" + recordingName).substring (2);

    for (const auto& name : { recordingName, cleaned })
        if (name.isEmpty() || name == "." || name == "..")
            return false;

    return true;
}

} // namespace core
