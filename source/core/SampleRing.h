#pragma once

#include <atomic>
#include <cstdint>

namespace core
{

/** Where one producer writes and one consumer reads in a ring of `capacity` slots; the
    slots themselves are the caller's.

    Each side publishes its count with a release store and reads the other's with an
    acquire load: nothing stronger. A sequentially consistent store (juce::AbstractFifo's)
    is a full barrier on x86-64, which waits for the block just copied to reach the cache,
    once per channel per block on the audio thread. The counts only grow (64 bits), so the
    whole capacity is usable.
*/
class SampleRing
{
public:
    explicit SampleRing (int capacity) noexcept : size (capacity > 0 ? capacity : 0) {}

    /** A stretch of the ring: up to two runs, the second from slot 0 after a wrap. */
    struct Span
    {
        int start1 = 0, size1 = 0, size2 = 0;
        int total() const noexcept { return size1 + size2; }
    };

    int capacity() const noexcept { return size; }

    /** Producer: where `count` samples go, or an empty span when they do not fit. */
    Span prepareToWrite (int count) const noexcept
    {
        const auto w = written.load (std::memory_order_relaxed);
        const auto free = (std::int64_t) size - (w - taken.load (std::memory_order_acquire));
        return count <= 0 || count > free ? Span() : spanAt (w, count);
    }

    /** Producer: the samples of the last prepareToWrite are in their slots. */
    void finishedWrite (int count) noexcept
    {
        written.store (written.load (std::memory_order_relaxed) + count, std::memory_order_release);
    }

    /** Consumer: everything written and not yet read. */
    Span prepareToRead() const noexcept
    {
        const auto r = taken.load (std::memory_order_relaxed);
        return spanAt (r, (int) (written.load (std::memory_order_acquire) - r));
    }

    /** Consumer: the samples of the last prepareToRead are no longer needed. */
    void finishedRead (int count) noexcept
    {
        taken.store (taken.load (std::memory_order_relaxed) + count, std::memory_order_release);
    }

    /** Either side: the samples waiting to be read. */
    int numReady() const noexcept
    {
        return (int) (written.load (std::memory_order_acquire) - taken.load (std::memory_order_acquire));
    }

private:
    Span spanAt (std::int64_t position, int count) const noexcept
    {
        Span span;

        if (size == 0)
            return span;

        span.start1 = (int) (position % size);
        span.size1 = count < size - span.start1 ? count : size - span.start1;
        span.size2 = count - span.size1;
        return span;
    }

    const int size;
    alignas (64) std::atomic<std::int64_t> written { 0 };   // apart, so the sides do not share a cache line
    alignas (64) std::atomic<std::int64_t> taken { 0 };
};

} // namespace core
