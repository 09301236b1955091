// Repairing the header of a recording whose writer hit a full disk.
#include "core/WavRepair.h"
#include "vcard_check.h"
#include "TestFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
/** A mono WAV of `frames` frames written by JUCE's writer. */
juce::File writeWav (const juce::String& name, int bits, int frames)
{
    auto file = testScratchFolder().getChildFile (name);
    // JUCE opens an existing file for appending, and the repair cases share one name, so the
    // previous case's file has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000, 1, bits, {}, 0));
    // The writer deletes the stream it was given, so this pointer lets go of it; otherwise the
    // stream would be deleted twice.
    out.release();

    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, (float) (i % 100) / 200.0f);

    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

void truncateTo (const juce::File& file, juce::int64 size)
{
    juce::FileOutputStream out (file);
    // The stream opens at the end of an existing file and truncate cuts at the current position,
    // hence the move first.
    out.setPosition (size);
    ASSERT_TRUE (out.truncate().wasOk());
}
} // namespace

TEST (WavRepair, HeaderFollowsTheDataThatReachedTheDisk)
{
    // framesLeft counts the whole frames in what remains: 1000 frames of 24 bits are 3000 bytes,
    // less 301 leaves 2699, which is 899 frames of 3 bytes and a torn rest of 2.
    struct Case { int bits; int frames; int bytesCut; juce::uint64 framesLeft; };

    const Case cases[] = {
        { 16, 1000, 0, 1000 },         // intact: nothing changes
        { 16, 1000, 200, 900 },        // whole frames lost
        { 16, 1000, 201, 899 },        // a torn frame is cut off
        { 24, 1001, 0, 1001 },         // odd data length with its pad byte
        { 24, 1000, 301, 899 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bits) + " bit, " + juce::String (c.bytesCut) + " bytes cut");
        const auto file = writeWav ("repair.wav", c.bits, c.frames);
        const auto before = vcard::readWav (file.getFullPathName().toStdString());
        ASSERT_TRUE (before.error.empty()) << before.error;
        // An odd data length is followed by a pad byte (1001 frames of 24 bits are 3003 bytes). It
        // is cut on top of bytesCut, so bytesCut counts data bytes alone.
        truncateTo (file, file.getSize() - c.bytesCut - (juce::int64) ((before.headerDataBytes & 1)));

        ASSERT_TRUE (core::repairWavHeader (file));
        const auto after = vcard::readWav (file.getFullPathName().toStdString());
        ASSERT_TRUE (after.error.empty()) << after.error;
        EXPECT_EQ (after.frames, c.framesLeft);
        EXPECT_TRUE (after.headerLengthMatches);
        EXPECT_EQ (after.headerDataBytes, c.framesLeft * (juce::uint64) (c.bits / 8));
        EXPECT_EQ (after.samples[0], std::vector<int32_t> (before.samples[0].begin(), before.samples[0].begin() + (long) c.framesLeft));

        // The RIFF size covers exactly the file.
        juce::FileInputStream in (file);
        // Bytes 4 to 7 hold the RIFF size, little-endian and without the first 8 bytes of the
        // file. The unsigned cast keeps a large size from reading as negative.
        in.setPosition (4);
        EXPECT_EQ ((juce::int64) (juce::uint32) in.readInt(), file.getSize() - 8);
    }
}

TEST (WavRepair, RefusesWhatIsNotAWavFile)
{
    auto file = testScratchFolder().getChildFile ("not-a.wav");
    // The text starts with the right four letters, so a check of those alone would accept it. A
    // refused file must also keep its content.
    file.replaceWithText ("RIFF but not really a wave file at all");
    EXPECT_FALSE (core::repairWavHeader (file));
    EXPECT_EQ (file.loadFileAsString(), "RIFF but not really a wave file at all");
    EXPECT_FALSE (core::repairWavHeader (file.getSiblingFile ("missing.wav")));
}
