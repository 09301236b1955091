#pragma once

// A disk that fails under the recording files at a chosen system call, through the calls
// RecordingStream writes with: the failures the kernel gives (a full disk's short write and
// then ENOSPC, EIO from a sync or a close), where a real disk cannot be made to give them.

#include "RecordingStream.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace testing_support
{
/** The name of the file an open descriptor refers to now. */
inline juce::String fileNameOf (int fd)
{
    char path[4096];
    const auto length = ::readlink (("/proc/self/fd/" + juce::String (fd)).toRawUTF8(), path, sizeof (path) - 1);
    return length > 0 ? juce::File (juce::String::fromUTF8 (path, (int) length)).getFileName() : juce::String();
}

/** One fault of the files of one name, inflicted only while armed. */
struct Fault
{
    enum class At
    {
        appendPast,     // the file cannot grow past `limit`: a short write up to it, then `error`
        fullDisk,       // the file cannot grow past its length when the fault is armed, as appendPast
        headerOnce,     // the next header write stops after 10 bytes, its retry fails with `error`; then all is well
        headerAlways,   // every header write fails with `error`
        shortWrites,    // writes take at most `limit` bytes a call, and every other call is interrupted (EINTR)
        fsync,
        close,          // the descriptor is closed, but the call reports `error`
        ftruncate
    };

    juce::String file;
    At at = At::fsync;
    int error = EIO;          // 0: a write that makes no progress and sets no errno
    juce::int64 limit = 0;
};

/** Puts the system calls of every RecordingStream made while it lives, and the real ones back after. */
class ScopedSystemCalls
{
public:
    explicit ScopedSystemCalls (RecordingStream::SystemCalls calls) : saved (RecordingStream::systemCalls())
    {
        RecordingStream::systemCalls() = std::move (calls);
    }

    ~ScopedSystemCalls()   { RecordingStream::systemCalls() = saved; }

private:
    RecordingStream::SystemCalls saved;
};

/** System calls that inflict `faults` while `armed` is set and otherwise make the real call.
    A header write is a write of less than 512 bytes at the file's start. */
inline RecordingStream::SystemCalls faultyCalls (std::vector<Fault> faults, const std::atomic<bool>& armed)
{
    struct State
    {
        std::vector<Fault> faults;
        std::vector<int> stage;   // headerOnce: 0 ready, 1 the retry fails, 2 spent; shortWrites: calls made
        const std::atomic<bool>* armed;
        std::mutex lock;

        /** The fault of `at` for this descriptor's file, with its stage; null when none applies. */
        std::pair<Fault*, int*> find (int fd, Fault::At at)
        {
            if (! armed->load())
                return {};

            const auto name = fileNameOf (fd);

            for (size_t i = 0; i < faults.size(); ++i)
                if (faults[i].at == at && faults[i].file == name)
                    return { &faults[i], &stage[i] };

            return {};
        }

        static int failWith (int error)
        {
            errno = error;
            return error == 0 ? 0 : -1;
        }
    };

    auto state = std::make_shared<State>();
    state->stage.resize (faults.size());
    state->faults = std::move (faults);
    state->armed = &armed;

    RecordingStream::SystemCalls calls;

    calls.pwrite = [state] (int fd, const void* data, size_t n, off_t offset) -> ssize_t
    {
        const std::lock_guard<std::mutex> held (state->lock);

        if (auto [f, stage] = state->find (fd, Fault::At::appendPast); f != nullptr && offset + (juce::int64) n > f->limit)
            return offset >= f->limit ? State::failWith (f->error) : ::pwrite (fd, data, (size_t) (f->limit - offset), offset);

        if (auto [f, stage] = state->find (fd, Fault::At::fullDisk); f != nullptr)
        {
            struct stat st {};

            if (*stage == 0 && ::fstat (fd, &st) == 0)
            {
                f->limit = (juce::int64) st.st_size;
                *stage = 1;
            }

            if (offset + (juce::int64) n > f->limit)
                return offset >= f->limit ? State::failWith (f->error) : ::pwrite (fd, data, (size_t) (f->limit - offset), offset);
        }

        if (auto [f, stage] = state->find (fd, Fault::At::headerOnce); f != nullptr)
        {
            if (*stage == 1)
            {
                *stage = 2;
                return State::failWith (f->error);
            }

            if (*stage == 0 && offset == 0 && n < 512)
            {
                *stage = 1;
                return ::pwrite (fd, data, juce::jmin ((size_t) 10, n), offset);
            }
        }

        if (auto [f, stage] = state->find (fd, Fault::At::headerAlways); f != nullptr && offset == 0 && n < 512)
            return State::failWith (f->error);

        if (auto [f, stage] = state->find (fd, Fault::At::shortWrites); f != nullptr)
        {
            if ((++*stage & 1) != 0)
                return State::failWith (EINTR);

            return ::pwrite (fd, data, juce::jmin ((size_t) f->limit, n), offset);
        }

        return ::pwrite (fd, data, n, offset);
    };

    calls.fsync = [state] (int fd)
    {
        const std::lock_guard<std::mutex> held (state->lock);
        const auto [f, stage] = state->find (fd, Fault::At::fsync);
        return f != nullptr ? State::failWith (f->error) : ::fsync (fd);
    };

    calls.close = [state] (int fd)
    {
        const std::lock_guard<std::mutex> held (state->lock);
        const auto [f, stage] = state->find (fd, Fault::At::close);
        const auto closed = ::close (fd);
        return f != nullptr ? State::failWith (f->error) : closed;
    };

    calls.ftruncate = [state] (int fd, off_t length)
    {
        const std::lock_guard<std::mutex> held (state->lock);
        const auto [f, stage] = state->find (fd, Fault::At::ftruncate);
        return f != nullptr ? State::failWith (f->error) : ::ftruncate (fd, length);
    };

    return calls;
}

} // namespace testing_support
