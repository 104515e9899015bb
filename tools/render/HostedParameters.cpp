/*
 * Looks up a hosted plug-in's parameters by their string IDs and turns user texts into normalised
 * values, each with a flag for a value cut back to the range. find matches each hosted parameter's
 * ID against the hashed host identifier or the ID itself, and only then tries the parameters'
 * names. parse sends stepped parameters to the step matcher and all others to the number parser.
 * stepTexts rebuilds a stepped parameter's labels by asking getText at each step's normalised
 * position, and parseStep matches against that list. Nothing is cached, so every call asks the
 * parameter again.
 */
#include "HostedParameters.h"

#include <cmath>

namespace HostedParameters
{
    namespace
    {
        // Skips one optional sign and then one optional point before requiring a digit. So "-3
        // dB", ".5" and "+.5" count, while "dB", "-" and "-." do not.
        bool hasLeadingNumber (const juce::String& text)
        {
            auto rest = text.trimStart();
            if (rest.startsWithChar ('+') || rest.startsWithChar ('-'))
                rest = rest.substring (1);
            if (rest.startsWithChar ('.'))
                rest = rest.substring (1);
            return rest.isNotEmpty() && juce::CharacterFunctions::isDigit (rest[0]);
        }

        // Only plain decimal digits count, with no sign and no spaces. So "2" picks a step, but
        // "-1" and " 2" do not.
        bool isIndex (const juce::String& text)
        {
            return text.isNotEmpty() && text.containsOnly ("0123456789");
        }

        bool isStepped (juce::AudioProcessorParameter& parameter)
        {
            // At least two steps keeps lastIndex above zero in the divisions below, and the cap of
            // 1024 bounds the loop in stepTexts.
            return parameter.isDiscrete() && parameter.getNumSteps() >= 2 && parameter.getNumSteps() <= 1024;
        }

        std::optional<ParsedValue> parseStep (juce::AudioProcessorParameter& parameter,
                                              const juce::String& text)
        {
            // An exact label match is tried before reading the text as an index, so a step whose
            // label is itself a digit string is found by its label.
            const auto texts = stepTexts (parameter);
            const auto lastIndex = texts.size() - 1;
            auto index = texts.indexOf (text);
            auto clamped = false;

            if (index < 0)
            {
                if (!isIndex (text))
                    return std::nullopt;
                // Indices past the end are cut to the last step and flagged. For example, "9" on a
                // four-step parameter gives index 3, normalised 1.0, clamped true.
                const auto asked = text.getLargeIntValue();
                clamped = asked > lastIndex;
                index = (int) juce::jmin<juce::int64> (asked, lastIndex);
            }

            // For example, index 1 of four steps gives 1/3.
            return ParsedValue { (float) index / (float) lastIndex, clamped };
        }

        // The plug-in clamps what it parses, so only a value landing on an end of the range can have been
        // cut back: it was when the number asked for lies beyond the number the end's own text shows. A typed
        // number is in the unit the text shows (a percentage for a percentage), so the two compare directly.
        bool wasClampedAt (juce::AudioProcessorParameter& parameter, double asked, float normalised)
        {
            if (normalised > 0.0f && normalised < 1.0f)
                return false;

            // Reads the number the end's own text starts with, e.g. 2000 from "2000 ms".
            const auto shown = parameter.getText (normalised, 1024).trim().getDoubleValue();
            // The tolerance is relative, with a floor of 1e-6, so a typed value equal to the shown
            // end is not reported as clamped.
            const auto tolerance = 1.0e-6 * juce::jmax (1.0, std::abs (shown));
            return normalised >= 1.0f ? asked > shown + tolerance : asked < shown - tolerance;
        }

        std::optional<ParsedValue> parseNumber (juce::AudioProcessorParameter& parameter,
                                                const juce::String& text)
        {
            if (!hasLeadingNumber (text))
                return std::nullopt;

            // Whatever getValueForText returns is limited to 0..1 before it is stored.
            const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getValueForText (text.trim()));
            // getDoubleValue reads only the leading number. For example, "2500 ms" gives 2500;
            // with a top end showing 2000 and normalised 1.0, the value is flagged clamped.
            return ParsedValue { normalised, wasClampedAt (parameter, text.getDoubleValue(), normalised) };
        }
    } // namespace

    juce::uint32 hostIdentifierFor (const juce::String& parameterId)
    {
        // Masking the sign bit keeps the identifier within 0 to 2^31-1, so a negative hash keeps
        // only its low 31 bits.
        return (juce::uint32) parameterId.hashCode() & 0x7fffffffu;
    }

    juce::AudioProcessorParameter* find (juce::AudioProcessor& processor, const juce::String& parameterId)
    {
        // An empty ID is rejected here, so it can never match a parameter with an empty name.
        if (parameterId.isEmpty())
            return nullptr;

        // Hosted IDs are compared with the identifier written as decimal text.
        const auto hostIdentifier = juce::String (hostIdentifierFor (parameterId));

        // IDs are searched in a full pass before any name is tried, so an ID match wins over a
        // parameter whose name happens to equal the text.
        for (auto* parameter : processor.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == hostIdentifier || hosted->getParameterID() == parameterId)
                    return parameter;

        for (auto* parameter : processor.getParameters())
            if (parameter->getName (1024) == parameterId)
                return parameter;

        return nullptr;
    }

    juce::StringArray stepTexts (juce::AudioProcessorParameter& parameter)
    {
        juce::StringArray texts;
        // A parameter that is not stepped gives an empty list.
        if (!isStepped (parameter))
            return texts;

        const auto lastIndex = parameter.getNumSteps() - 1;
        for (int i = 0; i <= lastIndex; ++i)
            texts.add (parameter.getText ((float) i / (float) lastIndex, 1024));
        return texts;
    }

    std::optional<ParsedValue> parse (juce::AudioProcessorParameter& parameter, const juce::String& text)
    {
        return isStepped (parameter) ? parseStep (parameter, text) : parseNumber (parameter, text);
    }
} // namespace HostedParameters
