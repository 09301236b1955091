/*
    Writes the ~/.asoundrc that makes the virtual capture cards appear, for
    in-process tests. vcard.py writes the very same text for script tests.

    ALSA reads the file once per process, on first use: write it and point HOME
    at its folder before anything in the process touches ALSA.
*/

#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vcard
{

/** One virtual card: a capture-only ALSA PCM listed as an input device named `name`. */
struct Card
{
    std::string id;                     // ALSA PCM name, e.g. "vcard_a"
    std::string name;                   // what device lists show
    int channels = 2;                   // 1 to 1024 (channel c carries the pattern of c mod 256)
    std::vector<int> rates;             // empty: 44100 48000 88200 96000 176400 192000
    std::string signal = "pattern";     // "pattern", "sine" or "silence"
    std::vector<double> levels;         // sine level per channel (the last repeats); empty: 0.5
    double frequency = 1000.0;          // sine frequency in Hz
    int failAfterMs = -1;               // >= 0: reads fail with -ENODEV this long after the start
    std::vector<std::string> formats;   // empty: FLOAT_LE S32_LE S24_3LE S24_LE S16_LE
    std::string unplugFile;             // non-empty: the card is gone while this file exists
    std::string callLog;                // non-empty: open, prepare, start, waits... recorded there
};

namespace detail
{
    inline std::string number (double v)
    {
        char buf[32];
        std::snprintf (buf, sizeof buf, "%.17g", v);
        return buf;
    }

    template <typename T, typename Format>
    std::string list (const std::vector<T>& items, Format format)
    {
        std::string out = "[";

        for (const auto& item : items)
            out += " " + format (item);

        return out + " ]";
    }

    inline std::string quoted (const std::string& s) { return "\"" + s + "\""; }
}

/** The asoundrc text for `cards`, loading the plug-in from `pluginPath`. */
inline std::string asoundrcText (const std::string& pluginPath, const std::vector<Card>& cards)
{
    using namespace detail;
    std::ostringstream out;
    out << "pcm_type.vcard {\n    lib " << quoted (pluginPath) << "\n}\n";

    for (const auto& card : cards)
    {
        out << "\npcm." << card.id << " {\n    type vcard\n    channels " << card.channels << "\n";

        if (! card.rates.empty())
            out << "    rates " << list (card.rates, [] (int r) { return std::to_string (r); }) << "\n";

        out << "    signal " << quoted (card.signal) << "\n";

        if (! card.levels.empty())
            out << "    level " << list (card.levels, number) << "\n";

        out << "    frequency " << number (card.frequency) << "\n";

        if (card.failAfterMs >= 0)
            out << "    fail_after_ms " << card.failAfterMs << "\n";

        if (! card.formats.empty())
            out << "    formats " << list (card.formats, quoted) << "\n";

        if (! card.unplugFile.empty())
            out << "    unplug_file " << quoted (card.unplugFile) << "\n";

        if (! card.callLog.empty())
            out << "    call_log " << quoted (card.callLog) << "\n";

        out << "    hint {\n        show on\n        description " << quoted (card.name + "|IOIDInput")
            << "\n    }\n}\n";
    }

    return out.str();
}

/** Writes homeDir/.asoundrc; returns false if the file could not be written. */
inline bool writeAsoundrc (const std::string& homeDir, const std::string& pluginPath, const std::vector<Card>& cards)
{
    std::ofstream file (homeDir + "/.asoundrc", std::ios::trunc);
    file << asoundrcText (pluginPath, cards);
    return static_cast<bool> (file.flush());
}

} // namespace vcard
