#include "RecordingStream.h"

RecordingStream::RecordingStream (const juce::File& file, size_t bufferSize, std::atomic<bool>& failureFlag)
    : stream (file, bufferSize), failed (failureFlag)
{
}

bool RecordingStream::check (bool ok)
{
    // A buffered write can succeed now and fail later when the buffer is flushed,
    // so the stream's status counts as much as the result.
    if (! ok || stream.getStatus().failed())
    {
        failed.store (true);
        return false;
    }

    return true;
}

void RecordingStream::flush()
{
    stream.flush();
    check (true);
}

juce::int64 RecordingStream::getPosition()                      { return stream.getPosition(); }
bool RecordingStream::setPosition (juce::int64 position)       { return check (stream.setPosition (position)); }
bool RecordingStream::write (const void* data, size_t numBytes) { return check (stream.write (data, numBytes)); }
