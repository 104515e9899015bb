#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <clocale>

namespace
{
    juce::RangedAudioParameter& parameter (BrevaneAudioProcessor& processor, const char* id)
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    juce::String textAtNormalised (BrevaneAudioProcessor& processor, const char* id, float normalised)
    {
        return parameter (processor, id).getText (normalised, 1024);
    }

    /** What a host shows after the user types into its value field. */
    juce::String textAfterTyping (BrevaneAudioProcessor& processor, const char* id, const char* typed)
    {
        auto& p = parameter (processor, id);
        return p.getText (p.getValueForText (typed), 1024);
    }
} // namespace

TEST (ParameterLayout, SevenParametersInHostOrderWithNamesLabelsAndDefaultTexts)
{
    BrevaneAudioProcessor processor;
    const auto& params = processor.getParameters();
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

    for (int i = 0; i < 7; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), expected[i].id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), expected[i].name);
        EXPECT_EQ (p->getLabel(), expected[i].label);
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
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (e.id)->load(), e.defaultValue) << e.id;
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
    EXPECT_EQ (choice->choices, (juce::StringArray { "1/1", "1/2", "1/4", "1/8", "1/16", "1/2 .", "1/4 .",
                                                     "1/8 .", "1/2 T", "1/4 T", "1/8 T" }));
}

TEST (ParameterText, TypedTextIsParsedClampedAndSnappedAsTheFrameworkDoes)
{
    BrevaneAudioProcessor processor;
    struct Case
    {
        const char* id;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        { "feedback", "0.5", "50 %" },
        { "feedback", "50", "95 %" },
        { "mix", "50", "100 %" },
        { "mix", "0.5", "50 %" },
        { "outputGain", "-6", "-6.0 dB" },
        { "outputGain", "10", "6.0 dB" },
        { "delayTime", "250 ms", "250.0 ms" },
        { "delayTime", "hello", "1.0 ms" },
        { "delayTime", "123.456", "123.5 ms" },
        { "delayBeats", "1/8 T", "1/8 T" },
        { "delayBeats", "1/8 t", "1/1" },
        { "delayBeats", "nonsense", "1/1" },
        { "delayMode", "Beats", "MS" },
        { "delayMode", "1", "Beats" },
        { "delayMode", "true", "Beats" },
        { "delayMode", "YES", "Beats" },
        { "delayMode", "off", "MS" },
        { "pingPong", "on", "Ping Pong" },
        { "pingPong", "0", "Stereo" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAfterTyping (processor, c.id, c.typed), c.shown)
            << c.id << " typed '" << c.typed << "'";
}

TEST (ParameterText, TextsIgnoreTheHostLocale)
{
    // Some hosts switch the C locale to the user's; the texts must keep "." as the decimal point.
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    const bool switched = std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr;

    BrevaneAudioProcessor processor;
    const auto time = textAtNormalised (processor, "delayTime", 0.5f);
    const auto gain = textAtNormalised (processor, "outputGain", 0.25f);
    const auto mix = textAtNormalised (processor, "mix", 0.57f);
    std::setlocale (LC_NUMERIC, saved.c_str());

    const char* context = switched ? "with a German locale" : "German locale unavailable";
    EXPECT_EQ (time, "199.3 ms") << context;
    EXPECT_EQ (gain, "-7.5 dB") << context;
    EXPECT_EQ (mix, "57 %") << context;
}
