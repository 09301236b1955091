/*
 * Finds the capture ring this process was granted by walking the sound tree under /proc and
 * reading two small texts per substream. The walk only locates the files; a separate parser checks
 * the owner before it reads the size, so it works on plain strings too. Nothing is cached, so each
 * call reads the tree again.
 */
#include "AlsaRing.h"

namespace core
{

namespace
{
/** The value after "key:" on the line that starts with key, or an empty string. */
juce::String valueOf (const juce::String& text, const juce::String& key)
{
    // The colon test keeps a key that only begins a longer name from matching it.
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().startsWith (key) && line.fromFirstOccurrenceOf (key, false, false).trimStart().startsWithChar (':'))
            return line.fromFirstOccurrenceOf (":", false, false).trim();

    return {};
}
} // namespace

int capturedRingOf (const juce::String& statusText, const juce::String& hwParamsText, int pid)
{
    const auto owner = valueOf (statusText, "owner_pid");

    if (owner.isEmpty() || ! owner.containsOnly ("0123456789") || owner.getIntValue() != pid)
        return 0;

    const auto size = valueOf (hwParamsText, "buffer_size");
    // A missing buffer_size gives an empty string, which also ends as 0.
    return size.containsOnly ("0123456789") ? size.getIntValue() : 0;
}

int grantedCaptureRing (const juce::File& procAsound, int pid)
{
    int ring = 0;

    // card*/pcm*c/sub*: the capture substreams of every card.
    for (const auto& card : procAsound.findChildFiles (juce::File::findDirectories, false, "card*"))
        for (const auto& pcm : card.findChildFiles (juce::File::findDirectories, false, "pcm*c"))
            for (const auto& sub : pcm.findChildFiles (juce::File::findDirectories, false, "sub*"))
                if (const auto frames = capturedRingOf (sub.getChildFile ("status").loadFileAsString(),
                                                        sub.getChildFile ("hw_params").loadFileAsString(), pid);
                    frames > 0)
                    ring = ring == 0 ? frames : juce::jmin (ring, frames);   // the one that overflows first

    return ring;
}

} // namespace core
