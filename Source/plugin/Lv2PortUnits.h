#pragma once

#include "plugin/Parameters.h"

#include <array>

/** The unit a parameter's LV2 control port shows its value in, and the port's value per unit of the
    parameter's own: feedback and mix are fractions that the window shows as percentages, so their ports
    run from 0 to 95 and 100. The plug-in describes its ports from this (Lv2PortDescription) and
    velk-render writes the factory presets' port values from it. Parameters not listed have no unit and
    carry their own value. */
struct Lv2PortUnitOfParameter
{
    const char* id;
    const char* lv2Unit;
    float portValuePerValue;
};

inline constexpr std::array<Lv2PortUnitOfParameter, 4> lv2PortUnits { {
    { ParameterIds::delayTime, "ms", 1.0f },
    { ParameterIds::feedback, "pc", 100.0f },
    { ParameterIds::mix, "pc", 100.0f },
    { ParameterIds::outputGain, "db", 1.0f },
} };
