// vcard_check: decodes the WAV files of one recording of the virtual card's pattern.
// JSON on stdout, a one-line verdict on stderr; exit 0 clean, 1 defects, 2 unreadable.

#include "vcard_check.h"
#include "vcard_signal.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
    // Goes to stderr, which leaves stdout to the JSON report.
    void usage()
    {
        std::cerr << "usage: vcard_check [--expect-channel FILE=INDEX]... [--allow-prefix] FILE.wav...\n"
                     "  --expect-channel FILE=INDEX  card channel (0-based) of FILE's first channel;\n"
                     "                               by default a mono file named ...NNN.wav is channel NNN-1\n"
                     "                               (a card channel from 256 up carries the pattern of its\n"
                     "                               number mod 256, and is checked as that)\n"
                     "  --allow-prefix               accept a gap-free run from the start followed by a torn tail\n";
    }
}

int main (int argc, char** argv)
{
    vcard::CheckOptions options;
    std::vector<std::string> paths;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        // Without a value after it, the option falls through to the branch for unknown dashes and
        // ends in the usage text.
        if (arg == "--expect-channel" && i + 1 < argc)
        {
            const std::string spec = argv[++i];
            // The last equals sign separates the parts, so a path may contain one: a=b.wav=3 means
            // channel 3 for a=b.wav.
            const auto eq = spec.find_last_of ('=');
            char* end = nullptr;
            const long channel = eq == std::string::npos ? -1 : std::strtol (spec.c_str() + eq + 1, &end, 10);

            // The test for a missing equals sign must stay first, since end is still null in that
            // case. The others reject an empty number, trailing characters and channels out of
            // range.
            if (eq == std::string::npos || end == spec.c_str() + eq + 1 || *end != '\0' || channel < 0 || channel >= VCARD_MAX_CHANNELS)
            {
                usage();
                return 2;
            }

            // checkFiles looks the path up as plain text, so it must be spelled exactly like the
            // file argument: ./a.wav does not match a.wav.
            options.expectedChannels[spec.substr (0, eq)] = (int) channel;
        }
        else if (arg == "--allow-prefix")
        {
            options.allowPrefix = true;
        }
        else if (arg == "-h" || arg == "--help" || (arg.size() > 1 && arg[0] == '-'))
        {
            usage();
            return 2;
        }
        else
        {
            paths.push_back (arg);
        }
    }

    if (paths.empty())
    {
        usage();
        return 2;
    }

    const auto report = vcard::checkFiles (paths, options);
    std::cout << vcard::toJson (report);

    // Status 2 stands for an unreadable file as well as for wrong usage.
    const int status = vcard::exitStatus (report);
    std::cerr << "vcard_check: " << (status == 0 ? "clean" : status == 1 ? "DEFECTS" : "UNREADABLE")
              << " (" << paths.size() << " file(s), start frame " << report.startFrame << ")\n";
    return status;
}
