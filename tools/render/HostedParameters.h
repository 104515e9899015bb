#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** Finds a hosted plug-in's parameters by their string IDs and turns user texts into their values. */
namespace HostedParameters
{
    /** The numeric identifier a VST3 host sees for a parameter ID string: JUCE's string hash, low 31 bits. */
    juce::uint32 hostIdentifierFor (const juce::String& parameterId);

    /** The parameter whose host identifier derives from the ID, or whose name equals it; nullptr if none. */
    juce::AudioProcessorParameter* find (juce::AudioProcessor& processor, const juce::String& parameterId);

    struct ParsedValue
    {
        float normalised = 0.0f;
        bool clamped = false; // the text asked for a value outside the range
    };

    /** The normalised value for a number in the unit the parameter shows (milliseconds, percent,
        decibels) or one of the parameter's own texts, or nothing when the text cannot mean a value: a
        continuous parameter needs a leading number; a stepped one needs one of its texts exactly or a step
        index. */
    std::optional<ParsedValue> parse (juce::AudioProcessorParameter& parameter, const juce::String& text);

    /** The texts of a stepped parameter's steps, in order (hosted VST3 parameters do not list them). */
    juce::StringArray stepTexts (juce::AudioProcessorParameter& parameter);
} // namespace HostedParameters
