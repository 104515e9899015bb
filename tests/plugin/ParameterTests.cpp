/*
 * Tests the plug-in's seven parameters: their order and metadata, their ranges and defaults in
 * real units, the texts they show, and how typed texts are parsed back into values. The helpers in
 * the anonymous namespaces look each parameter up by id in the processor's apvts and convert
 * between normalised values and texts, as a host's value field does. Most tests build their own
 * processor and drive it only through parameter calls, with ProcessorRig reading or setting values
 * in real units. The round-trip tests walk every step of each float range, or a dense sweep of
 * normalised inputs, and check that text and value agree both ways. The last test repeats some
 * conversions under a comma-decimal C locale.
 */
#include "plugin/PluginProcessor.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <vector>

namespace
{
    juce::RangedAudioParameter& parameter (BrevaneAudioProcessor& processor, const char* id)
    {
        // The id must be one of the ids registered in the layout.
        auto* p = processor.apvts.getParameter (id);
        // The failure message names the id so a mistyped id in a case table is easy to find.
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    juce::String textAtNormalised (BrevaneAudioProcessor& processor, const char* id, float normalised)
    {
        // 1024 is the maximum text length passed to getText, large enough that no text here is cut
        // short.
        return parameter (processor, id).getText (normalised, 1024);
    }

    /** What a host shows after the user types into its value field. */
    juce::String textAfterTyping (BrevaneAudioProcessor& processor, const char* id, const char* typed)
    {
        auto& p = parameter (processor, id);
        // getValueForText parses the typed text into a normalised value, and getText renders that
        // value again, so the result is the text the host would show next.
        return p.getText (p.getValueForText (juce::String::fromUTF8 (typed)), 1024);
    }
} // namespace

TEST (ParameterLayout, SevenParametersInHostOrderWithNamesLabelsAndDefaultTexts)
{
    BrevaneAudioProcessor processor;
    const auto& params = processor.getParameters();
    // The count is asserted, not expected, because the loop below indexes positions 0 to 6 without
    // bounds checks.
    ASSERT_EQ (params.size(), 7);

    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        const char* defaultText;
    };
    const Expected expected[] = {
        { "delayTime", "Delay Time", "ms", "500.0 ms" },
        { "delayMode", "Delay Mode", "Mode", "MS" },
        { "delayBeats", "Beat Division", "", "1/4" },
        { "feedback", "Feedback", "%", "50 %" },
        { "mix", "Mix", "%", "50 %" },
        { "outputGain", "Output Gain", "dB", "0.0 dB" },
        { "pingPong", "Ping Pong", "Ping Pong", "Stereo" },
    };

    // Position i in getParameters() is the order a host lists them, so the table rows must stay in
    // that order.
    for (int i = 0; i < 7; ++i)
    {
        // The cast only succeeds for ranged parameters; a null result means the parameter at that
        // position has some other type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), expected[i].id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), expected[i].name);
        EXPECT_EQ (p->getLabel(), expected[i].label);
        // The default text is read from the freshly built processor, so it reflects the layout's
        // default value.
        EXPECT_EQ (p->getCurrentValueAsText(), expected[i].defaultText) << expected[i].id;
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST (ParameterLayout, RangesAndDefaultsInRealUnits)
{
    BrevaneAudioProcessor processor;
    struct Expected
    {
        const char* id;
        float start, end, interval, skew, defaultValue, defaultNormalised;
    };
    // Worked default for delayTime: (500 - 1) / (2000 - 1) = 0.2496, raised to the skew 0.3 gives
    // about 0.6595. Feedback's 0.5 / 0.95 is about 0.526, outputGain's 12 / 18 is 0.667, and
    // delayBeats' index 2 of 0 to 10 is 0.2, the choice "1/4".
    const Expected expected[] = {
        { "delayTime", 1.0f, 2000.0f, 0.1f, 0.3f, 500.0f, 0.6595f },
        { "feedback", 0.0f, 0.95f, 0.01f, 1.0f, 0.5f, 0.5f / 0.95f },
        { "mix", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, 0.5f },
        { "outputGain", -12.0f, 6.0f, 0.1f, 1.0f, 0.0f, 12.0f / 18.0f },
        { "delayBeats", 0.0f, 10.0f, 1.0f, 1.0f, 2.0f, 0.2f },
    };

    for (const auto& e : expected)
    {
        auto& p = parameter (processor, e.id);
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start) << e.id;
        EXPECT_FLOAT_EQ (range.end, e.end) << e.id;
        EXPECT_FLOAT_EQ (range.interval, e.interval) << e.id;
        EXPECT_FLOAT_EQ (range.skew, e.skew) << e.id;
        // getRawParameterValue holds the value in real units, while getDefaultValue below is
        // normalised, so both sides of the range mapping are checked.
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (e.id)->load(), e.defaultValue) << e.id;
        // A tolerance is used because the expected normalised defaults are rounded or computed in
        // float.
        EXPECT_NEAR (p.getDefaultValue(), e.defaultNormalised, 1.0e-4) << e.id;
    }
}

TEST (ParameterText, ValueTextsAtNormalisedPositions)
{
    BrevaneAudioProcessor processor;
    struct Case
    {
        const char* id;
        float normalised;
        const char* text;
    };
    // The skew makes the delayTime texts uneven: 0.5 normalised shows 199.3 ms rather than the
    // midpoint. For delayMode, 0.49 shows "MS" and 0.5 shows "Beats", so the switch flips at one
    // half.
    const Case cases[] = {
        { "delayTime", 0.0f, "1.0 ms" },    { "delayTime", 0.25f, "20.7 ms" },
        { "delayTime", 0.5f, "199.3 ms" },  { "delayTime", 0.75f, "767.2 ms" },
        { "delayTime", 1.0f, "2000.0 ms" }, { "feedback", 0.0f, "0 %" },
        { "feedback", 1.0f, "95 %" },       { "mix", 1.0f, "100 %" },
        { "mix", 0.57f, "57 %" },           { "outputGain", 0.0f, "-12.0 dB" },
        { "outputGain", 1.0f, "6.0 dB" },   { "delayMode", 0.0f, "MS" },
        { "delayMode", 1.0f, "Beats" },     { "delayMode", 0.49f, "MS" },
        { "delayMode", 0.5f, "Beats" },     { "pingPong", 0.0f, "Stereo" },
        { "pingPong", 1.0f, "Ping Pong" },  { "delayBeats", 0.0f, "1/1" },
        { "delayBeats", 0.5f, "1/2 ." },    { "delayBeats", 0.7f, "1/8 ." },
        { "delayBeats", 1.0f, "1/8 T" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAtNormalised (processor, c.id, c.normalised), c.text)
            << c.id << " at " << c.normalised;
}

TEST (ParameterText, EveryBeatDivisionNameInChoiceOrder)
{
    BrevaneAudioProcessor processor;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, "delayBeats"));
    ASSERT_NE (choice, nullptr);
    // The order of this list is the choice index, so delayBeats value 2 is "1/4" and 7 is "1/8 .".
    EXPECT_EQ (choice->choices, (juce::StringArray { "1/1", "1/2", "1/4", "1/8", "1/16", "1/2 .", "1/4 .",
                                                     "1/8 .", "1/2 T", "1/4 T", "1/8 T" }));
}

TEST (ParameterText, TypedTextReadsBackInTheUnitShownOrLeavesTheValueAsItWas)
{
    // Each case starts from a value that is neither the default nor an end of the range, so a text that
    // means nothing must show that value again. "−" is the typographic minus sign (U+2212).
    struct Case
    {
        const char* id;
        float from;
        const char* typed;
        const char* shown;
    };
    // The from value is in each parameter's real units, so an unparsable text must show it again:
    // feedback 0.2 reads back as "20 %", and delayBeats 7 as "1/8 .".
    const Case cases[] = {
        { "delayTime", 400.0f, "300", "300.0 ms" },
        { "delayTime", 400.0f, "250 ms", "250.0 ms" },
        { "delayTime", 400.0f, "  42.5ms ", "42.5 ms" },
        { "delayTime", 400.0f, "123.456", "123.5 ms" },
        { "delayTime", 400.0f, "123.44", "123.4 ms" },
        { "delayTime", 400.0f, "+7", "7.0 ms" },
        { "delayTime", 400.0f, ".5", "1.0 ms" },
        { "delayTime", 400.0f, "-20", "1.0 ms" },
        { "delayTime", 400.0f, "5000", "2000.0 ms" },
        { "delayTime", 400.0f, "1e3", "1000.0 ms" },
        { "delayTime", 400.0f, "1e999", "2000.0 ms" },
        { "delayTime", 400.0f, "5e ms", "5.0 ms" },
        { "delayTime", 400.0f, "-1e999", "1.0 ms" },
        { "delayTime", 400.0f, "hello", "400.0 ms" },
        { "delayTime", 400.0f, "", "400.0 ms" },
        { "delayTime", 400.0f, "ms", "400.0 ms" },
        { "delayTime", 400.0f, "-", "400.0 ms" },
        { "delayTime", 400.0f, ".", "400.0 ms" },
        { "delayTime", 400.0f, "nan", "400.0 ms" },
        { "delayTime", 400.0f, "inf", "400.0 ms" },
        { "delayTime", 400.0f, "fast 300", "400.0 ms" },

        { "feedback", 0.2f, "30", "30 %" },
        { "feedback", 0.2f, "30 %", "30 %" },
        { "feedback", 0.2f, "30%", "30 %" },
        { "feedback", 0.2f, "50", "50 %" },
        { "feedback", 0.2f, "57", "57 %" },
        { "feedback", 0.2f, "12.5", "13 %" },
        { "feedback", 0.2f, "0.5", "1 %" },
        { "feedback", 0.2f, "0.4", "0 %" },
        { "feedback", 0.2f, "1", "1 %" },
        { "feedback", 0.2f, "95 %", "95 %" },
        { "feedback", 0.2f, "100", "95 %" },
        { "feedback", 0.2f, "-5", "0 %" },
        { "feedback", 0.2f,
          "\xe2\x88\x92"
          "5 %",
          "0 %" },
        { "feedback", 0.2f, "loud", "20 %" },
        { "feedback", 0.2f, "%", "20 %" },

        { "mix", 0.7f, "50", "50 %" },
        { "mix", 0.7f, "50 %", "50 %" },
        { "mix", 0.7f, "0.5", "1 %" },
        { "mix", 0.7f, "100 %", "100 %" },
        { "mix", 0.7f, "150", "100 %" },
        { "mix", 0.7f, "0", "0 %" },
        { "mix", 0.7f, "", "70 %" },
        { "mix", 0.7f, "wet", "70 %" },

        { "outputGain", -3.0f, "-6", "-6.0 dB" },
        { "outputGain", -3.0f, "-6 dB", "-6.0 dB" },
        { "outputGain", -3.0f,
          "\xe2\x88\x92"
          "6 dB",
          "-6.0 dB" },
        { "outputGain", -3.0f, "+2.5dB", "2.5 dB" },
        { "outputGain", -3.0f, "0", "0.0 dB" },
        { "outputGain", -3.0f, "10", "6.0 dB" },
        { "outputGain", -3.0f, "-100", "-12.0 dB" },
        { "outputGain", -3.0f, "-6.04", "-6.0 dB" },
        { "outputGain", -3.0f, "quiet", "-3.0 dB" },
        { "outputGain", -3.0f, "dB", "-3.0 dB" },

        { "delayMode", 0.0f, "Beats", "Beats" },
        { "delayMode", 0.0f, "beats", "Beats" },
        { "delayMode", 0.0f, " BEATS ", "Beats" },
        { "delayMode", 1.0f, "MS", "MS" },
        { "delayMode", 1.0f, "ms", "MS" },
        { "delayMode", 0.0f, "on", "Beats" },
        { "delayMode", 0.0f, "YES", "Beats" },
        { "delayMode", 0.0f, "True", "Beats" },
        { "delayMode", 0.0f, "1", "Beats" },
        { "delayMode", 0.0f, "2", "Beats" },
        { "delayMode", 1.0f, "off", "MS" },
        { "delayMode", 1.0f, "No", "MS" },
        { "delayMode", 1.0f, "FALSE", "MS" },
        { "delayMode", 1.0f, "0", "MS" },
        { "delayMode", 1.0f, "0.7", "MS" },
        { "delayMode", 0.0f, "Ping Pong", "MS" },
        { "delayMode", 1.0f, "Stereo", "Beats" },
        { "delayMode", 1.0f, "maybe", "Beats" },
        { "delayMode", 0.0f, "", "MS" },

        { "pingPong", 0.0f, "Ping Pong", "Ping Pong" },
        { "pingPong", 0.0f, "ping pong", "Ping Pong" },
        { "pingPong", 0.0f, "PINGPONG", "Ping Pong" },
        { "pingPong", 0.0f, "Ping-Pong", "Ping Pong" },
        { "pingPong", 0.0f, "on", "Ping Pong" },
        { "pingPong", 1.0f, "Stereo", "Stereo" },
        { "pingPong", 1.0f, "stereo", "Stereo" },
        { "pingPong", 1.0f, "0", "Stereo" },
        { "pingPong", 0.0f, "Beats", "Stereo" },
        { "pingPong", 1.0f, "wide", "Ping Pong" },

        { "delayBeats", 7.0f, "1/8 T", "1/8 T" },
        { "delayBeats", 7.0f, "1/8 t", "1/8 T" },
        { "delayBeats", 7.0f, "1/8T", "1/8 T" },
        { "delayBeats", 7.0f, "1/4.", "1/4 ." },
        { "delayBeats", 7.0f, " 1/2  . ", "1/2 ." },
        { "delayBeats", 7.0f, "1/16", "1/16" },
        { "delayBeats", 7.0f, "1/1", "1/1" },
        { "delayBeats", 4.0f, "1/8", "1/8" },
        { "delayBeats", 7.0f, "nonsense", "1/8 ." },
        { "delayBeats", 7.0f, "", "1/8 ." },
        { "delayBeats", 7.0f, "1/3", "1/8 ." },
        { "delayBeats", 7.0f, "3", "1/8 ." },
        { "delayBeats", 7.0f, "1/8 TT", "1/8 ." },
    };

    BrevaneAudioProcessor processor;
    for (const auto& c : cases)
    {
        // Each case resets the value first, so a case never depends on what an earlier case left.
        ProcessorRig::set (processor, c.id, c.from);
        EXPECT_EQ (textAfterTyping (processor, c.id, c.typed), juce::String (c.shown))
            << c.id << " from " << c.from << " typed '" << c.typed << "'";
    }
}

TEST (ParameterText, ATypedPercentageLandsOnTheStepAKnobOrHostReaches)
{
    // 0.57 is no float: the knob and the host reach the float the range snaps to, and "57" must give
    // exactly that one, or a round trip would leave a value no other path can set.
    BrevaneAudioProcessor processor;
    for (const auto* id : { "feedback", "mix" })
    {
        auto& p = parameter (processor, id);
        // For feedback and mix the interval is 0.01, so the knob's value is the float the range
        // snaps 0.57 to, not the literal 0.57f.
        const auto fromKnob = p.getNormalisableRange().snapToLegalValue (0.57f);
        p.setValueNotifyingHost (p.getValueForText ("57"));
        // Exact equality is intended: the parsed value must be the very same float, with no
        // tolerance.
        EXPECT_EQ (ProcessorRig::value (processor, id), fromKnob) << id;
        // The normalised value is checked too, because a host stores and sends the normalised
        // form.
        EXPECT_EQ (p.getValue(), p.convertTo0to1 (fromKnob)) << id;
    }
}

namespace
{
    /** Every value a float parameter can hold, in order: each step of its interval from start to end, as
        its range snaps it. */
    std::vector<float> everyStep (const juce::RangedAudioParameter& p)
    {
        const auto& range = p.getNormalisableRange();
        // The quotient is rounded, not truncated, because float division can land just below a
        // whole count. For delayTime, (2000 - 1) / 0.1 gives 19990 steps and 19991 values;
        // feedback 0.95 / 0.01 gives 95 steps and 96 values.
        const auto steps = (int) std::lround ((range.end - range.start) / range.interval);
        std::vector<float> values;
        for (int k = 0; k <= steps; ++k)
            values.push_back (range.snapToLegalValue ((float) (range.start + (double) k * range.interval)));
        return values;
    }
} // namespace

TEST (ParameterText, EveryReachableValueReadsBackFromItsText)
{
    BrevaneAudioProcessor processor;

    struct FloatCase
    {
        const char* id;
        size_t numSteps;
    };
    for (const auto& c : { FloatCase { "delayTime", 19991 }, FloatCase { "feedback", 96 },
                           FloatCase { "mix", 101 }, FloatCase { "outputGain", 181 } })
    {
        SCOPED_TRACE (c.id);
        auto& p = parameter (processor, c.id);
        const auto values = everyStep (p);
        // The step counts come from the interval arithmetic in everyStep, so a change to any
        // range's start, end or interval changes them.
        ASSERT_EQ (values.size(), c.numSteps);
        EXPECT_EQ (values.front(), p.getNormalisableRange().start);
        EXPECT_EQ (values.back(), p.getNormalisableRange().end);

        // Failures are capped at ten per parameter, so a broken range reports a few steps instead
        // of thousands.
        int failures = 0;
        for (size_t k = 0; k < values.size() && failures < 10; ++k)
        {
            const auto normalised = p.convertTo0to1 (values[k]);
            const auto text = p.getText (normalised, 1024);
            const auto readBack = p.getValueForText (text);
            p.setValueNotifyingHost (readBack);
            const auto reached = ProcessorRig::value (processor, c.id);

            // Strictly rising values show that no two steps collapsed onto the same float. The
            // normalised value must also survive the text exactly, and setting it must reach the
            // step itself.
            const bool ok =
                (k == 0 || values[k] > values[k - 1]) && readBack == normalised && reached == values[k];
            failures += ok ? 0 : 1;
            EXPECT_TRUE (ok) << "step " << k << ": " << values[k] << " shows '" << text << "', reads back "
                             << readBack << " (" << normalised << ") and sets " << reached;
        }
    }

    // The stepped ones: each choice and both switch states.
    for (const auto* id : { "delayBeats", "delayMode", "pingPong" })
    {
        auto& p = parameter (processor, id);
        const auto numSteps = p.getNumSteps();
        // delayBeats has one step per choice, 11 in all; the two switches have 2 steps each.
        ASSERT_EQ (numSteps, juce::String (id) == "delayBeats" ? 11 : 2) << id;
        for (int i = 0; i < numSteps; ++i)
        {
            // With 11 steps, step 5 maps to 0.5, which shows "1/2 ."; with 2 steps, the normalised
            // values are 0 and 1.
            const auto normalised = (float) i / (float) (numSteps - 1);
            const auto text = p.getText (normalised, 1024);
            p.setValueNotifyingHost (1.0f - normalised); // so reading back must change it
            const auto readBack = p.getValueForText (text);
            EXPECT_EQ (readBack, normalised) << id << " '" << text << "'";
            p.setValueNotifyingHost (readBack);
            // getCurrentValueAsText reads the stored value, so this also checks that the value set
            // through the host path matches the text it came from.
            EXPECT_EQ (p.getCurrentValueAsText(), text) << id;
        }
    }
}

TEST (ParameterText, WhateverValueAHostSetsItsTextReadsBackToTheSameValue)
{
    // Hosts send any normalised value, not only steps: the text shows the step it snaps to, and reading that
    // text gives the same step.
    BrevaneAudioProcessor processor;
    // A sweep of 100001 evenly spaced normalised values, which covers points between steps as well
    // as on them.
    constexpr int points = 100000;
    for (const auto* id : { "delayTime", "feedback", "mix", "outputGain" })
    {
        auto& p = parameter (processor, id);
        int failures = 0;
        for (int i = 0; i <= points && failures < 10; ++i)
        {
            const auto normalised = (float) i / (float) points;
            const auto text = p.getText (normalised, 1024);
            // Real values are compared, not normalised ones, because many normalised inputs snap
            // to one step, and the read-back only has to reach that step.
            const auto shownValue = p.convertFrom0to1 (normalised);
            const auto readValue = p.convertFrom0to1 (p.getValueForText (text));
            failures += readValue == shownValue ? 0 : 1;
            EXPECT_EQ (readValue, shownValue) << id << " at " << normalised << " shows '" << text << "'";
        }
    }

    for (const auto* id : { "delayMode", "pingPong" })
    {
        auto& p = parameter (processor, id);
        // The switches have only two states, so only which side of 0.5 the value falls on is
        // compared, including 0.49 and 0.5 on either side of the threshold.
        for (const auto normalised : { 0.0f, 0.3f, 0.49f, 0.5f, 0.7f, 1.0f })
            EXPECT_EQ (p.getValueForText (p.getText (normalised, 1024)) >= 0.5f, normalised >= 0.5f)
                << id << " at " << normalised;
    }
}

TEST (ParameterText, TextsIgnoreTheHostLocale)
{
    // Some hosts switch the C locale to the user's; the texts, shown and typed, keep "." as the decimal
    // point.
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    // The returned string is copied at once, because the next setlocale call may overwrite the
    // buffer it points into.
    const std::string saved = previous != nullptr ? previous : "C";
    // If the German locale is not installed, the test still runs in the current locale, and the
    // failure messages say so.
    const bool switched = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;

    BrevaneAudioProcessor processor;
    const auto time = textAtNormalised (processor, "delayTime", 0.5f);
    const auto gain = textAtNormalised (processor, "outputGain", 0.25f);
    const auto mix = textAtNormalised (processor, "mix", 0.57f);
    const auto typedTime = textAfterTyping (processor, "delayTime", "42.5 ms");
    const auto typedGain = textAfterTyping (processor, "outputGain", "-7.5");
    // The locale is restored before any expectation is checked, so later tests run in the original
    // locale whatever the outcome.
    std::setlocale (LC_NUMERIC, saved.c_str());

    const char* context = switched ? "with a German locale" : "German locale unavailable";
    // Each expected text uses "." as its decimal point, matching the texts from
    // ValueTextsAtNormalisedPositions, so a comma from the locale would fail here.
    EXPECT_EQ (time, "199.3 ms") << context;
    EXPECT_EQ (gain, "-7.5 dB") << context;
    EXPECT_EQ (mix, "57 %") << context;
    EXPECT_EQ (typedTime, "42.5 ms") << context;
    EXPECT_EQ (typedGain, "-7.5 dB") << context;
}
