#pragma once

/** Why the last state load on this thread was refused. Each place where loading refuses a state names
    itself here; the plug-in never reads it. The fuzzers tally it to report which refusals their inputs
    reach (scripts/fuzz.sh). */
namespace LoadRefusal
{
    inline thread_local const char* last = nullptr;

    /** Notes why, and gives back what the refusing function returns. */
    template <typename Result> Result refused (const char* why, Result result = {})
    {
        last = why;
        return result;
    }
} // namespace LoadRefusal
