// A library preloaded into the standalone app (LD_PRELOAD) that counts the heap calls made inside the app's
// JACK process callback, with the allocation counter the other formats' audio-thread tests use.
//
// JUCE opens libjack with dlopen and looks every function up with dlsym, so the only place to step in is
// dlsym itself: when the app asks for jack_set_process_callback it gets a stand-in that registers the app's
// callback wrapped in a counting scope. Every malloc, free and operator new or delete made while the app's
// callback runs is counted, whichever library it comes from (JUCE, the plug-in, the C++ runtime); the
// work libjack does around the callback is not the app's and is not counted.
//
// The first VELK_HEAP_WARMUP_CALLBACKS callbacks (default 0) are the device starting: what they do is
// counted apart, as the other formats' tests leave a thread's first block out. At exit the counts are
// written to the file named by VELK_HEAP_REPORT, one "name value" a line:
//   callbacks                     how often the app's callback ran
//   warmup_callbacks              how many of the first were the start
//   heap_calls_in_warmup          allocations and deallocations counted inside those
//   heap_calls_after_warmup       ... and inside every later one
//   callbacks_with_heap_calls     how many callbacks made at least one
//   first_callback_with_heap_calls, last_callback_with_heap_calls
//                                 the index (from 1) of the first and last that did, 0 for none
//   main_thread_heap_calls        the main thread's heap calls: more than 0 shows the counting reaches the
//   app longest_callback_cpu_us       the most thread CPU time one callback after the start used
//   longest_callback_wall_us      the longest one callback after the start took from start to end
//   callbacks_over_a_period       how many after the start took longer than VELK_PERIOD_US from start to end
//   callbacks_using_a_period      how many after the start used more thread CPU time than VELK_PERIOD_US
//   longest_warmup_cpu_us         the most thread CPU time one of the start's callbacks used
// A callback that takes longer than a period from start to end but uses far less CPU time than that was
// not run for a while: the machine's doing, not the app's.

#include "support/AllocationCounter.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace
{
    using SetProcessCallback = int (*) (jack_client_t*, JackProcessCallback, void*);
    using Dlsym = void* (*) (void*, const char*);

    std::atomic<SetProcessCallback> realSetProcessCallback { nullptr };

    /** One registered callback. JUCE registers one per device it opens; a few slots are plenty. */
    struct Registration
    {
        std::atomic<jack_client_t*> client { nullptr };
        std::atomic<JackProcessCallback> callback { nullptr };
        std::atomic<void*> argument { nullptr };
    };
    std::array<Registration, 8> registrations;

    long long warmupCallbacks = 0;
    std::atomic<long long> callbacks { 0 };
    std::atomic<long long> heapCallsInWarmup { 0 };
    std::atomic<long long> heapCallsAfterWarmup { 0 };
    std::atomic<long long> callbacksWithHeapCalls { 0 };
    std::atomic<long long> firstCallbackWithHeapCalls { 0 };
    std::atomic<long long> lastCallbackWithHeapCalls { 0 };
    std::atomic<long long> longestCpuNs { 0 };
    std::atomic<long long> longestWallNs { 0 };
    std::atomic<long long> longestWarmupCpuNs { 0 };
    long long periodNs = 0;
    std::atomic<long long> callbacksOverAPeriod { 0 };
    std::atomic<long long> callbacksUsingAPeriod { 0 };

    long long nanoseconds (clockid_t clock)
    {
        timespec now {};
        clock_gettime (clock, &now);
        return (long long) now.tv_sec * 1000000000LL + now.tv_nsec;
    }

    void keepLargest (std::atomic<long long>& largest, long long value)
    {
        auto current = largest.load();
        while (value > current && !largest.compare_exchange_weak (current, value))
        {
        }
    }

    int countingCallback (jack_nframes_t frames, void* slot)
    {
        auto& registration = *static_cast<Registration*> (slot);
        const auto callback = registration.callback.load();
        if (callback == nullptr)
            return 0;

        const auto wallStart = nanoseconds (CLOCK_MONOTONIC);
        const auto cpuStart = nanoseconds (CLOCK_THREAD_CPUTIME_ID);
        int result = 0;
        AllocationCounter::Counts counts;
        {
            AllocationCounter::ScopedCount count;
            result = callback (frames, registration.argument.load());
            counts = count.counts();
        }
        const auto cpu = nanoseconds (CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        const auto wall = nanoseconds (CLOCK_MONOTONIC) - wallStart;
        const auto index = ++callbacks;
        if (index <= warmupCallbacks)
            keepLargest (longestWarmupCpuNs, cpu);
        else
        {
            keepLargest (longestCpuNs, cpu);
            keepLargest (longestWallNs, wall);
            if (periodNs > 0 && wall > periodNs)
                ++callbacksOverAPeriod;
            if (periodNs > 0 && cpu > periodNs)
                ++callbacksUsingAPeriod;
        }

        const auto calls = (long long) (counts.allocations + counts.deallocations);
        if (calls > 0)
        {
            (index <= warmupCallbacks ? heapCallsInWarmup : heapCallsAfterWarmup) += calls;
            if (callbacksWithHeapCalls++ == 0)
                firstCallbackWithHeapCalls = index;
            lastCallbackWithHeapCalls = index;
        }
        return result;
    }

    Registration* slotFor (jack_client_t* client)
    {
        for (auto& registration : registrations)
            if (registration.client.load() == client)
                return &registration;
        for (auto& registration : registrations)
        {
            jack_client_t* none = nullptr;
            if (registration.client.compare_exchange_strong (none, client))
                return &registration;
        }
        return nullptr;
    }

    int setCountingProcessCallback (jack_client_t* client, JackProcessCallback callback, void* argument)
    {
        const auto real = realSetProcessCallback.load();
        auto* slot = slotFor (client);
        if (real == nullptr || slot == nullptr)
            return real != nullptr ? real (client, callback, argument) : -1;
        slot->callback.store (callback);
        slot->argument.store (argument);
        return real (client, countingCallback, slot);
    }

    Dlsym realDlsym()
    {
        static const auto real = []
        {
            for (const auto* version : { "GLIBC_2.34", "GLIBC_2.2.5" })
                if (auto* found = dlvsym (RTLD_NEXT, "dlsym", version))
                    return reinterpret_cast<Dlsym> (found);
            return Dlsym { nullptr };
        }();
        return real;
    }

    /** Counts the main thread from load to exit, to show that the app's heap calls reach the counter. Kept in
        storage of its own and never destroyed: exit runs the handlers that destroy statics before the
        report below is written. */
    alignas (AllocationCounter::ScopedCount) unsigned char mainThreadCountStorage[sizeof (
        AllocationCounter::ScopedCount)];
    const AllocationCounter::ScopedCount* mainThreadCount = nullptr;

    __attribute__ ((constructor)) void startCounting()
    {
        if (const auto* warmup = std::getenv ("VELK_HEAP_WARMUP_CALLBACKS"))
            warmupCallbacks = std::atoll (warmup);
        if (const auto* period = std::getenv ("VELK_PERIOD_US"))
            periodNs = std::atoll (period) * 1000;
        mainThreadCount = new (mainThreadCountStorage) AllocationCounter::ScopedCount();
    }

    __attribute__ ((destructor)) void writeReport()
    {
        const auto mainThreadCalls = mainThreadCount != nullptr ? mainThreadCount->counts().allocations +
                                                                      mainThreadCount->counts().deallocations
                                                                : 0;
        const auto* path = std::getenv ("VELK_HEAP_REPORT");
        if (path == nullptr)
            return;
        if (auto* file = std::fopen (path, "w"))
        {
            std::fprintf (
                file,
                "callbacks %lld\nwarmup_callbacks %lld\nheap_calls_in_warmup %lld\n"
                "heap_calls_after_warmup %lld\ncallbacks_with_heap_calls %lld\n"
                "first_callback_with_heap_calls %lld\nlast_callback_with_heap_calls %lld\n"
                "main_thread_heap_calls %zu\nlongest_callback_cpu_us %lld\nlongest_callback_wall_us %lld\n"
                "callbacks_over_a_period %lld\nlongest_warmup_cpu_us %lld\ncallbacks_using_a_period %lld\n",
                callbacks.load(), warmupCallbacks, heapCallsInWarmup.load(), heapCallsAfterWarmup.load(),
                callbacksWithHeapCalls.load(), firstCallbackWithHeapCalls.load(),
                lastCallbackWithHeapCalls.load(), mainThreadCalls, longestCpuNs.load() / 1000,
                longestWallNs.load() / 1000, callbacksOverAPeriod.load(), longestWarmupCpuNs.load() / 1000,
                callbacksUsingAPeriod.load());
            std::fclose (file);
        }
    }
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void* dlsym (void* handle, const char* name)
{
    const auto real = realDlsym();
    if (real == nullptr)
        return nullptr;
    auto* symbol = real (handle, name);
    if (symbol != nullptr && std::strcmp (name, "jack_set_process_callback") == 0)
    {
        realSetProcessCallback.store (reinterpret_cast<SetProcessCallback> (symbol));
        return reinterpret_cast<void*> (&setCountingProcessCallback);
    }
    return symbol;
}
