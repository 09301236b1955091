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

/** The recording's sub-folder inside the destination folder given as text; an empty
    File when the folder text has no legal characters.
*/
juce::File recordingSubFolder (const juce::String& folderText, const juce::String& recordingName);

/** True when the name makes a sub-folder and files strictly inside the destination folder:
    one path component with no separator of either kind, not "." or ".." (also after the
    path's character cleaning), not starting with '~', and short enough for a file name.
*/
bool isSafeRecordingName (const juce::String& recordingName);

} // namespace core
