#include "plugin/PluginProcessor.h"

#include <locale>
#include <sstream>

namespace
{
    juce::String fixedOneDecimal (float value, const char* unit)
    {
        return juce::String (value, 1) + " " + unit;
    }

    // General notation with at most six significant digits, whatever locale the host has set.
    juce::String percentText (float fraction)
    {
        std::ostringstream out;
        out.imbue (std::locale::classic());
        out << fraction * 100.0f;
        return juce::String (out.str()) + " %";
    }

    juce::StringArray beatDivisionNames()
    {
        juce::StringArray names;
        for (const auto& division : beatDivisions)
            names.add (division.name);
        return names;
    }

    juce::ParameterID idOf (const char* id)
    {
        return juce::ParameterID { id, 1 };
    }

    std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const char* id, const char* name,
                                                                     float end, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat> (
            idOf (id), name, juce::NormalisableRange<float> (0.0f, end, 0.01f, 1.0f), defaultValue,
            juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (
                [] (float value, int) { return percentText (value); }));
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout BrevaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
        idOf (ParameterIds::delayTime), "Delay Time",
        juce::NormalisableRange<float> (1.0f, 2000.0f, 0.1f, 0.3f), 500.0f,
        juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (
            [] (float value, int) { return fixedOneDecimal (value, "ms"); })));

    parameters.push_back (std::make_unique<juce::AudioParameterBool> (
        idOf (ParameterIds::delayMode), "Delay Mode", false,
        juce::AudioParameterBoolAttributes().withLabel ("Mode").withStringFromValueFunction (
            [] (bool on, int) { return juce::String (on ? "Beats" : "MS"); })));

    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        idOf (ParameterIds::delayBeats), "Beat Division", beatDivisionNames(), 2));

    parameters.push_back (makePercentParameter (ParameterIds::feedback, "Feedback", 0.95f, 0.5f));
    parameters.push_back (makePercentParameter (ParameterIds::mix, "Mix", 1.0f, 0.5f));

    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
        idOf (ParameterIds::outputGain), "Output Gain",
        juce::NormalisableRange<float> (-12.0f, 6.0f, 0.1f, 1.0f), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
            [] (float value, int) { return fixedOneDecimal (value, "dB"); })));

    parameters.push_back (std::make_unique<juce::AudioParameterBool> (
        idOf (ParameterIds::pingPong), "Ping Pong", false,
        juce::AudioParameterBoolAttributes()
            .withLabel ("Ping Pong")
            .withStringFromValueFunction ([] (bool on, int)
                                          { return juce::String (on ? "Ping Pong" : "Stereo"); })));

    return { parameters.begin(), parameters.end() };
}
