#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** What the LV2 build's description tells hosts beyond a parameter's name, range and steps: the plug-in's
    class, and the unit each parameter's control port is shown in. A port carries its value in the unit
    shown, so a fraction shown as a percentage is 0 to 100 on its port: a host's "50 %" is the knob's 50 %. */
class Lv2PortDescription
{
public:
    struct PortUnit
    {
        /** The unit's name in the LV2 units vocabulary ("ms", "db", "pc"), or empty for none. */
        const char* lv2Unit = "";
        /** Port units per unit of the parameter's own value (100 for a fraction shown in percent). */
        float portValuePerValue = 1.0f;
    };

    virtual ~Lv2PortDescription() = default;

    /** The plug-in's class in the LV2 core vocabulary, one directly under lv2:Plugin ("DelayPlugin"). */
    virtual const char* lv2PluginClass() const noexcept = 0;

    /** How the given parameter's control port shows its value. */
    virtual PortUnit lv2PortUnitOf (const juce::AudioProcessorParameter&) const noexcept = 0;
};
