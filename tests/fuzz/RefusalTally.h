#pragma once

// Which of the places where a load refuses a state the inputs reach: after each input's own load, the
// reason the loader noted (LoadRefusal) is counted; with VELK_REFUSAL_TALLY=FILE set, the counts are
// written to FILE at exit, "COUNT<TAB>REASON" a line. scripts/fuzz.sh replays a kept corpus this way.

#include "state/LoadRefusal.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace RefusalTally
{
    inline std::map<std::string, long>& counts()
    {
        static auto* tally = new std::map<std::string, long>(); // reachable until exit, not a leak
        return *tally;
    }

    inline void write()
    {
        if (auto* file = std::fopen (std::getenv ("VELK_REFUSAL_TALLY"), "w"))
        {
            for (const auto& [reason, count] : counts())
                std::fprintf (file, "%ld\t%s\n", count, reason.c_str());
            std::fclose (file);
        }
    }

    inline void install()
    {
        if (std::getenv ("VELK_REFUSAL_TALLY") != nullptr)
            std::atexit (write);
    }

    /** Counts why the load just made was refused, if it was. */
    inline void afterLoad()
    {
        if (LoadRefusal::last != nullptr)
            ++counts()[LoadRefusal::last];
        LoadRefusal::last = nullptr;
    }
} // namespace RefusalTally
