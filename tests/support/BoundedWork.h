#pragma once

// The work a step does on the calling thread: CPU time, and the heap traffic AllocationCounter sees (calls,
// bytes allocated, and the most the bytes held grew). A load of a state must stay within a small multiple
// of the state's own size in memory, and its work must not grow faster than the state: copying a value
// whole for each character appended, or allocating a size read from the input, shows up in the bytes
// allocated long before it shows up as time on a busy machine, so the bounds are on bytes, and the time is
// printed for the record (docs/saved-state.md has a quiet machine's figures).

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <iostream>
#include <string>

namespace BoundedWork
{
    struct Work
    {
        double cpuMilliseconds = 0.0;
        AllocationCounter::Counts heap;
    };

    inline double threadCpuMilliseconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;
    }

    template <typename Step> Work measure (Step&& step)
    {
        Work work;
        const auto start = threadCpuMilliseconds();
        {
            AllocationCounter::ScopedCount count;
            step();
            work.heap = count.counts();
        }
        work.cpuMilliseconds = threadCpuMilliseconds() - start;
        return work;
    }

    /** What a state of `inputBytes` may cost at most, whatever its content: a fixed allowance for what
        every load does (a copy of the tree, the saved form measured, the format wrapper's own copies) and
        a small multiple of its size. */
    constexpr std::size_t fixedBytes = 512 * 1024;
    constexpr std::size_t peakBytesPerInputByte = 16;
    constexpr std::size_t allocatedBytesPerInputByte = 32;
    constexpr std::size_t allocationsPerInputByte = 1;

    inline void expectWithinBounds (const Work& work, std::size_t inputBytes)
    {
        if (!AllocationCounter::available())
            return;

        EXPECT_LE (work.heap.peakExtraBytes, fixedBytes + peakBytesPerInputByte * inputBytes);
        EXPECT_LE (work.heap.bytesAllocated, fixedBytes + allocatedBytesPerInputByte * inputBytes);
        EXPECT_LE (work.heap.allocations, 4096 + allocationsPerInputByte * inputBytes);
    }

    inline void print (const std::string& what, std::size_t inputBytes, bool loaded, const Work& work)
    {
        std::cout << std::left << std::setw (60) << what << std::right << std::setw (7) << inputBytes
                  << (loaded ? " B loaded " : " B refused") << std::fixed << std::setprecision (1)
                  << std::setw (7) << work.cpuMilliseconds << " ms CPU";

        if (AllocationCounter::available())
            std::cout << std::setw (7) << work.heap.allocations << " allocations" << std::setw (8)
                      << work.heap.bytesAllocated / 1024 << " KiB allocated" << std::setw (6)
                      << work.heap.peakExtraBytes / 1024 << " KiB peak";

        std::cout << "\n";
    }
} // namespace BoundedWork
