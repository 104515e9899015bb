#pragma once

#include <array>

/** Parameter IDs; these strings are what hosts hash into automation IDs and what saved states carry. */
namespace ParameterIds
{
    inline constexpr const char* delayTime = "delayTime";
    inline constexpr const char* delayMode = "delayMode";
    inline constexpr const char* delayBeats = "delayBeats";
    inline constexpr const char* feedback = "feedback";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* outputGain = "outputGain";
    inline constexpr const char* pingPong = "pingPong";
} // namespace ParameterIds

/** One choice of the "Beat Division" parameter: its text and its length in quarter-note beats. */
struct BeatDivision
{
    const char* name;
    double beats;
};

/** The "Beat Division" choices in parameter order. The triplet lengths are the decimals 1.333, 0.667 and
    0.333 as single-precision numbers, so a triplet is not exactly two thirds of its plain division; saved
    sessions depend on these values. */
inline constexpr std::array<BeatDivision, 11> beatDivisions { {
    { "1/1", 4.0 },
    { "1/2", 2.0 },
    { "1/4", 1.0 },
    { "1/8", 0.5 },
    { "1/16", 0.25 },
    { "1/2 .", 3.0 },
    { "1/4 .", 1.5 },
    { "1/8 .", 0.75 },
    { "1/2 T", (double) 1.333f },
    { "1/4 T", (double) 0.667f },
    { "1/8 T", (double) 0.333f },
} };
