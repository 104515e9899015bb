/*
 * Counts heap allocations, deallocations, bytes handed out and the peak of live bytes on the
 * current thread while a ScopedCount exists. On glibc builds it defines malloc, free, the other C
 * allocation functions and every form of operator new and delete, each forwarding to glibc's
 * __libc_ entry points. These record into thread-local counters only while the thread is armed. A
 * ScopedCount arms the thread and snapshots the counters, and counts() returns the differences
 * since then. Where counting is off, available() is false and counts() is all zeros, so a zero
 * means nothing unless available() is true.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

// Counting replaces glibc's allocator entry points. A sanitizer's runtime replaces the allocator itself, and
// on Windows a plug-in DLL allocates through the C runtime it was linked with, which no replacement in the
// host program reaches: there counting stays off and ScopedCount sees nothing.
#if VELK_SANITIZED || defined(_WIN32)
#define VELK_COUNTS_ALLOCATIONS 0
#else
#define VELK_COUNTS_ALLOCATIONS 1
#include <malloc.h>
#endif

#if !VELK_COUNTS_ALLOCATIONS
namespace AllocationCounter
{
    // Tells callers that ScopedCount records nothing in this build.
    bool available()
    {
        return false;
    }

    ScopedCount::ScopedCount()
        : start {}
        , wasArmed (false)
        , startLiveBytes (0)
        , startBytesAllocated (0)
        , outerPeakLiveBytes (0)
    {
    }

    ScopedCount::~ScopedCount()
    {
        (void) wasArmed; // never armed here
        (void) startLiveBytes;
        (void) startBytesAllocated;
        (void) outerPeakLiveBytes;
    }

    // All counts are zero here.
    Counts ScopedCount::counts() const
    {
        return {};
    }
} // namespace AllocationCounter
#else

// glibc's own entry points: the replacements below forward to them, so every block still comes from and
// returns to the one allocator, and nothing is counted twice.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
}

namespace
{
    // Plain thread-locals in the executable live in static TLS: touching them never allocates.
    thread_local bool armed = false;
    // The counters only grow, and a ScopedCount reads differences, so they never need resetting.
    thread_local std::size_t allocationCount = 0;
    thread_local std::size_t deallocationCount = 0;
    // Usable bytes of the blocks this thread allocated less those it freed while armed, and their highest
    // value: negative when the thread frees blocks it had before.
    thread_local long long liveBytes = 0;
    thread_local long long peakLiveBytes = 0;
    // Sums the usable sizes of blocks handed out while armed; frees do not lower it.
    thread_local std::size_t bytesAllocatedCount = 0;

    // malloc_usable_size can exceed the size asked for, so byte figures follow the allocator's
    // rounding. A null pointer counts as 0.
    long long usableBytes (void* p) noexcept
    {
        return p != nullptr ? static_cast<long long> (malloc_usable_size (p)) : 0;
    }

    // Counts an attempt, whether or not the allocation then succeeds.
    void noteAllocation() noexcept
    {
        if (armed)
            ++allocationCount;
    }

    // Called with each block handed out, after the count.
    void* noteBlock (void* p) noexcept
    {
        // A failed allocation adds no bytes, even though noteAllocation already counted it.
        if (armed && p != nullptr)
        {
            const auto bytes = usableBytes (p);
            liveBytes += bytes;
            bytesAllocatedCount += static_cast<std::size_t> (bytes);
            peakLiveBytes = std::max (peakLiveBytes, liveBytes);
        }
        return p;
    }

    void noteDeallocation (void* p) noexcept
    {
        // Freeing null is neither counted nor charged.
        if (armed && p != nullptr)
        {
            ++deallocationCount;
            liveBytes -= usableBytes (p);
        }
    }

    void* allocateOrThrow (std::size_t size)
    {
        noteAllocation();
        // A zero-size request is raised to 1 so that new returns a distinct non-null pointer. On
        // failure this throws directly, without calling a new-handler.
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return noteBlock (p);
        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();
        if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
            return noteBlock (p);
        throw std::bad_alloc();
    }

    void release (void* p) noexcept
    {
        noteDeallocation (p);
        __libc_free (p);
    }
} // namespace

namespace AllocationCounter
{
    bool available()
    {
        return true;
    }

    // Saves the thread's counters and arming, then arms the thread and restarts the peak from the
    // current live bytes, so the peak seen belongs to this scope.
    ScopedCount::ScopedCount()
        : start { allocationCount, deallocationCount }
        , wasArmed (armed)
        , startLiveBytes (liveBytes)
        , startBytesAllocated (bytesAllocatedCount)
        , outerPeakLiveBytes (peakLiveBytes)
    {
        peakLiveBytes = liveBytes;
        armed = true;
    }

    // Restores the outer scope's arming and keeps the higher of the two peaks, so an enclosing
    // ScopedCount still sees a peak reached inside a nested one.
    ScopedCount::~ScopedCount()
    {
        armed = wasArmed;
        peakLiveBytes = std::max (peakLiveBytes, outerPeakLiveBytes);
    }

    // The peak is measured from the bytes live at construction and floored at zero. Example: 100
    // bytes live at start, a block of 64 usable bytes raises live and peak to 164, freeing it
    // returns live to 100, and the peak reported is 64.
    Counts ScopedCount::counts() const
    {
        return { allocationCount - start.allocations, deallocationCount - start.deallocations,
                 bytesAllocatedCount - startBytesAllocated,
                 static_cast<std::size_t> (std::max (0LL, peakLiveBytes - startLiveBytes)) };
    }
} // namespace AllocationCounter

// ---- C allocation functions ----------------------------------------------------------------------------

extern "C"
{
    // Each C allocation entry counts one allocation and records the block it returns.
    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return noteBlock (__libc_malloc (size));
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return noteBlock (__libc_calloc (count, size));
    }

    // Counts as one allocation and never as a deallocation. The old block's bytes are subtracted
    // only when realloc returned a block or freed the old one with size 0. When it fails, the old
    // block is still live and stays counted.
    void* realloc (void* p, std::size_t size) noexcept
    {
        noteAllocation();
        const auto before = armed ? usableBytes (p) : 0;
        auto* moved = __libc_realloc (p, size);
        if (armed && (moved != nullptr || size == 0))
            liveBytes -= before;
        return moved != nullptr ? noteBlock (moved) : moved;
    }

    void free (void* p) noexcept
    {
        // Shares release with every operator delete.
        release (p);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return noteBlock (__libc_memalign (alignment, size));
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        // Served by the same memalign entry point.
        return noteBlock (__libc_memalign (alignment, size));
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        // The alignment must be a power of two and a multiple of the pointer size. The attempt is
        // already counted when this returns EINVAL, and *result is left untouched on either error.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        auto* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = noteBlock (p);
        return 0;
    }

    void* valloc (std::size_t size) noexcept
    {
        noteAllocation();
        return noteBlock (__libc_valloc (size));
    }

    void* pvalloc (std::size_t size) noexcept
    {
        noteAllocation();
        return noteBlock (__libc_pvalloc (size));
    }
}

// ---- C++ operator new and delete ----------------------------------------------------------------------

void* operator new (std::size_t size)
{
    // Throwing forms go through helpers that throw std::bad_alloc on failure.
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

// Nothrow forms return null on failure, which noteBlock passes through without recording.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return noteBlock (__libc_malloc (size == 0 ? 1 : size));
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return noteBlock (__libc_malloc (size == 0 ? 1 : size));
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return noteBlock (__libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size));
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return noteBlock (__libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size));
}

// Every delete form, whether sized, aligned or nothrow, ignores its extra arguments and frees
// through release, since each block came from __libc_malloc or __libc_memalign.
void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
#endif
