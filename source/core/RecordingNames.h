#pragma once

#include <juce_core/juce_core.h>

namespace core
{

//==============================================================================
/** The recording name to use: the typed text, or "Track" when it is empty. */
juce::String effectiveRecordingName (const juce::String& typedName);

/** File name of one channel of a recording: the name, the 1-based channel number with
    at least two digits, ".wav" (index 0 -> "Track01.wav", 99 -> "Track100.wav").
*/
juce::String channelFileName (const juce::String& recordingName, int channelIndex);

/** The recording's sub-folder: the name inside exactly the folder the text names, every
    character kept ("#", ":", "?" and the like are legal in Linux names). An empty File
    when the text is not a full path starting with "/".
*/
juce::File recordingSubFolder (const juce::String& folderText, const juce::String& recordingName);

/** True when the name makes a sub-folder and files strictly inside the destination folder:
    one path component with no separator of either kind, not "." or "..", not starting with
    '~', and short enough for a file name. Names that are empty, "." or ".." once the
    characters other systems forbid in names are dropped (":", ".:.", "?*") are refused too,
    so a name restored from settings written by any version is judged the same way.
*/
bool isSafeRecordingName (const juce::String& recordingName);

/** Ok when the system can take the files of a recording of this name in the folder the
    text names; otherwise the reason, for the user. Looks without creating anything: the
    text must be a full path, no part of it longer than a name may be, the path of the
    channel files within the system's limit, and no existing part of it a file.
*/
juce::Result checkRecordingFolder (const juce::String& folderText, const juce::String& recordingName);

/** Creates the folder and the parents it lacks. When one of them cannot be made, the ones
    made here are removed again, so a failure leaves the disk as it found it; the result
    then carries the system's reason. On success `made` (when given) lists the folders
    made here, the outermost first, so that a later step that fails can remove them.
*/
juce::Result createFolderChain (const juce::File& folder, juce::Array<juce::File>* made = nullptr);

/** Removes the folders, the last first, each only while it is empty: what something else
    has put there meanwhile stays, and so does the folder that holds it. */
void removeEmptyFolders (const juce::Array<juce::File>& folders);

//==============================================================================
/** Creates a new empty file for `finalFile` under a hidden, unique temporary name in the
    same folder (".Track01.wav.Xy12ab", the name shortened where it would pass the system's
    limit), never opening anything that already exists, so it
    can be filled and then put in place with replaceWithTemporary. Sets `temporary` to it,
    or fails with the system's reason (a full disk, a folder that refuses new names).
*/
juce::Result createTemporaryFor (const juce::File& finalFile, juce::File& temporary);

/** Puts the temporary file in the final file's place in one step: an older file of that
    name is replaced only if the new one takes its place, and is otherwise left as it was.
    An open descriptor of the temporary keeps writing into the file under its new name.
*/
juce::Result replaceWithTemporary (const juce::File& temporary, const juce::File& finalFile);

} // namespace core
