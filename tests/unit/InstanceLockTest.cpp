#include "InstanceLock.h"
#include "FileSystemFaults.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using State = InstanceLock::State;

/** Folders for locks in the test process's own scratch folder, removed afterwards. */
class InstanceLockFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        root = testScratchFolder().getChildFile ("locks");
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory().wasOk());
    }

    void TearDown() override
    {
        root.deleteRecursively();
    }

    /** A folder as a login session makes the runtime folder: this user's, mode 0700 unless told. */
    juce::File privateFolder (const juce::String& name, mode_t mode = 0700)
    {
        auto folder = root.getChildFile (name);
        EXPECT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0) << folder.getFullPathName();
        EXPECT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), mode), 0);
        return folder;
    }

    static InstanceLock::Place runtimeFolder (const juce::File& folder) { return { folder, false }; }

    juce::File root;
};

} // namespace

//==============================================================================
TEST (InstanceLockPlace, RuntimeFolderFirstElseAFolderOfItsOwnInTheCache)
{
    const juce::File home ("/home/ann");

    const struct
    {
        const char* runtimeDir;
        const char* cacheHome;
        const char* folder;
        bool mayCreate;
    } cases[] = {
        { "/run/user/1000", "/home/ann/.xdg-cache", "/run/user/1000",                      false },
        { "",               "/home/ann/.xdg-cache", "/home/ann/.xdg-cache/vorlan-recorder", true },
        { "",               "",                     "/home/ann/.cache/vorlan-recorder",     true },
        // Relative values are not valid XDG paths and count as not set.
        { "run/user/1000",  "cache",                "/home/ann/.cache/vorlan-recorder",     true },
        { "~/run",          "",                     "/home/ann/.cache/vorlan-recorder",     true },
    };

    for (const auto& c : cases)
    {
        const auto place = InstanceLock::placeFor (c.runtimeDir, c.cacheHome, home);
        EXPECT_EQ (place.folder.getFullPathName(), c.folder) << c.runtimeDir << " | " << c.cacheHome;
        EXPECT_EQ (place.mayCreateFolder, c.mayCreate) << c.runtimeDir << " | " << c.cacheHome;
    }
}

//==============================================================================
TEST_F (InstanceLockFolder, ASecondLockInTheSameFolderIsHeldUntilTheFirstIsReleased)
{
    const auto folder = privateFolder ("user");

    auto first = std::make_unique<InstanceLock> (runtimeFolder (folder));
    ASSERT_EQ (first->getState(), State::acquired) << first->getError();
    EXPECT_EQ (first->getLockFile().loadFileAsString().trim(), juce::String (::getpid()));

    {
        InstanceLock second (runtimeFolder (folder));
        EXPECT_EQ (second.getState(), State::held);
        EXPECT_EQ (second.getError(), juce::String());
    }

    EXPECT_EQ (first->getState(), State::acquired) << "a refused second lock released the first";
    first.reset();

    InstanceLock afterwards (runtimeFolder (folder));
    EXPECT_EQ (afterwards.getState(), State::acquired) << afterwards.getError();
}

TEST_F (InstanceLockFolder, TwoUsersRuntimeFoldersDoNotBlockEachOther)
{
    InstanceLock ann (runtimeFolder (privateFolder ("ann")));
    InstanceLock bob (runtimeFolder (privateFolder ("bob")));

    EXPECT_EQ (ann.getState(), State::acquired) << ann.getError();
    EXPECT_EQ (bob.getState(), State::acquired) << bob.getError();
}

TEST_F (InstanceLockFolder, ASecondStartReachesTheHolder)
{
    const struct
    {
        const char* what;
        juce::String folderName;
    } cases[] = {
        { "short path", "user" },
        // Longer than a socket address holds (108 bytes).
        { "long path", juce::String::repeatedString ("long-folder-name-", 8) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = privateFolder (c.folderName);
        // A socket left by a holder that crashed: the next holder listens in its place.
        ASSERT_TRUE (folder.getChildFile (InstanceLock::socketFileName).replaceWithText ("stale"));

        auto holder = std::make_unique<InstanceLock> (runtimeFolder (folder));
        ASSERT_EQ (holder->getState(), State::acquired) << holder->getError();
        EXPECT_FALSE (holder->askHolderToComeToFront()) << "the holder asked itself";
        EXPECT_EQ (holder->takeFrontRequests(), 0);

        InstanceLock second (runtimeFolder (folder));
        ASSERT_EQ (second.getState(), State::held);
        EXPECT_TRUE (second.askHolderToComeToFront());
        EXPECT_TRUE (second.askHolderToComeToFront());
        EXPECT_EQ (holder->takeFrontRequests(), 2);
        EXPECT_EQ (holder->takeFrontRequests(), 0);

        const auto socket = holder->getSocketFile();
        holder.reset();
        EXPECT_FALSE (socket.exists()) << "the socket outlived its holder";
        EXPECT_FALSE (second.askHolderToComeToFront());
    }
}

TEST_F (InstanceLockFolder, APrivateFolderIsMadeForThisUserAlone)
{
    const auto folder = root.getChildFile ("cache/vorlan-recorder");

    InstanceLock lock ({ folder, true });
    ASSERT_EQ (lock.getState(), State::acquired) << lock.getError();

    struct stat info {};
    ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 07777, 0700u);
    EXPECT_EQ (info.st_uid, ::geteuid());
}

//==============================================================================
TEST_F (InstanceLockFolder, AFolderThatIsNotThisUsersAloneIsRefusedWithPathAndReason)
{
    const auto run = root.getChildFile ("run");
    std::unique_ptr<testing_support::InodeFlag> immutable;
    juce::String cannotMake;

    const auto fileInPlace = [run] (bool mayCreate) -> std::optional<InstanceLock::Place>
    {
        run.replaceWithText ("keep me");
        return InstanceLock::Place { run, mayCreate };
    };

    const struct
    {
        const char* what;
        std::function<std::optional<InstanceLock::Place>()> make;   // nullopt: cannot be made here, see cannotMake
        juce::String refusedPath;
        juce::String reason;
    } cases[] = {
        { "a file in the runtime folder's place", [&] { return fileInPlace (false); },
          run.getFullPathName(), "is not a folder" },
        { "a file where the private folder is made", [&] { return fileInPlace (true); },
          run.getFullPathName(), "is not a folder" },
        { "a symbolic link to a private folder",
          [&]() -> std::optional<InstanceLock::Place>
          {
              const auto target = privateFolder ("target");
              EXPECT_TRUE (target.createSymbolicLink (run, false));
              return InstanceLock::Place { run, false };
          },
          run.getFullPathName(), "is a symbolic link" },
        { "a folder others may enter", [&] { return std::optional (runtimeFolder (privateFolder ("run", 0755))); },
          run.getFullPathName(), "(mode 0755); it must be 0700" },
        { "a folder others may write", [&] { return std::optional (InstanceLock::Place { privateFolder ("run", 01777), true }); },
          run.getFullPathName(), "(mode 1777); it must be 0700" },
        { "a runtime folder that does not exist", [&] { return std::optional (runtimeFolder (run)); },
          run.getFullPathName(), "No such file or directory" },
        { "a folder of another user",
          [&]() -> std::optional<InstanceLock::Place>
          {
              if (::chown (privateFolder ("run").getFullPathName().toRawUTF8(), 65534, 65534) != 0)
              {
                  cannotMake = "chown needs root";
                  return std::nullopt;
              }

              return runtimeFolder (run);
          },
          run.getFullPathName(), "belongs to user 65534, and this is user 0" },
        { "an immutable folder",
          [&]() -> std::optional<InstanceLock::Place>
          {
              immutable = std::make_unique<testing_support::InodeFlag> (privateFolder ("run"), FS_IMMUTABLE_FL);

              if (! immutable->ok())
              {
                  cannotMake = immutable->reason();
                  return std::nullopt;
              }

              return runtimeFolder (run);
          },
          run.getChildFile (InstanceLock::lockFileName).getFullPathName(), "Operation not permitted" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (const auto place = c.make())
        {
            InstanceLock lock (*place);
            EXPECT_EQ (lock.getState(), State::failed);
            EXPECT_TRUE (lock.getError().startsWith (c.refusedPath + ": ")) << lock.getError();
            EXPECT_TRUE (lock.getError().contains (c.reason)) << lock.getError();
            EXPECT_FALSE (lock.askHolderToComeToFront());

            if (run.existsAsFile())
            {
                EXPECT_EQ (run.loadFileAsString(), "keep me") << "the file in the folder's place was changed";
            }
        }
        else
        {
            std::cout << "skipped " << c.what << ": " << cannotMake << "\n";
        }

        immutable.reset();
        run.deleteRecursively (false);
        root.getChildFile ("target").deleteRecursively();
    }
}
