/*
 * Pins down how a recording's name and a destination text become a sub-folder and channel files,
 * and how these reach the disk without harming what is already there. The name and the folder text
 * are checked first, then the chain of folders is made, and a file starts as a temporary that
 * later takes the final name. The disk tests share a fixture with its own destination folder, and
 * several compare the whole tree with what it should hold. A tiny file system and inode flags
 * provoke real system errors; where they cannot be set up, the test is skipped.
 */
#include "core/RecordingNames.h"
#include "FileSystemFaults.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <climits>

using testing_support::InodeFlag;
using testing_support::SmallTmpfs;
using testing_support::treeOf;

namespace
{

/** A destination folder in the test process's own scratch folder, removed afterwards. */
class RecordingFolder : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works in a folder that was
    // not made.
    void SetUp() override
    {
        destination = testScratchFolder().getChildFile ("names").getChildFile ("rec");
        ASSERT_TRUE (destination.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // Deletes from "names", one level above the destination, so that a file which landed
        // beside "rec" goes as well.
        destination.getParentDirectory().deleteRecursively();
    }

    juce::File destination;
};

} // namespace

//==============================================================================
TEST (RecordingNames, EmptyNameBecomesTrack)
{
    // Only the empty name is replaced. A single space stays as it is, so names are not trimmed on
    // the way.
    EXPECT_EQ (core::effectiveRecordingName (""), "Track");
    EXPECT_EQ (core::effectiveRecordingName ("Take"), "Take");
    EXPECT_EQ (core::effectiveRecordingName (" "), " ");
}

TEST (RecordingNames, ChannelFilesCarryTheOneBasedNumberWithAtLeastTwoDigits)
{
    // The index counts from zero and the file number from one: index 8 gives 09, index 99 gives
    // 100. Two digits are a minimum width, so larger numbers are not cut.
    const std::pair<int, const char*> cases[] = {
        { 0, "Track01.wav" }, { 1, "Track02.wav" }, { 8, "Track09.wav" }, { 9, "Track10.wav" },
        { 11, "Track12.wav" }, { 98, "Track99.wav" }, { 99, "Track100.wav" }, { 1233, "Track1234.wav" },
    };

    for (const auto& [index, name] : cases)
        EXPECT_EQ (core::channelFileName ("Track", index), name) << index;

    EXPECT_EQ (core::channelFileName ("Take_2-b", 4), "Take_2-b05.wav");
}

// Repeated and trailing slashes fold into one, while every other character, spaces at either end
// included, must survive. A text that is no full path gives an empty File instead of being
// resolved to some folder.
TEST (RecordingNames, SubFolderIsTheNameInsideExactlyTheFolderShown)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "/data/rec",                 "Track", "/data/rec/Track" },
        { "/data/rec/",                "Track", "/data/rec/Track" },
        { "/data//rec",                "Track", "/data/rec/Track" },
        { "/data/Takes #2, live",      "Track", "/data/Takes #2, live/Track" },
        { "/data/#,@:;?*|<>\"'$&!",    "Take",  "/data/#,@:;?*|<>\"'$&!/Take" },
        { "/data/ spaced  out ",       "a b",   "/data/ spaced  out /a b" },
        { "/data/T\xc3\xa4ke \xe2\x99\xaa", "Track", "/data/T\xc3\xa4ke \xe2\x99\xaa/Track" },
        { "/",                         "Track", "/Track" },
    };

    for (const auto& [folder, name, expected] : cases)
        EXPECT_EQ (core::recordingSubFolder (juce::CharPointer_UTF8 (folder), name).getFullPathName(),
                   juce::String (juce::CharPointer_UTF8 (expected))) << folder << " + " << name;

    // What is not a full path would depend on the working folder or the user.
    for (auto relative : { "", "rec", "./rec", "../rec", "~/rec", "~root/rec", "?*|" })
        EXPECT_EQ (core::recordingSubFolder (relative, "Track"), juce::File()) << relative;
}

//==============================================================================
TEST_F (RecordingFolder, SafeNamesRecordStrictlyInsideTheDestination)
{
    // The longest name that still fits: at index 99 the file adds "100.wav", seven bytes, and 248
    // + 7 = 255 is the most Linux takes for one file name. One more letter is refused in the next
    // test.
    const juce::String longest = juce::String::repeatedString ("a", 248);

    for (const auto& name : { juce::String ("Track"), juce::String ("a b"), juce::String ("...x"),
                              juce::String (".hidden"), juce::String ("a~"), juce::String ("-x"), juce::String ("..x"),
                              juce::String ("a.b"), juce::String (juce::CharPointer_UTF8 ("T\xc3\xa4ke")), longest })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (core::isSafeRecordingName (name));

        const auto folder = core::recordingSubFolder (destination.getFullPathName(), name);
        // Comparing the parent, not just asking for a descendant, proves that the name adds
        // exactly one folder level.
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
    // Names are held to stricter rules than folder texts: ":" and "?*" are refused here, though
    // the same characters are accepted in a destination folder. The last entry fails on length
    // alone, as 249 + 7 = 256 bytes.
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
    // JUCE takes a child path that begins with a tilde as absolute, so the file name "~x01.wav"
    // would leave the folder although the sub-folder itself was joined correctly.
    EXPECT_FALSE (core::recordingSubFolder (path, "~x").getChildFile (core::channelFileName ("~x", 0)).isAChildOf (destination));
}

//==============================================================================
TEST_F (RecordingFolder, FoldersOfAnyLegalNameAreMadeExactlyAsWritten)
{
    const char* const names[] = { "Takes #2, live", "#,@:;?*|<>\"'$&!", " spaced  out ", "T\xc3\xa4ke \xe2\x99\xaa",
                                  "new/and/deeper" };

    for (const auto* raw : names)
    {
        const juce::String name { juce::CharPointer_UTF8 (raw) };
        SCOPED_TRACE (name);

        // Both spellings lead to the same folder, so the second round finds the whole chain
        // already there, and making it again must still succeed.
        for (const auto& text : { destination.getFullPathName() + "/" + name, destination.getFullPathName() + "/" + name + "/" })
        {
            ASSERT_TRUE (core::checkRecordingFolder (text, "Track").wasOk()) << text;
            const auto subFolder = core::recordingSubFolder (text, "Track");
            ASSERT_TRUE (core::createFolderChain (subFolder).wasOk());
            EXPECT_TRUE (subFolder.isDirectory());
        }

        // Exactly the folders of that path, and nothing beside them.
        juce::StringArray expected;
        juce::String path;

        // The path grows from part to part and each stage is kept: "new/and/deeper" expects
        // "new/", "new/and/", "new/and/deeper/" and "new/and/deeper/Track/".
        for (const auto& part : juce::StringArray::fromTokens (name + "/Track", "/", {}))
            expected.add (path << part << "/");

        EXPECT_EQ (treeOf (destination), expected);
        // The first entry is the topmost new folder. Removing it takes the whole chain along, so
        // the next name starts from an empty destination.
        destination.getChildFile (expected[0]).deleteRecursively();
    }
}

TEST_F (RecordingFolder, FolderTextsTheSystemCannotTakeAreRefusedWithTheirReasonAndNothingIsMade)
{
    destination.getChildFile ("plain file").replaceWithText ("in the way");
    // Makes a file called "Track" inside a folder "rec", so that the folder itself is fine and
    // only the sub-folder's place is taken.
    destination.getChildFile ("rec/Track").create();
    const auto base = destination.getFullPathName();
    const auto longName = juce::String::repeatedString ("n", NAME_MAX + 1);
    const auto longestName = juce::String::repeatedString ("n", NAME_MAX);
    auto longPath = base;

    // Each part has 200 letters, well within the limit for one name, so only the length of the
    // whole path can be the reason for the refusal.
    while (longPath.getNumBytesAsUTF8() < PATH_MAX)
        longPath << "/" << juce::String::repeatedString ("p", 200);

    // PATH_MAX counts the closing null byte, so the reason names one byte less. For a file in the
    // way, the reason must name the file that blocks, even when the text goes on below it.
    const std::tuple<const char*, juce::String, juce::String> cases[] = {
        // what                            folder text                                 in the reason
        { "relative",                      "takes",                                     "full path" },
        { "home-relative",                 "~/takes",                                   "full path" },
        { "a part too long for a name",    base + "/" + longName + "/x",                juce::String (NAME_MAX) + " bytes" },
        { "past the system's path limit",  longPath,                                    juce::String (PATH_MAX - 1) + " bytes" },
        { "the folder is a file",          base + "/plain file",                        base + "/plain file is a file" },
        { "a file on the way",             base + "/plain file/below/it",               base + "/plain file is a file" },
        { "the sub-folder is a file",      base + "/rec",                               base + "/rec/Track is a file" },
    };

    // Taken after the obstacles are in place; the comparison after the loop shows that checking
    // alone creates nothing.
    const auto before = treeOf (destination);

    for (const auto& [what, text, reason] : cases)
    {
        SCOPED_TRACE (what);
        const auto checked = core::checkRecordingFolder (text, "Track");
        EXPECT_TRUE (checked.failed());
        EXPECT_TRUE (checked.getErrorMessage().contains (reason)) << checked.getErrorMessage();
    }

    EXPECT_EQ (treeOf (destination), before);

    // Just inside the limits.
    EXPECT_TRUE (core::checkRecordingFolder (base + "/" + longestName, "Track").wasOk());
    // The check and the making must agree: a folder name of exactly NAME_MAX bytes passes the one
    // and can be created by the other.
    EXPECT_TRUE (core::createFolderChain (core::recordingSubFolder (base + "/" + longestName, "Track")).wasOk());
}

TEST_F (RecordingFolder, AChainThatCannotBeFinishedIsRemovedAgain)
{
    // Room for three more folders: the fourth of "a/b/c/d/Track" finds the disk full.
    const auto mountPoint = destination.getChildFile ("small");
    // The root of the file system uses one of the four inodes, which leaves three for "a", "b" and
    // "c".
    const SmallTmpfs disk (mountPoint, "size=1m,nr_inodes=4");

    if (! disk.ok())
        GTEST_SKIP() << disk.reason();

    const auto made = core::createFolderChain (mountPoint.getChildFile ("a/b/c/d/Track"));
    EXPECT_TRUE (made.failed());
    EXPECT_EQ (made.getErrorMessage(), juce::String (std::strerror (ENOSPC)));
    EXPECT_TRUE (treeOf (mountPoint).isEmpty()) << treeOf (mountPoint).joinIntoString (", ");

    // What was there before stays.
    ASSERT_TRUE (mountPoint.getChildFile ("a").createDirectory().wasOk());
    // Now "a" exists beforehand, so "b" and "c" use the last inodes and "d" fails again. The
    // clean-up may remove only the folders this call made, which is why "a" must remain.
    EXPECT_TRUE (core::createFolderChain (mountPoint.getChildFile ("a/b/c/d/Track")).failed());
    EXPECT_EQ (treeOf (mountPoint), juce::StringArray ("a/"));
}

TEST_F (RecordingFolder, AFolderThatRefusesNewNamesGivesTheSystemsReason)
{
    const InodeFlag immutable (destination, FS_IMMUTABLE_FL);

    if (! immutable.ok())
        GTEST_SKIP() << immutable.reason();

    // The very first folder fails here, so there is nothing to take back, and the message must be
    // the system's own text for the error.
    const auto made = core::createFolderChain (destination.getChildFile ("new/Track"));
    EXPECT_EQ (made.getErrorMessage(), juce::String (std::strerror (EPERM)));
    EXPECT_TRUE (treeOf (destination).isEmpty());
}

//==============================================================================
TEST_F (RecordingFolder, ANewFileTakesTheOldOnesPlaceOnlyWhenItIsReady)
{
    const auto target = destination.getChildFile ("Track01.wav");
    ASSERT_TRUE (target.replaceWithText ("old take"));

    juce::File first, second;
    // Both temporaries are made for the same target before either is used, so the second call must
    // find a name of its own while the first one exists.
    ASSERT_TRUE (core::createTemporaryFor (target, first).wasOk());
    ASSERT_TRUE (core::createTemporaryFor (target, second).wasOk());

    // Hidden, beside the file, new and empty, and never the same twice; the old file untouched.
    for (const auto& temporary : { first, second })
    {
        EXPECT_EQ (temporary.getParentDirectory(), destination);
        EXPECT_TRUE (temporary.getFileName().startsWith (".Track01.wav.")) << temporary.getFileName();
        EXPECT_EQ (temporary.getSize(), 0);
    }

    EXPECT_NE (first, second);
    EXPECT_EQ (target.loadFileAsString(), "old take");

    // A stream opened on the temporary writes on into the file under its final name.
    {
        // The rename moves the name and not the open file, so the stream keeps writing to the same
        // data. "new " is flushed before the rename and "take" follows after it; the block closes
        // the stream, so that everything is on disk before the text is read.
        juce::FileOutputStream stream (first);
        ASSERT_TRUE (stream.openedOk());
        stream << "new ";
        stream.flush();
        ASSERT_TRUE (core::replaceWithTemporary (first, target).wasOk());
        stream << "take";
    }

    EXPECT_EQ (target.loadFileAsString(), "new take");
    EXPECT_FALSE (first.exists());

    // A name at the limit still gets a temporary name the system takes.
    const auto longest = destination.getChildFile (juce::String::repeatedString ("a", NAME_MAX - 7) + "100.wav");
    juce::File temporary;
    ASSERT_TRUE (core::createTemporaryFor (longest, temporary).wasOk());
    EXPECT_TRUE (core::replaceWithTemporary (temporary, longest).wasOk());
}

TEST_F (RecordingFolder, AnOldFileThatCannotBeReplacedStaysAsItWas)
{
    const auto target = destination.getChildFile ("Track01.wav");
    ASSERT_TRUE (target.replaceWithText ("old take"));

    // A folder in the file's place: the rename is refused.
    const auto folderInPlace = destination.getChildFile ("Track02.wav");
    // The file inside keeps the folder from being empty and shows afterwards that its content was
    // left alone.
    ASSERT_TRUE (folderInPlace.getChildFile ("inside").create().wasOk());
    juce::File temporary;
    ASSERT_TRUE (core::createTemporaryFor (folderInPlace, temporary).wasOk());
    EXPECT_TRUE (core::replaceWithTemporary (temporary, folderInPlace).failed());
    EXPECT_TRUE (folderInPlace.getChildFile ("inside").existsAsFile());
    // Removed before the tree is recorded below, so that the record holds only the old file and
    // the folder.
    temporary.deleteFile();

    const auto before = treeOf (destination);
    {
        // An append-only file: writable, but it cannot be replaced.
        const InodeFlag appendOnly (target, FS_APPEND_FL);

        if (! appendOnly.ok())
            GTEST_SKIP() << appendOnly.reason();

        // The flag is on the file and not on its folder, so a temporary can still be made beside
        // it; only the rename over it is refused.
        ASSERT_TRUE (core::createTemporaryFor (target, temporary).wasOk());
        const auto placed = core::replaceWithTemporary (temporary, target);
        EXPECT_EQ (placed.getErrorMessage(), juce::String (std::strerror (EPERM)));
        temporary.deleteFile();
    }
    {
        // A folder that refuses every change of its names, while its files stay writable.
        const InodeFlag immutable (destination, FS_IMMUTABLE_FL);

        if (! immutable.ok())
            GTEST_SKIP() << immutable.reason();

        // Here it fails one step earlier: the folder takes no new name, so there is no temporary
        // to clear up afterwards.
        const auto created = core::createTemporaryFor (target, temporary);
        EXPECT_EQ (created.getErrorMessage(), juce::String (std::strerror (EPERM)));
    }

    EXPECT_EQ (target.loadFileAsString(), "old take");
    // Equal trees mean that neither refused attempt left a temporary behind.
    EXPECT_EQ (treeOf (destination), before);
}
