/*
 * Finds why ALSA refuses an input known by its JUCE name: the list of names is rebuilt beside the
 * matching PCM ids, the id at the same index is opened for capture, and the error's text is
 * returned.
 */
#include "AlsaRefusal.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace
{
juce::String hintText (const void* hint, const char* field)
{
    // ALSA allocates this string for the caller; an absent field gives NULL, which becomes an
    // empty string.
    char* text = snd_device_name_get_hint (hint, field);
    auto s = juce::String::fromUTF8 (text);
    std::free (text);
    return s;
}

/** The ALSA name of the PCM that JUCE lists as the input `deviceName`: JUCE's names are the
    hints' descriptions (lines joined with "; "), numbered where two are alike. */
juce::String pcmListedAs (const juce::String& deviceName)
{
    juce::StringArray names, ids;
    void** hints = nullptr;

    if (snd_device_name_hint (-1, "pcm", &hints) == 0)
    {
        for (auto** h = hints; *h != nullptr; ++h)
        {
            const auto id = hintText (*h, "NAME");

            if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:")
                || id.startsWith ("plughw:") || id == "null" || id.startsWith ("dmix")
                || hintText (*h, "IOID") == "Output")
                continue;

            const auto description = hintText (*h, "DESC").replace ("\n", "; ");
            names.add (description.isNotEmpty() ? description : id);
            ids.add (id);
        }

        snd_device_name_free_hint (hints);
    }

    // Listed by JUCE when the hints lack them.
    for (const auto& [id, name] : { std::pair ("default", "Default ALSA Input"), std::pair ("pulse", "Pulseaudio input") })
    {
        if (! ids.contains (id))
        {
            names.add (name);
            ids.add (id);
        }
    }

    // Changes names in place, so indexes still match ids: two "Mic" entries become "Mic (1)" and
    // "Mic (2)".
    names.appendNumbersToDuplicates (false, true);
    // An unlisted name gives index -1, for which StringArray returns an empty string.
    return ids[names.indexOf (deviceName)];
}
} // namespace

juce::String alsaCaptureRefusal (const juce::String& deviceName)
{
    const auto id = pcmListedAs (deviceName);

    if (id.isEmpty())
        return {};

    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a busy PCM fails at once instead of waiting.
    const auto result = snd_pcm_open (&pcm, id.toRawUTF8(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);

    if (result < 0)
        return juce::String::fromUTF8 (snd_strerror (result));

    snd_pcm_close (pcm);
    return {};
}
