// Monstrous settings files: huge, deeply nested, binary, in another encoding, with hostile
// document types. None may crash or hang the loader or a start; each row of the table says
// what its file must come to. Long: the loader gets seconds per file, and a few files start
// the whole window, each in a process of its own.
#include "ChildProcess.h"
#include "SettingsFuzzFixture.h"
#include "core/SettingsFormat.h"

#include <cstring>
#include <optional>

using namespace testing_support;
using namespace settings_fuzz;

namespace
{
/** What a start on the file must come to; any start must finish within its time. */
struct Start
{
    Start (std::vector<juce::String> p, std::optional<Controls> c = {}, std::optional<juce::String> b = {},
           std::optional<juce::File> t = {}, juce::StringArray m = {})
        : prefixes (std::move (p)), controls (std::move (c)), bitsText (std::move (b)), target (std::move (t)),
          messages (std::move (m)) {}

    std::vector<juce::String> prefixes;    // the prefix restored is one of these; empty: any
    std::optional<Controls> controls;      // all five controls, where the file fixes them
    std::optional<juce::String> bitsText;  // what the resolution box shows
    std::optional<juce::File> target;      // the folder whose free space the status shows
    juce::StringArray messages;            // the message boxes open after it ("title|text")
};

struct HostileFile
{
    const char* what;
    std::string bytes;
    int pairs;                     // the number of pairs the loader must give; -1: any
    std::optional<Start> start;    // the window is started on it too (a handful: each start takes seconds)
    double loaderSeconds = 5.0;
};

std::vector<HostileFile> hostileFiles()
{
    auto random = randomFor (-1);
    const std::string longName (1024 * 1024, 'n');

    return {
        { "100000 nested elements after a setting",
          "<vrSettings>" + settingElement ("prefixTB", "Deep") + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</vrSettings>",
          -1, Start { { "Deep", "Track" } } },
        { "30000 unclosed elements", repeated ("<a>", 30000), 0, {} },
        { "text after a processing instruction",
          "<vrSettings><?x?>y" + settingElement ("prefixTB", "Text") + "</vrSettings>", -1, {} },
        { "800000 processing instructions",
          "<vrSettings>" + repeated ("<?a?>", 800000) + settingElement ("prefixTB", "Many") + "</vrSettings>", -1, {}, 10.0 },
        { "a document type that names /dev/zero",
          "<!DOCTYPE vrSettings SYSTEM \"/dev/zero\"><vrSettings>" + settingElement ("prefixTB", "&e;") + "</vrSettings>", -1, {} },
        { "entities defined by themselves",
          "<!DOCTYPE vrSettings [<!ENTITY a \"&a;&a;\"> <!ENTITY b \"&a;&a;&a;&a;\">]><vrSettings>"
              + settingElement ("prefixTB", "&b;") + "</vrSettings>",
          -1, {} },
        { "4 MB of settings, just under the largest settings file", saves (20000), 100000, Start { { "P19999" } }, 20.0 },
        { "30 MB of settings, more than a settings file can be", saves (150000), 0, {} },
        { "5000 saves", saves (5000), 25000, Start { { "P4999" }, Controls { "P4999", "/data/f4999", 0, 4999, 24 } } },
        { "a 1 MB recording name", "<vrSettings>" + settingElement ("prefixTB", longName) + "</vrSettings>",
          1, Start { { juce::String (longName), "Track" } } },
        { "1 MB of random bytes", randomBytes (random, 1024 * 1024), 0, {} },
        { "NUL bytes between settings",
          "<vrSettings>" + settingElement ("prefixTB", "Before") + std::string (3, '\0') + settingElement ("prefixTB", "After")
              + "</vrSettings>",
          0, {} },
        { "UTF-16 with a byte order mark", utf16File(), -1, {} },
        // A missing Value reads as empty text: no device, 44100 Hz, no resolution, no folder.
        { "every attribute missing",
          "<vrSettings><SETTING/><SETTING ID=\"1\"/><SETTING Obj=\"prefixTB\"/><SETTING Obj=\"folderTB\"/>"
          "<SETTING Obj=\"deviceAsioCombo\"/><SETTING Obj=\"SRcombo\"/><SETTING Obj=\"bitsCombo\"/>"
          "<SETTING Value=\"orphan\"/></vrSettings>",
          8, Start { { "" }, Controls { "", "", 0, 44100, 0 }, juce::String(), juce::File() } },
    };
}

constexpr const char* fileVariable = "VR_FUZZ_MONSTER";
constexpr const char* oneStartTest = "SettingsFuzz.DISABLED_StartOnOneMonstrousFile";

/** Runs this test program again, in a process and HOME of its own, to start the application on
    one hostile file; the result, or what kept it from finishing, in gtest's words. */
std::pair<ChildEnd, std::string> startInNewProcess (int file, double seconds)
{
    TestRun run;
    run.test = oneStartTest;
    run.environment = { { fileVariable, std::to_string (file) } };
    run.seconds = seconds;
    return runInNewProcess (run);
}
} // namespace

//==============================================================================
TEST_F (SettingsFuzz, MonstrousFilesNeitherCrashNorHangAStart)
{
    const auto all = hostileFiles();

    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& file = all[i];
        SCOPED_TRACE (file.what);

        // The loader first, where a crash or a runaway cannot take the test run with it.
        writeBytes (scratchFile(), file.bytes);
        const auto expected = file.pairs;
        const auto end = inChildProcess ([expected]
        {
            const auto loaded = core::readSettingsFile (scratchFile());

            if (expected >= 0 && loaded.size() != (size_t) expected)
                _exit (3);
        }, file.loaderSeconds, 1024u * 1024u * 1024u);

        if (! end.finished())
        {
            ADD_FAILURE() << "reading the settings file " << (end.exitCode == 3 ? "gave another number of pairs than " + std::to_string (expected)
                                                                               : end.describe().toStdString())
                          << "; the file: " << excerpt (file.bytes, 120);
            continue;
        }

        if (! file.start)
            continue;

        const auto [started, output] = startInNewProcess ((int) i, 10.0);
        std::cout << "[   FUZZ   ] " << file.what << ": a start took " << juce::String (started.seconds, 2) << " s" << std::endl;

        if (! started.finished())
            ADD_FAILURE() << "the start " << started.describe() << "; the file: " << excerpt (file.bytes, 120)
                          << "\n" << output.substr (output.size() > 3000 ? output.size() - 3000 : 0);
    }
}

// Run only by the test above, in a process of its own.
TEST_F (SettingsFuzz, DISABLED_StartOnOneMonstrousFile)
{
    const auto index = juce::SystemStats::getEnvironmentVariable (fileVariable, "-1").getIntValue();
    const auto all = hostileFiles();
    ASSERT_TRUE (juce::isPositiveAndBelow (index, (int) all.size())) << "set " << fileVariable;
    const auto& file = all[(size_t) index];
    ASSERT_TRUE (file.start.has_value()) << file.what << " is not started on";
    const auto& start = *file.start;

    writeBytes (settingsFile(), file.bytes);
    mc = std::make_unique<MainComponent>();
    pumpFor (600);   // the status timer runs over the restored state

    if (! start.prefixes.empty())
    {
        EXPECT_NE (std::find (start.prefixes.begin(), start.prefixes.end(), mc->prefixTB.getText()), start.prefixes.end())
            << "restored prefix: " << mc->prefixTB.getText().substring (0, 80);
    }

    if (start.controls)
    {
        EXPECT_EQ (controlsOf (*mc), *start.controls);
    }

    if (start.bitsText)
    {
        EXPECT_EQ (mc->bitsCombo.getText(), *start.bitsText);
    }

    if (start.target)
    {
        EXPECT_EQ (mc->targetFile, *start.target);
    }

    EXPECT_EQ (openAlerts().joinIntoString ("\n"), start.messages.joinIntoString ("\n")) << "the message boxes open";
    EXPECT_EQ (mc->deviceManager.getCurrentAudioDevice(), nullptr);

    // A start reads the file and never writes it.
    juce::MemoryBlock kept;
    settingsFile().loadFileAsData (kept);
    EXPECT_TRUE (kept.getSize() == file.bytes.size() && std::memcmp (kept.getData(), file.bytes.data(), file.bytes.size()) == 0)
        << "the settings file changed";
}
