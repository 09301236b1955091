// Which folder an XDG variable's value names, and the settings folder that follows from
// XDG_CONFIG_HOME in the process's environment.
#include "core/XdgFolders.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
/** Sets (or, given nothing, unsets) an environment variable for one scope. */
class ScopedEnvironment final
{
public:
    // Only the pointer to the name is kept, so the name must outlive this object; a string literal
    // does.
    ScopedEnvironment (const char* nameToSet, std::optional<const char*> value) : name (nameToSet)
    {
        // The old value is copied into a string before the variable changes, because setenv and
        // unsetenv may invalidate what getenv returned.
        if (const auto* old = ::getenv (name))
            previous = old;

        if (value.has_value())
            ::setenv (name, *value, 1);
        else
            ::unsetenv (name);
    }

    // Puts back what the constructor found, and keeps apart a variable that was empty (set to ""
    // again) and one that did not exist (removed again).
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

//==============================================================================
TEST (XdgFolders, AnAbsoluteValueIsTheFolderAnythingElseFallsBack)
{
    const juce::File otherwise ("/home/ann/.config");

    struct Case { const char* value; const char* folder; };
    // The leading slash decides. An absolute value keeps its spaces and quotes and loses only a
    // trailing slash; the rest yield the fallback folder.
    const Case cases[] = {
        { "/srv/ann/config",    "/srv/ann/config" },
        { "/srv/ann/config/",   "/srv/ann/config" },
        { "/",                  "/" },
        { "/srv/Ann's \"cfg\"", "/srv/Ann's \"cfg\"" },
        { "",                   "/home/ann/.config" },
        { "config",             "/home/ann/.config" },
        { "./config",           "/home/ann/.config" },
        { "../config",          "/home/ann/.config" },
        { "~/config",           "/home/ann/.config" },   // no shell expanded it
        { " /srv/ann/config",   "/home/ann/.config" },   // not trimmed: relative as given
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::xdgFolder (c.value, otherwise).getFullPathName(), c.folder) << "'" << c.value << "'";
}

TEST (XdgFolders, TheSettingsFolderFollowsAnAbsoluteConfigHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The XDG default, .config in the home directory, is expected for an unset, an empty and a
    // relative value alike.
    const auto underHome = home.getChildFile (".config/Quillon Audioware/Vorlan Recorder");
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vr xdg config");

    struct Case { const char* what; std::optional<const char*> value; juce::File folder; };
    // Held in a named string because toRawUTF8 points into its storage, which the table reads
    // until the loop ends.
    const juce::String elsewherePath = elsewhere.getFullPathName();
    const Case cases[] = {
        { "absolute", elsewherePath.toRawUTF8(), elsewhere.getChildFile ("Quillon Audioware/Vorlan Recorder") },
        { "unset",    std::nullopt,              underHome },
        { "empty",    "",                        underHome },
        { "relative", "cfg",                     underHome },
    };

    for (const auto& c : cases)
    {
        // Declared before the settings, so the variable is in place when they are constructed and
        // is restored only after they are destroyed at the end of the round.
        const ScopedEnvironment variable ("XDG_CONFIG_HOME", c.value);
        const Settings settings;
        EXPECT_EQ (settings.settingsFolderPath, c.folder.getFullPathName()) << c.what;
        EXPECT_EQ (settings.settingsFolder.getFullPathName(), c.folder.getFullPathName()) << c.what;
        EXPECT_EQ (settings.settingsFile.getFullPathName(), c.folder.getChildFile ("Settings.xml").getFullPathName())
            << c.what;
    }
}
