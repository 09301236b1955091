#include "core/RecordingNames.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

namespace
{

/** A destination folder in the test process's own scratch folder, removed afterwards. */
class RecordingFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        destination = testScratchFolder().getChildFile ("names").getChildFile ("rec");
        ASSERT_TRUE (destination.createDirectory().wasOk());
    }

    void TearDown() override
    {
        destination.getParentDirectory().deleteRecursively();
    }

    juce::File destination;
};

} // namespace

//==============================================================================
TEST (RecordingNames, EmptyNameBecomesTrack)
{
    EXPECT_EQ (core::effectiveRecordingName (""), "Track");
    EXPECT_EQ (core::effectiveRecordingName ("Take"), "Take");
    EXPECT_EQ (core::effectiveRecordingName (" "), " ");
}

TEST (RecordingNames, ChannelFilesCarryTheOneBasedNumberWithAtLeastTwoDigits)
{
    const std::pair<int, const char*> cases[] = {
        { 0, "Track01.wav" }, { 1, "Track02.wav" }, { 8, "Track09.wav" }, { 9, "Track10.wav" },
        { 11, "Track12.wav" }, { 98, "Track99.wav" }, { 99, "Track100.wav" }, { 1233, "Track1234.wav" },
    };

    for (const auto& [index, name] : cases)
        EXPECT_EQ (core::channelFileName ("Track", index), name) << index;

    EXPECT_EQ (core::channelFileName ("Take_2-b", 4), "Take_2-b05.wav");
}

TEST (RecordingNames, SubFolderIsTheNameInsideTheCleanedFolder)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "/data/rec",        "Track", "/data/rec/Track" },
        { "/data/rec/",       "Track", "/data/rec/Track" },
        { "/data/r#e:c",      "Track", "/data/rec/Track" },
        { "/data/rec",        "Ta:ke", "/data/rec/Take" },
        { "/data/rec",        "a b",   "/data/rec/a b" },
    };

    for (const auto& [folder, name, expected] : cases)
        EXPECT_EQ (core::recordingSubFolder (folder, name).getFullPathName(), expected) << folder << " + " << name;

    EXPECT_EQ (core::recordingSubFolder ("rec", "Track"),
               juce::File::getCurrentWorkingDirectory().getChildFile ("rec/Track"));
    EXPECT_EQ (core::recordingSubFolder ("", "Track"), juce::File());
    EXPECT_EQ (core::recordingSubFolder ("?*|", "Track"), juce::File());
}

//==============================================================================
TEST_F (RecordingFolder, SafeNamesRecordStrictlyInsideTheDestination)
{
    const juce::String longest = juce::String::repeatedString ("a", 248);

    for (const auto& name : { juce::String ("Track"), juce::String ("a b"), juce::String ("...x"),
                              juce::String (".hidden"), juce::String ("a~"), juce::String ("-x"), juce::String ("..x"),
                              juce::String ("a.b"), juce::String (juce::CharPointer_UTF8 ("T\xc3\xa4ke")), longest })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (core::isSafeRecordingName (name));

        const auto folder = core::recordingSubFolder (destination.getFullPathName(), name);
        EXPECT_EQ (folder.getParentDirectory(), destination);
        ASSERT_TRUE (folder.createDirectory().wasOk());

        const auto file = folder.getChildFile (core::channelFileName (name, 99));
        ASSERT_TRUE (file.create().wasOk());
        EXPECT_TRUE (file.isAChildOf (destination));
        EXPECT_EQ (file.getParentDirectory(), folder);
    }
}

TEST_F (RecordingFolder, UnsafeNamesAreRefused)
{
    for (const auto& name : { juce::String(), juce::String ("."), juce::String (".."), juce::String ("a/b"),
                              juce::String ("../x"), juce::String ("../../x"), juce::String ("/abs"),
                              juce::String ("a\\b"), juce::String (":"), juce::String ("?*"),
                              juce::String (".:."), juce::String (".#"), juce::String ("~"), juce::String ("~home"),
                              juce::String::repeatedString ("a", 249) })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (core::isSafeRecordingName (name));
    }

    // Why they must be: unchecked, these names put the files outside a new sub-folder.
    const auto path = destination.getFullPathName();
    EXPECT_FALSE (core::recordingSubFolder (path, "../../x").isAChildOf (destination));
    EXPECT_EQ (core::recordingSubFolder (path, ":"), destination);
    EXPECT_FALSE (core::recordingSubFolder (path, "~x").getChildFile (core::channelFileName ("~x", 0)).isAChildOf (destination));

    const auto escaped = core::recordingSubFolder (path, ".:.").getChildFile (core::channelFileName (".:.", 0));
    ASSERT_TRUE (escaped.create().wasOk());
    EXPECT_TRUE (destination.getSiblingFile (".:.01.wav").existsAsFile());
}
