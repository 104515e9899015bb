#pragma once

#include <cstddef>

/** Counts heap traffic on one thread while armed: calls, and how far the bytes held grew.

    The test executable replaces the global operator new / delete (every variant) and the C allocation
    functions (malloc, calloc, realloc, free, aligned_alloc, posix_memalign, memalign, valloc, pvalloc)
    with versions that forward to glibc's allocator and count. Code in shared objects loaded into the
    process, such as a hosted plug-in module, binds to these replacements too, so whatever allocates on the
    armed thread is counted, whichever module it lives in. Other threads are never counted. */
namespace AllocationCounter
{
    /** False in sanitizer builds: their runtime owns malloc and operator new, so nothing is counted there. */
    bool available();

    /** Makes an allocation that a test makes on purpose visible outside the test, so that an optimising
        compiler cannot drop it together with its free (C++ allows it, and GCC does at -O2). */
    inline const void* volatile keptPointer = nullptr;
    inline void keep (const void* pointer)
    {
        keptPointer = pointer;
    }

    struct Counts
    {
        std::size_t allocations = 0;
        std::size_t deallocations = 0;
        /** The usable bytes of every block allocated, freed or not: work that copies grows this. */
        std::size_t bytesAllocated = 0;
        /** The most the thread's heap blocks (allocated less freed, in usable bytes) grew at any moment. */
        std::size_t peakExtraBytes = 0;
    };

    /** Counts the calling thread's allocations and deallocations for as long as it lives. */
    class ScopedCount
    {
    public:
        ScopedCount();
        ~ScopedCount();

        /** What the thread has done since construction. */
        Counts counts() const;

        ScopedCount (const ScopedCount&) = delete;
        ScopedCount& operator= (const ScopedCount&) = delete;

    private:
        Counts start;
        bool wasArmed;
        long long startLiveBytes;
        std::size_t startBytesAllocated;
        long long outerPeakLiveBytes;
    };
} // namespace AllocationCounter
