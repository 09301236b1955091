/*
 * Checks the words shown when a write to disk is refused. An errno value is turned into a cause,
 * and a box is then built from the failed file, that cause and the folder that keeps the
 * recording. The second test repeats causes the first one pins down, so a change of wording has to
 * be made in both.
 */
#include "core/FileSync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

//==============================================================================
TEST (RefusedWrite, TheCauseIsNamedForAFullDiskASizeLimitAndAnIOErrorElseTheSystemsWords)
{
    // The system's words are fetched with strerror at run time, so those rows hold for whatever
    // text the C library gives. Error 0 needs words of its own, since strerror has no failure to
    // describe there.
    const std::pair<int, juce::String> cases[] = {
        { ENOSPC, "the disk is full" },
        { EFBIG,  "the file reached the largest size its volume allows (FAT32 volumes stop at 4 GiB)" },
        { EIO,    "the disk reported an input/output error" },
        { EROFS,  std::strerror (EROFS) },
        { EDQUOT, std::strerror (EDQUOT) },
        { 0,      "the system wrote nothing" },
    };

    for (const auto& [error, cause] : cases)
        EXPECT_EQ (core::refusalCause (error), cause) << error;
}

TEST (RefusedWrite, TheBoxNamesTheFileItsCauseAndWhatIsKept)
{
    const juce::File take ("/rec/Session/Track");

    struct Case { core::FileFailure refused; juce::File folder; juce::String message; };

    // A file inside the folder goes by its name alone, one elsewhere by its full path. Whether the
    // data or the header failed leaves the wording alone. With neither file nor folder, "the
    // recording" replaces the name and the closing "in ..." is dropped.
    const Case cases[] = {
        { { take.getChildFile ("Track03.wav"), core::FinishStep::write, ENOSPC }, take,
          "Writing Track03.wav failed: the disk is full.\n"
          "The recording was stopped; what was recorded up to that point is kept in /rec/Session/Track." },
        { { take.getChildFile ("Track12.wav"), core::FinishStep::header, EIO }, take,
          "Writing Track12.wav failed: the disk reported an input/output error.\n"
          "The recording was stopped; what was recorded up to that point is kept in /rec/Session/Track." },
        { { juce::File ("/elsewhere/Track01.wav"), core::FinishStep::write, EFBIG }, take,
          "Writing /elsewhere/Track01.wav failed: the file reached the largest size its volume allows "
          "(FAT32 volumes stop at 4 GiB).\n"
          "The recording was stopped; what was recorded up to that point is kept in /rec/Session/Track." },
        { {}, {},
          "Writing the recording failed: the system wrote nothing.\n"
          "The recording was stopped; what was recorded up to that point is kept." },
    };

    for (const auto& c : cases)
    {
        const auto box = core::describeRefusedWrite (c.refused, c.folder);
        EXPECT_EQ (box.title, "Disk write error");
        EXPECT_EQ (box.message, c.message);
    }
}
