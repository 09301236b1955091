// Every test process gets a HOME and XDG folders of its own, made before JUCE or ALSA
// look at them, so no test reads or writes the real user's files, and a scratch folder of
// its own, so that tests started side by side never share a file.
#include "TestFolders.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
juce::File scratch;

/** A new folder inside `parent`, made and named in one step: ctest starts test processes
    side by side, and two that both picked the first free name would share it. */
juce::File makeOwnFolder (const juce::File& parent, const char* what)
{
    parent.createDirectory();
    auto pattern = parent.getChildFile (juce::String (what) + "-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::perror (("no " + std::string (what) + " folder of its own under " + parent.getFullPathName().toStdString()).c_str());
        std::exit (1);
    }

    return juce::File (pattern);
}

void isolateHome()
{
    // A test run as another user is handed a folder that user may write in.
    const auto home = makeOwnFolder (juce::File (juce::SystemStats::getEnvironmentVariable ("VR_TEST_HOMES", VR_TEST_HOMES)),
                                     "home");

    const auto set = [] (const char* name, const juce::File& dir)
    {
        dir.createDirectory();
        setenv (name, dir.getFullPathName().toRawUTF8(), 1);
    };

    set ("HOME", home);
    set ("XDG_CONFIG_HOME", home.getChildFile (".config"));
    set ("XDG_DATA_HOME", home.getChildFile (".local/share"));
    set ("XDG_CACHE_HOME", home.getChildFile (".cache"));
    unsetenv ("XDG_DOCUMENTS_DIR");
}

/** The framework ignores X errors in the application (a window of another client that
    goes away while it asks about it), but installs that handler only in a standalone
    application; without it Xlib ends the process at the first error. The test processes
    share one X server and their windows come and go side by side, so they ignore them too. */
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

juce::File testScratchFolder()
{
    return scratch;
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (! ::testing::GTEST_FLAG (list_tests))
    {
        isolateHome();
        scratch = makeOwnFolder (juce::File::getSpecialLocation (juce::File::tempDirectory), "vr-unit");
    }

    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();

    if (scratch != juce::File())
        scratch.deleteRecursively();

    juce::DeletedAtShutdown::deleteAll();
    return result;
}
