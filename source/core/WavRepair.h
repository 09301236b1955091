#pragma once

#include <juce_core/juce_core.h>

namespace core
{

//==============================================================================
/**
    Makes a finished WAV file's header agree with the audio actually on disk.

    A writer that hit a full disk may have counted samples that never reached the
    file, and the RIFF size can overflow just below the RF64 switch; either leaves
    players reading past the end. The data length becomes what the file holds, in
    whole frames (a torn last frame is cut off), and the RIFF or RF64 sizes follow it.
    Only for files whose data chunk is the last chunk, as the recorder writes them.
    Returns false when the file is not a WAV file it understands.
*/
bool repairWavHeader (const juce::File& wavFile);

} // namespace core
