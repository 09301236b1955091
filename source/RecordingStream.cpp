#include "RecordingStream.h"
#include "core/WavRepair.h"

#include <cerrno>
#include <fcntl.h>

//==============================================================================
void DiskFailureSignal::note (const core::FileFailure& failure)
{
    const auto refused = failure.step == core::FinishStep::write || failure.step == core::FinishStep::header;
    int expected = clear;

    if (refused && first.compare_exchange_strong (expected, claimed, std::memory_order_acquire))
    {
        refusal = failure;
        first.store (published, std::memory_order_release);
    }

    failed.store (true, std::memory_order_release);
}

core::FileFailure DiskFailureSignal::firstRefusal() const
{
    return writeRefused() ? refusal : core::FileFailure();
}

void DiskFailureSignal::reset()
{
    refusal = {};
    failed = false;
    first = clear;
}

//==============================================================================
RecordingStream::SystemCalls& RecordingStream::systemCalls()
{
    static SystemCalls calls;
    return calls;
}

RecordingStream::RecordingStream (const juce::File& f, size_t size, DiskFailureSignal& failureSignal,
                                  std::shared_ptr<FileFailures> failureList)
    : file (f), calls (systemCalls()), signal (failureSignal), failures (std::move (failureList)),
      buffer (juce::jmax (minimumBuffer, size)), bufferSize (juce::jmax (minimumBuffer, size))
{
    // Always a new file from its first byte: the writer puts its header where it starts.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

RecordingStream::~RecordingStream()
{
    // The writer's last header comes just before it deletes this stream.
    if (fd >= 0)
        finish();
}

void RecordingStream::finish()
{
    flushBuffer();

    // After a failure the file may end in a torn frame, or its last header may not have
    // made it: the header is made to declare what the file holds, and the file to end there.
    if (anyFailure && headerLength > 0)
    {
        auto repaired = header;
        const auto plan = core::planWavRepair (repaired.data(), headerLength, (juce::uint64) fileEnd);
        int error = 0;

        if (plan.headerLength > 0)
        {
            if (! writeAt (0, repaired.data(), plan.headerLength, error))
                fail (core::FinishStep::header, error);

            // A missing pad byte costs a player nothing: not worth a warning of its own.
            const char zero = 0;
            int ignored = 0;

            if (plan.padAt != 0)
                writeAt ((juce::int64) plan.padAt, &zero, 1, ignored);

            if ((juce::uint64) fileEnd > plan.length)
            {
                if (calls.ftruncate (fd, (off_t) plan.length) == 0)
                    fileEnd = (juce::int64) plan.length;
                else
                    fail (core::FinishStep::header, errno);
            }
        }
    }

    int synced;

    while ((synced = calls.fsync (fd)) != 0 && errno == EINTR) {}

    if (synced != 0)
        fail (core::FinishStep::sync, errno);

    // Linux releases the descriptor even when close fails; an interrupted close loses
    // nothing the sync above has kept.
    const auto name = currentFile();

    if (calls.close (fd) != 0 && errno != EINTR)
        fail (core::FinishStep::close, errno, name);

    fd = -1;
}

juce::File RecordingStream::currentFile() const
{
    // The file may have been renamed since it was opened (made under a temporary name):
    // a failure names it as the user will find it.
    if (fd < 0)
        return file;

    char path[4096];
    const auto length = ::readlink (("/proc/self/fd/" + juce::String (fd)).toRawUTF8(), path, sizeof (path) - 1);

    if (length <= 0 || path[0] != '/')
        return file;

    return juce::File (juce::String::fromUTF8 (path, (int) length));
}

void RecordingStream::fail (core::FinishStep step, int error, const juce::File& name)
{
    const core::FileFailure failure { name == juce::File() ? currentFile() : name, step, error };
    signal.note (failure);
    anyFailure = true;

    // The first failure of each step says what there is to say; a full disk refuses every write after it.
    if (failures != nullptr
        && std::none_of (failures->begin(), failures->end(), [step] (const core::FileFailure& f) { return f.step == step; }))
        failures->add (failure);
}

bool RecordingStream::writeAt (juce::int64 offset, const void* data, size_t numBytes, int& error)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto done = calls.pwrite (fd, bytes, numBytes, (off_t) offset);

        if (done < 0 && errno == EINTR)
            continue;

        if (done <= 0)
        {
            // A write that makes no progress and gives no reason would be retried forever.
            error = done < 0 ? errno : 0;
            return false;
        }

        bytes += done;
        numBytes -= (size_t) done;
        offset += done;
        fileEnd = juce::jmax (fileEnd, offset);
    }

    return true;
}

bool RecordingStream::put (juce::int64 offset, const void* data, size_t numBytes)
{
    const auto appends = offset + (juce::int64) numBytes > fileEnd;

    // Audio written after a gap would play as audio: after a failed append, nothing more is appended.
    if (appendFailed && appends)
        return false;

    int error = 0;

    if (writeAt (offset, data, numBytes, error))
        return true;

    fail (offset < (juce::int64) juce::jmax ((size_t) 1, headerLength) ? core::FinishStep::header
                                                                        : core::FinishStep::write,
          error);
    appendFailed = appendFailed || appends;
    return false;
}

void RecordingStream::settleHeader (juce::uint8* bytes, size_t numBytes)
{
    // The writer declares every sample it was given; the disk may have taken fewer. And just
    // below 4 GiB, JUCE's 32-bit RIFF size overflows: setWavDataSize makes such a header RF64.
    const auto declared = core::declaredWavDataSize (bytes, numBytes);
    const auto held = core::wavDataHeld (bytes, numBytes, (juce::uint64) fileEnd);

    if (declared < 0 || held < 0)
        return;

    const auto length = core::setWavDataSize (bytes, numBytes, (juce::uint64) juce::jmin (declared, held));

    if (length > 0 && length <= header.size())
    {
        std::memcpy (header.data(), bytes, length);
        headerLength = length;
    }
}

bool RecordingStream::flushBuffer()
{
    if (buffered == 0)
        return true;

    // The writer writes its header whole from the start, with nothing of it left unflushed
    // before it (it seeks there first), so a buffer that starts at 0 holds a whole header.
    if (bufferStart == 0)
        settleHeader (reinterpret_cast<juce::uint8*> (buffer.getData()), buffered);

    const auto ok = put (bufferStart, buffer.getData(), buffered);
    bufferStart += (juce::int64) buffered;
    buffered = 0;
    return ok;
}

void RecordingStream::flush()
{
    flushBuffer();
}

juce::int64 RecordingStream::getPosition()
{
    return bufferStart + (juce::int64) buffered;
}

bool RecordingStream::setPosition (juce::int64 position)
{
    if (position != getPosition())
    {
        flushBuffer();
        bufferStart = position;
    }

    return fd >= 0;
}

bool RecordingStream::write (const void* data, size_t numBytes)
{
    const auto position = getPosition();

    if (fd < 0 || (appendFailed && position + (juce::int64) numBytes > fileEnd))
        return false;

    // One write to the system per buffer full, as juce::FileOutputStream does.
    if (buffered + numBytes > bufferSize)
    {
        if (! flushBuffer())
            return false;

        if (numBytes >= bufferSize)
        {
            bufferStart = position + (juce::int64) numBytes;
            return put (position, data, numBytes);
        }
    }

    std::memcpy (buffer.getData() + buffered, data, numBytes);
    buffered += numBytes;
    return true;
}
