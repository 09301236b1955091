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

/** What makes a header agree with its file; see planWavRepair. */
struct WavRepairPlan
{
    size_t headerLength = 0;    // write the header's first bytes back at 0; 0: not understood
    juce::uint64 padAt = 0;     // where a zero pad byte goes after odd data (0: none)
    juce::uint64 length = 0;    // the file's length once repaired, its pad byte included
};

/**
    The repair of repairWavHeader for a file of `fileSize` bytes whose first `size` bytes are
    in `header`: the header is changed in place to declare the whole frames the file holds.
    The caller writes it back, writes the pad byte and cuts the file to `length` when longer.
*/
WavRepairPlan planWavRepair (juce::uint8* header, size_t size, juce::uint64 fileSize);

//==============================================================================
/**
    The audio length a WAV header declares (the ds64 one in an RF64 header), or -1 when
    `header`, the file's first `size` bytes, holds no header it understands through the
    data chunk's own header.
*/
juce::int64 declaredWavDataSize (const juce::uint8* header, size_t size);

/**
    The audio a file of `fileSize` bytes holds after the header in its first `size` bytes,
    in whole frames (0 when it ends inside the header), or -1 when the header is not one
    it understands.
*/
juce::int64 wavDataHeld (const juce::uint8* header, size_t size, juce::uint64 fileSize);

/**
    Sets the sizes in a WAV header (the file's first `size` bytes, laid out as JUCE's
    writer lays them out: data is the last chunk) for `dataSize` bytes of audio.

    JUCE's writer switches to RF64 only once the audio itself passes 4 GiB, so for audio
    ending in the last hundred bytes below that, the 32-bit RIFF size overflows. Such a
    header becomes the equivalent RF64 one: the JUNK chunk JUCE reserves for the purpose
    becomes the ds64 chunk. Returns the header's length (where the audio starts), or 0
    when it is not a header it understands; the header is left unchanged then.
*/
size_t setWavDataSize (juce::uint8* header, size_t size, juce::uint64 dataSize);

} // namespace core
