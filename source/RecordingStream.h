#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

//==============================================================================
/**
    The output stream under a recording's WAV writer. JUCE's threaded writer ignores
    write errors, so this stream raises a shared flag the moment the disk refuses a
    write (full disk, I/O error), and the recording can be stopped and reported.
*/
class RecordingStream final : public juce::OutputStream
{
public:
    RecordingStream (const juce::File& file, size_t bufferSize, std::atomic<bool>& failureFlag);

    /** False when the file could not be opened. */
    bool openedOk() const noexcept { return stream.openedOk(); }

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64) override;
    bool write (const void*, size_t) override;

private:
    bool check (bool ok);

    juce::FileOutputStream stream;
    std::atomic<bool>& failed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingStream)
};
