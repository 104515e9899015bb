#pragma once

// The bound every state fuzzer holds each input to: while the plug-in loads it, the heap it holds grows by
// no more than a small multiple of the input's size (no allocation sized by a number read from the input),
// and the load takes no more than a few seconds of CPU even in this unoptimised, sanitized build (about a
// hundred times what an optimised build takes for the heaviest state). The heap is watched through the
// sanitizer's allocation hooks, on every thread.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace FuzzWorkBound
{
    /** The same allowance as the tests' (tests/support/BoundedWork.h). */
    constexpr std::size_t fixedBytes = 512 * 1024;
    constexpr std::size_t peakBytesPerInputByte = 16;
    constexpr double maxCpuMilliseconds = 3000.0;

    namespace Detail
    {
        inline std::atomic<bool> watching { false };
        inline std::atomic<long long> heldBytes { 0 }, peakBytes { 0 };

        inline void allocated (const volatile void*, std::size_t size)
        {
            if (!watching.load (std::memory_order_relaxed))
                return;
            const auto held =
                heldBytes.fetch_add ((long long) size, std::memory_order_relaxed) + (long long) size;
            auto peak = peakBytes.load (std::memory_order_relaxed);
            while (held > peak && !peakBytes.compare_exchange_weak (peak, held, std::memory_order_relaxed))
            {
            }
        }

        inline void freed (const volatile void* block)
        {
            if (watching.load (std::memory_order_relaxed) && block != nullptr)
                heldBytes.fetch_sub (
                    (long long) __sanitizer_get_allocated_size (const_cast<const void*> (block)),
                    std::memory_order_relaxed);
        }

        inline double threadCpuMilliseconds()
        {
            timespec now {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
            return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
        }
    } // namespace Detail

    /** Called once, from LLVMFuzzerInitialize. */
    inline void install()
    {
        __sanitizer_install_malloc_and_free_hooks (&Detail::allocated, &Detail::freed);
    }

    /** Runs `load` on the input and aborts, naming what was exceeded, if it took more than the bounds. */
    template <typename Load> void check (std::size_t inputBytes, Load&& load)
    {
        Detail::heldBytes = 0;
        Detail::peakBytes = 0;
        Detail::watching = true;
        const auto start = Detail::threadCpuMilliseconds();
        load();
        const auto cpu = Detail::threadCpuMilliseconds() - start;
        Detail::watching = false;

        const auto peak = (std::size_t) std::max (0LL, Detail::peakBytes.load());
        if (peak > fixedBytes + peakBytesPerInputByte * inputBytes)
        {
            std::fprintf (stderr, "Work bound broken: the heap grew by %zu bytes loading %zu bytes\n", peak,
                          inputBytes);
            std::abort();
        }
        if (cpu > maxCpuMilliseconds)
        {
            std::fprintf (stderr, "Work bound broken: %.0f ms of CPU loading %zu bytes\n", cpu, inputBytes);
            std::abort();
        }
    }
} // namespace FuzzWorkBound
