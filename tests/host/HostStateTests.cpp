#include "HostedPlugin.h"

namespace
{
    struct HostedValue
    {
        const char* name;
        float normalised;
    };

    // Normalised values away from the defaults.
    const HostedValue changedValues[] = {
        { "Delay Time", 0.25f }, { "Delay Mode", 1.0f },  { "Beat Division", 0.7f }, { "Feedback", 0.2f },
        { "Mix", 0.83f },        { "Output Gain", 0.1f }, { "Ping Pong", 1.0f },     { "Bypass", 1.0f },
    };

    // Compared as the plug-in's own texts, in real units, since the host keeps an unsnapped copy of what it
    // set.
    juce::StringArray valuesOf (juce::AudioPluginInstance& instance)
    {
        juce::StringArray values;
        for (const auto& v : changedValues)
            values.add (HostedPlugin::parameterNamed (instance, v.name)->getCurrentValueAsText());
        return values;
    }

    // The plug-in's own block as the host stores it inside its project entry.
    juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostBlock)
    {
        juce::MemoryBlock component;
        if (auto xml =
                juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());
        return component;
    }
} // namespace

TEST (HostState, SavedStateRestoresEveryParameterAndBypass)
{
    auto original = HostedPlugin::load();
    ASSERT_NE (original, nullptr);

    for (const auto& v : changedValues)
    {
        auto* parameter = HostedPlugin::parameterNamed (*original, v.name);
        ASSERT_NE (parameter, nullptr) << v.name;
        HostedPlugin::setFromHost (*parameter, v.normalised);
    }

    const auto expected = valuesOf (*original);
    juce::MemoryBlock hostBlock;
    original->getStateInformation (hostBlock);

    const auto component = componentStateIn (hostBlock);
    ASSERT_GT (component.getSize(), 15u);
    EXPECT_EQ (component.toString().substring (0, 4), "VC2!");
    EXPECT_EQ (juce::String::fromUTF8 (
                   static_cast<const char*> (component.getData()) + component.getSize() - 15, 15),
               "JUCEPrivateData");

    auto restored = HostedPlugin::load();
    ASSERT_NE (restored, nullptr);
    ASSERT_NE (valuesOf (*restored), expected);
    restored->setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());

    EXPECT_EQ (valuesOf (*restored).joinIntoString (", "), expected.joinIntoString (", "));
}
