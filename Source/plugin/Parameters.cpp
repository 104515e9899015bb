#include "plugin/PluginProcessor.h"

#include <cmath>
#include <locale>
#include <optional>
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

    //==============================================================================
    // Reading what a user or a host types. Every parameter reads back the text it shows; a text that means
    // nothing to a parameter leaves it where it is, so a slip of the keyboard never throws a knob to the
    // bottom of its range.

    bool isAsciiDigit (juce::juce_wchar c)
    {
        return c >= '0' && c <= '9';
    }

    // The keyboard's hyphen-minus, and the typographic minus sign (U+2212) that pasted text often has.
    bool isMinusSign (juce::juce_wchar c)
    {
        return c == '-' || c == 0x2212;
    }

    /** The decimal number a text starts with (after white space): an optional sign, digits with an optional
        "." (".5" and "5." included) and an optional exponent; what follows it, a unit for example, is
        ignored. Nothing when the text does not start with a number. "." is the decimal point whatever the
        locale, as in the texts shown. */
    std::optional<double> leadingNumber (const juce::String& text)
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        juce::String number;

        if (isMinusSign (*p) || *p == '+')
            number << (isMinusSign (p.getAndAdvance()) ? "-" : "");

        auto digits = 0;
        for (; isAsciiDigit (*p); ++digits)
            number << (char) p.getAndAdvance();
        if (*p == '.')
            for (number << (char) p.getAndAdvance(); isAsciiDigit (*p); ++digits)
                number << (char) p.getAndAdvance();
        if (digits == 0)
            return std::nullopt;

        // An exponent counts only with digits in it: "5e" and "5e-" are 5.
        if (*p == 'e' || *p == 'E')
        {
            juce::String exponent ("e");
            if (*++p == '+' || *p == '-')
                exponent << (char) p.getAndAdvance();
            if (isAsciiDigit (*p))
                for (number << exponent; isAsciiDigit (*p);)
                    number << (char) p.getAndAdvance();
        }

        return number.getDoubleValue();
    }

    /** A word as it is compared: lower case, without spaces, hyphens or underscores, so "Ping Pong",
        "ping-pong" and "PINGPONG" are one word, and "1/8 t" is "1/8T". */
    juce::String squeezed (const juce::String& text)
    {
        return text.toLowerCase().removeCharacters (" \t\r\n-_");
    }

    /** A switch's state from its own words ("MS"/"Beats"), on/off, yes/no, true/false, or a number whose
        whole part is non-zero (on) or zero (off); nothing when the text is none of these. */
    std::optional<bool> switchStateFromText (const juce::String& text, const char* offWord,
                                             const char* onWord)
    {
        const auto word = squeezed (text);
        for (const auto* on : { onWord, "on", "yes", "true" })
            if (word == squeezed (on))
                return true;
        for (const auto* off : { offWord, "off", "no", "false" })
            if (word == squeezed (off))
                return false;

        if (const auto number = leadingNumber (text))
            return std::trunc (*number) != 0.0;
        return std::nullopt;
    }

    /** The beat division whose text the typed one is, letter case and spaces aside ("1/8 t", "1/4."). */
    std::optional<int> beatDivisionFromText (const juce::String& text)
    {
        const auto typed = squeezed (text);
        for (size_t i = 0; i < beatDivisions.size(); ++i)
            if (typed == squeezed (beatDivisions[i].name))
                return (int) i;
        return std::nullopt;
    }

    /** The value the parameter has now, normalised: what a text that means nothing gives back. */
    float currentNormalisedValue (const juce::AudioProcessorParameter& parameter)
    {
        return parameter.getValue();
    }

    //==============================================================================
    /** A continuous parameter that reads a typed number in the unit it shows: milliseconds, decibels, or
        percent for a fraction shown as a percentage ("30" and "30 %" are both 0.3). */
    class TypedFloatParameter final : public juce::AudioParameterFloat
    {
    public:
        TypedFloatParameter (const char* id, const char* displayName,
                             juce::NormalisableRange<float> valueRange, float defaultValue, const char* unit,
                             double shownPerValue, std::function<juce::String (float, int)> valueToText)
            : AudioParameterFloat (
                  idOf (id), displayName, valueRange, defaultValue,
                  juce::AudioParameterFloatAttributes().withLabel (unit).withStringFromValueFunction (
                      std::move (valueToText)))
            , shownUnitsPerValue (shownPerValue)
        {
        }

    private:
        // The number is clamped in double precision before it becomes a float, so that any number typed
        // ("1e99" included) lands on an end of the range; the range then snaps it to its interval exactly as
        // it snaps a host's or a knob's value, so the text of every step reads back to that very step.
        float getValueForText (const juce::String& text) const override
        {
            const auto typed = leadingNumber (text);
            if (!typed)
                return currentNormalisedValue (*this);

            const auto& valueRange = getNormalisableRange();
            const auto typedValue = juce::jlimit ((double) valueRange.start, (double) valueRange.end,
                                                  *typed / shownUnitsPerValue);
            return convertTo0to1 ((float) typedValue);
        }

        double shownUnitsPerValue;
    };

    /** An on/off parameter shown as two words, which reads those words back besides the usual ones. */
    class TypedSwitchParameter final : public juce::AudioParameterBool
    {
    public:
        TypedSwitchParameter (const char* id, const char* displayName, const char* unitLabel,
                              const char* offText, const char* onText)
            : AudioParameterBool (
                  idOf (id), displayName, false,
                  juce::AudioParameterBoolAttributes().withLabel (unitLabel).withStringFromValueFunction (
                      [offText, onText] (bool on, int) { return juce::String (on ? onText : offText); }))
            , offWord (offText)
            , onWord (onText)
        {
        }

    private:
        float getValueForText (const juce::String& text) const override
        {
            if (const auto on = switchStateFromText (text, offWord, onWord))
                return *on ? 1.0f : 0.0f;
            return currentNormalisedValue (*this);
        }

        const char* offWord;
        const char* onWord;
    };

    /** The beat division, which reads its texts back whatever their letter case and spacing. */
    class BeatDivisionParameter final : public juce::AudioParameterChoice
    {
    public:
        BeatDivisionParameter()
            : AudioParameterChoice (idOf (ParameterIds::delayBeats), "Beat Division", beatDivisionNames(), 2)
        {
        }

    private:
        float getValueForText (const juce::String& text) const override
        {
            if (const auto index = beatDivisionFromText (text))
                return convertTo0to1 ((float) *index);
            return currentNormalisedValue (*this);
        }
    };

    std::unique_ptr<TypedFloatParameter> makePercentParameter (const char* id, const char* name, float end,
                                                               float defaultValue)
    {
        return std::make_unique<TypedFloatParameter> (
            id, name, juce::NormalisableRange<float> (0.0f, end, 0.01f, 1.0f), defaultValue, "%", 100.0,
            [] (float value, int) { return percentText (value); });
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout BrevaneAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    parameters.push_back (std::make_unique<TypedFloatParameter> (
        ParameterIds::delayTime, "Delay Time", juce::NormalisableRange<float> (1.0f, 2000.0f, 0.1f, 0.3f),
        500.0f, "ms", 1.0, [] (float value, int) { return fixedOneDecimal (value, "ms"); }));

    parameters.push_back (std::make_unique<TypedSwitchParameter> (ParameterIds::delayMode, "Delay Mode",
                                                                  "Mode", "MS", "Beats"));

    parameters.push_back (std::make_unique<BeatDivisionParameter>());

    parameters.push_back (makePercentParameter (ParameterIds::feedback, "Feedback", 0.95f, 0.5f));
    parameters.push_back (makePercentParameter (ParameterIds::mix, "Mix", 1.0f, 0.5f));

    parameters.push_back (std::make_unique<TypedFloatParameter> (
        ParameterIds::outputGain, "Output Gain", juce::NormalisableRange<float> (-12.0f, 6.0f, 0.1f, 1.0f),
        0.0f, "dB", 1.0, [] (float value, int) { return fixedOneDecimal (value, "dB"); }));

    parameters.push_back (std::make_unique<TypedSwitchParameter> (ParameterIds::pingPong, "Ping Pong",
                                                                  "Ping Pong", "Stereo", "Ping Pong"));

    return { parameters.begin(), parameters.end() };
}
