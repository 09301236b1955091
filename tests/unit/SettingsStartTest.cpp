// Whatever takes the settings file's place (hostile document types, devices, pipes, links,
// folders, files too large or that cannot be read), a start shows the window with what can
// be trusted in it, or the first-start values, without hanging, crashing or eating memory.
// Each case is a start of this test program in a process and HOME of its own, with its
// address space limited, ended when it runs far longer than a start without a file.
#include "AppFixture.h"
#include "ChildProcess.h"
#include "core/SettingsFormat.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <linux/capability.h>

#include <fstream>
#include <regex>

using namespace testing_support;

namespace
{
using Pairs = core::SettingPairs;

juce::File settingsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillon Audioware/Vorlan Recorder/Settings.xml");
}

const Pairs saved { { "prefixTB", "Kept" }, { "folderTB", "/data/kept" }, { "deviceAsioCombo", "0" },
                    { "SRcombo", "48000" }, { "bitsCombo", "24" } };

/** The saved pairs as a save writes them, the text in a file's place of it, or a way to
    make something else there; each says why it could not be made, or nothing. */
using Maker = std::function<juce::String (const juce::File&)>;

juce::String fromErrno (const juce::String& what)   { return what + ": " + juce::String (std::strerror (errno)); }

Maker text (std::string bytes)
{
    return [bytes] (const juce::File& file)
    {
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary);
        out.write (bytes.data(), (std::streamsize) bytes.size());
        return out.good() ? juce::String() : fromErrno ("cannot write " + file.getFullPathName());
    };
}

juce::String writeSaved (const juce::File& file)
{
    return core::writeSettingsFile (file, saved) ? juce::String() : "cannot write " + file.getFullPathName();
}

Maker linkTo (juce::String target)
{
    return [target] (const juce::File& file)
    {
        return symlink (target.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0 ? juce::String() : fromErrno ("symlink");
    };
}

juce::String makePipe (const juce::File& file)
{
    return mkfifo (file.getFullPathName().toRawUTF8(), 0644) == 0 ? juce::String() : fromErrno ("mkfifo");
}

std::string repeated (const std::string& s, int n)
{
    std::string out;

    while (--n >= 0)
        out += s;

    return out;
}

/** A settings document under a document type, its values given as they stand in the text. */
std::string underDocumentType (const std::string& internalSubset, const std::string& prefix, const std::string& externalId = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE vrSettings" + externalId
           + (internalSubset.empty() ? std::string() : " [\n" + internalSubset + "\n]") + ">\n<vrSettings>\n"
           + "  <SETTING ID=\"0\" Obj=\"prefixTB\" Value=\"" + prefix + "\"/>\n"
           + "  <SETTING ID=\"1\" Obj=\"bitsCombo\" Value=\"24\"/>\n</vrSettings>\n";
}

/** 400000 different names, each a number between two strings, between two more. */
std::string withNames (const std::string& open, const std::string& before, const std::string& after, const std::string& close)
{
    std::string out = open;

    for (int i = 0; i < 400000; ++i)
        out += before + std::to_string (i) + after;

    return out + close;
}

const std::string laughs = []
{
    std::string out = "<!ENTITY lol \"lol\">";

    for (int i = 1; i <= 9; ++i)
        out += "\n<!ENTITY lol" + std::to_string (i) + " \"" + repeated ("&lol" + (i > 1 ? std::to_string (i - 1) : std::string()) + ";", 10) + "\">";

    return out;
}();

struct StartCase
{
    const char* what;
    Maker make;
    Pairs pairs;   // what the start loads; none: the first-start values stay
};

const std::vector<StartCase>& startCases()
{
    static const std::vector<StartCase> cases {
        // The first: how long a start takes and how much memory it needs, to judge the rest by.
        { "no settings file", [] (const juce::File&) { return juce::String(); }, {} },
        { "the file a save writes", writeSaved, saved },
        { "a symbolic link to the file a save writes",
          [] (const juce::File& file)
          {
              const auto real = file.getSiblingFile ("elsewhere/Real.xml");
              real.getParentDirectory().createDirectory();
              const auto why = writeSaved (real);
              return why.isNotEmpty() ? why : linkTo ("elsewhere/Real.xml") (file);
          },
          saved },
        { "a document type that declares everything but is never referred to",
          text (underDocumentType (laughs + "\n<!ELEMENT vrSettings (SETTING)*>\n<!ATTLIST SETTING Value CDATA \"]>\">\n"
                                   "<!ENTITY % p \"<!ENTITY q 'x'>\"> %p;\n<!-- ]> -->\n<!NOTATION n SYSTEM \"n\">",
                                   "Typed", " SYSTEM \"/dev/zero\"")),
          { { "prefixTB", "Typed" }, { "bitsCombo", "24" } } },
        { "billion laughs", text (underDocumentType (laughs, "&lol9;")), {} },
        { "an entity of a 3 MB literal, referred to 50000 times",
          text (underDocumentType ("<!ENTITY big \"" + std::string (3000000, 'A') + "\">", repeated ("&big;", 50000))), {} },
        { "entities of devices and of the document type's own external subset",
          text (underDocumentType ("<!ENTITY zero SYSTEM \"/dev/zero\">\n<!ENTITY random PUBLIC \"-//x//y\" \"file:///dev/urandom\">",
                                   "&zero;&random;", " SYSTEM \"/dev/zero\"")),
          {} },
        { "a loop of parameter entities",
          text (underDocumentType ("<!ENTITY % a \"%b;\">\n<!ENTITY % b \"%a;\">\n%a;\n<!ENTITY g \"&g;&g;\">", "&g;")), {} },
        { "400000 different element names", text (withNames ("<vrSettings>", "<e", "/>", "</vrSettings>")), {} },
        { "400000 different attribute names", text (withNames ("<vrSettings", " a", "=\"\"", "/>")), {} },
        { "a named pipe", makePipe, {} },
        { "a symbolic link to a named pipe",
          [] (const juce::File& file)
          {
              const auto why = makePipe (file.getSiblingFile ("pipe"));
              return why.isNotEmpty() ? why : linkTo ("pipe") (file);
          },
          {} },
        { "a symbolic link to /dev/zero", linkTo ("/dev/zero"), {} },
        { "a symbolic link to /dev/urandom", linkTo ("/dev/urandom"), {} },
        { "a folder named Settings.xml",
          [] (const juce::File& file) { return file.getChildFile ("inside.xml").create().wasOk() ? juce::String() : "cannot make a folder"; },
          {} },
        { "a file that cannot be read",
          [] (const juce::File& file)
          {
              if (const auto why = writeSaved (file); why.isNotEmpty())
                  return why;

              chmod (file.getFullPathName().toRawUTF8(), 0);

              // Root reads any file while it holds CAP_DAC_OVERRIDE, which the start gives up
              // where it can (see below).
              return juce::FileInputStream (file).openedOk() ? "this process can read a file of mode 000" : juce::String();
          },
          {} },
        { "a 1 GiB sparse file",
          [] (const juce::File& file)
          {
              if (const auto why = writeSaved (file); why.isNotEmpty())
                  return why;

              return truncate (file.getFullPathName().toRawUTF8(), (off_t) 1 << 30) == 0 ? juce::String() : fromErrno ("truncate");
          },
          {} },
        { "a loop of symbolic links",
          [] (const juce::File& file)
          {
              const auto why = linkTo ("Loop.xml") (file);
              return why.isNotEmpty() ? why : linkTo ("Settings.xml") (file.getSiblingFile ("Loop.xml"));
          },
          {} },
    };

    return cases;
}

constexpr const char* caseVariable = "VR_SETTINGS_START_CASE";
constexpr const char* oneStartTest = "SettingsFileAtStart.DISABLED_OneStart";

/** A figure the start printed as "[ FIGURE ] name value". */
std::optional<double> figure (const std::string& output, const std::string& name)
{
    std::smatch match;

    if (std::regex_search (output, match, std::regex ("\\[ FIGURE \\] " + name + " ([0-9.]+)")))
        return std::stod (match[1]);

    return std::nullopt;
}

/** The capability by which root reads files of any mode. Given up before the start where
    the test may (as root); an ordinary user never had it. */
void withoutReadingAnyFile()
{
    prctl (PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl (PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}
} // namespace

//==============================================================================
TEST (SettingsFileAtStart, WhateverIsInItsPlaceTheWindowAppears)
{
    const auto& cases = startCases();
    const auto start = [] (size_t index, double seconds, rlim_t addressSpace)
    {
        TestRun run;
        run.test = oneStartTest;
        run.environment = { { caseVariable, std::to_string (index) } };
        run.seconds = seconds;
        run.addressSpace = addressSpace;
        run.beforeStart = withoutReadingAnyFile;
        return runInNewProcess (run);
    };

    // Only a start that never ends needs this long.
    const auto [baseline, baselineOutput] = start (0, 300.0, 0);

    if (baseline.exitCode == 127)
        GTEST_SKIP() << "this test program cannot start itself again here (an emulated program without binfmt_misc)";

    ASSERT_TRUE (baseline.finished()) << "a start without a settings file " << baseline.describe() << "\n" << baselineOutput;
    const auto peak = figure (baselineOutput, "VmPeak");
    ASSERT_TRUE (peak.has_value()) << baselineOutput;

    // Ten starts' time is no longer "a start"; the memory a file may add is what parsing the
    // largest file read takes (about 15 times its size) and then some, but not a whole
    // device's contents or an expansion that keeps growing.
    const auto deadline = 10.0 * baseline.seconds + 5.0;
    const auto addressSpace = (rlim_t) (*peak * 1024.0) + (rlim_t) (40 * core::largestSettingsFile) + ((rlim_t) 256 << 20);
    std::cout << "[ FIGURE ] a start without a file: " << juce::String (baseline.seconds, 2) << " s, VmPeak "
              << (int) (*peak / 1024.0) << " MiB; each case gets " << juce::String (deadline, 1) << " s and "
              << (int) (addressSpace >> 20) << " MiB of address space" << std::endl;

    for (size_t i = 1; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        const auto [end, output] = start (i, deadline, addressSpace);
        const auto skipped = output.find ("[  SKIPPED ]") != std::string::npos;

        std::cout << "[ FIGURE ] " << cases[i].what << ": " << (skipped ? "skipped, " : "") << juce::String (end.seconds, 2) << " s, VmPeak "
                  << (int) (figure (output, "VmPeak").value_or (0) / 1024.0) << " MiB" << std::endl;

        if (const auto why = output.find ("Skipped: "); skipped && why != std::string::npos)
            std::cout << output.substr (why, output.find ('\n', why) - why) << std::endl;

        EXPECT_TRUE (end.finished()) << "the start " << end.describe() << "\n"
                                     << output.substr (output.size() > 4000 ? output.size() - 4000 : 0);
    }
}

// Run only by the test above, in a process of its own.
TEST (SettingsFileAtStart, DISABLED_OneStart)
{
    const auto index = juce::SystemStats::getEnvironmentVariable (caseVariable, "-1").getIntValue();
    ASSERT_TRUE (juce::isPositiveAndBelow (index, (int) startCases().size())) << "set " << caseVariable;
    const auto& c = startCases()[(size_t) index];

    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory().wasOk());

    if (const auto why = c.make (settingsFile()); why.isNotEmpty())
        GTEST_SKIP() << "Skipped: " << why;

    // The main component in a top-level window, as the application shows it.
    juce::DocumentWindow window ("Vorlan Recorder", juce::Colours::darkgrey, juce::DocumentWindow::allButtons);
    auto owned = std::make_unique<MainComponent>();
    auto& mc = *owned;
    window.setContentOwned (owned.release(), true);
    window.setVisible (true);
    // No time limit of its own: the test that started this process ends it if it never shows.
    ASSERT_TRUE (pumpUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }, 3600 * 1000));
    pumpFor (600);   // the status timer runs over the restored state

    EXPECT_EQ (mc.settings.pairs, c.pairs);
    const auto prefix = std::find_if (c.pairs.rbegin(), c.pairs.rend(), [] (auto& p) { return p.first == "prefixTB"; });
    EXPECT_EQ (mc.prefixTB.getText(), prefix == c.pairs.rend() ? juce::String ("Track") : prefix->second);
    EXPECT_EQ (mc.bitsCombo.getSelectedId(), c.pairs.empty() ? 16 : 24);
    EXPECT_EQ (mc.deviceManager.getCurrentAudioDevice(), nullptr);

    long peakKiB = 0;
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmPeak:", 0) == 0)
            peakKiB = std::stol (line.substr (7));

    std::cout << "[ FIGURE ] VmPeak " << peakKiB << std::endl;
}
