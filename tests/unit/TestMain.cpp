// Every test process gets a HOME and XDG folders of its own, made before JUCE or ALSA
// look at them, so no test reads or writes the real user's files.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void isolateHome()
{
    juce::File homes (VR_TEST_HOMES);
    homes.createDirectory();

    // Made and named in one step: ctest starts test processes side by side, and two that
    // both picked the first free name would share a HOME (and each other's ~/.asoundrc).
    auto pattern = homes.getChildFile ("home-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::perror (("no HOME of its own under " + homes.getFullPathName().toStdString()).c_str());
        std::exit (1);
    }

    const juce::File home (pattern);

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
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (! ::testing::GTEST_FLAG (list_tests))
        isolateHome();

    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
